/*
 * Turns transfer events and the final outcome into single lines of text and back again. Formatting
 * ends each line with a newline, while parsing expects the line without it and matches it whole.
 * The text of a failure is escaped on the way out and restored on the way in, so a message with
 * line breaks still travels as one line. Anything malformed parses to nullopt, not to a partly
 * filled line.
 */
#include "progress_channel.h"

#include <charconv>

namespace zorvek {
namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr std::uint8_t MaxPercent = 100;

// Control bytes, DEL and the percent sign become % and two hex digits: a newline turns into %0A
// and % into %25. Bytes from 0x80 up pass through, so UTF-8 text stays as it is.
std::string Escape(std::string_view Text)
{
    std::string Escaped;
    for (const char Character : Text) {
        // Where char is signed, bytes from 0x80 would be negative, failing the range test and
        // indexing HexDigits out of bounds.
        const auto Byte = static_cast<unsigned char>(Character);
        if (Byte >= 0x20 && Byte != 0x7F && Character != '%') {
            Escaped += Character;
            continue;
        }
        Escaped += '%';
        Escaped += HexDigits[Byte >> 4];
        Escaped += HexDigits[Byte & 0xF];
    }
    return Escaped;
}

std::optional<std::string> Unescape(std::string_view Text)
{
    std::string Plain;
    for (std::size_t Index = 0; Index < Text.size(); ++Index) {
        if (Text[Index] != '%') {
            Plain += Text[Index];
            continue;
        }
        const std::string_view Digits = Text.substr(Index + 1, 2);
        unsigned Byte = 0;
        const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Byte, 16);
        // A cut-off escape such as "%4" fails on size; "%4G" fails because parsing stops after one
        // digit.
        if (Digits.size() != 2 || Error != std::errc() || End != Digits.data() + 2) return std::nullopt;
        Plain += static_cast<char>(Byte);
        Index += 2;
    }
    return Plain;
}

// A decimal number from 0 to Max, alone in Text.
std::optional<std::uint8_t> ParseSmallNumber(std::string_view Text, unsigned Max)
{
    unsigned Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() || Value > Max)
        return std::nullopt;
    // The narrowing loses nothing as long as Max is at most 255, as both callers' limits are.
    return static_cast<std::uint8_t>(Value);
}

std::optional<TProgressLine> ParseSending(std::string_view Figures)
{
    const std::size_t Space = Figures.find(' ');
    if (Space == std::string_view::npos) return std::nullopt;
    const auto FileNumber = ParseSmallNumber(Figures.substr(0, Space), TGameDoctor::MaxFiles);
    // A second space stays in this part and makes the number parse fail.
    const auto Percent = ParseSmallNumber(Figures.substr(Space + 1), MaxPercent);
    if (!FileNumber || *FileNumber == 0 || !Percent) return std::nullopt;  // files count from 1
    return TProgressLine{TProgressLine::Event, gdaSending, *FileNumber, *Percent, {}};
}

}  // namespace

std::string FormatProgressLine(const TProgressLine& Line)
{
    switch (Line.Kind) {
    case TProgressLine::Failed: return "failed " + Escape(Line.Message) + '\n';
    case TProgressLine::Sent: return "sent\n";
    case TProgressLine::Event: break;
    }
    switch (Line.Action) {
    case gdaWaiting: return "waiting\n";
    case gdaConnected: return "connected\n";
    case gdaSending: break;
    }
    return "sending " + std::to_string(Line.FileNumber) + ' ' + std::to_string(Line.Progress) + '\n';
}

std::optional<TProgressLine> ParseProgressLine(std::string_view Text)
{
    if (Text == "waiting") return TProgressLine{TProgressLine::Event, gdaWaiting, 0, 0, {}};
    if (Text == "connected") return TProgressLine{TProgressLine::Event, gdaConnected, 0, 0, {}};
    if (Text == "sent") return TProgressLine{TProgressLine::Sent, gdaWaiting, 0, 0, {}};
    constexpr std::string_view Sending = "sending ", Failed = "failed ";
    if (Text.starts_with(Sending)) return ParseSending(Text.substr(Sending.size()));
    if (!Text.starts_with(Failed)) return std::nullopt;
    auto Message = Unescape(Text.substr(Failed.size()));
    if (!Message) return std::nullopt;
    // The action and figures are only fillers here, so check Kind before reading them.
    return TProgressLine{TProgressLine::Failed, gdaWaiting, 0, 0, std::move(*Message)};
}

}  // namespace zorvek
