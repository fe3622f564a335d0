#include "quoting.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace zorvek::cli {
namespace {

// Length of the printable character at Text's start: a visible ASCII character other
// than the quote, or a well-formed UTF-8 sequence for a code point beyond the C1
// controls. 0 when the byte there must be escaped.
std::size_t PrintableLength(std::string_view Text)
{
    const auto Lead = static_cast<std::uint8_t>(Text[0]);
    if (Lead < 0x80) return Lead >= 0x20 && Lead < 0x7F && Lead != '\'' ? 1 : 0;
    const std::size_t Length = Lead >= 0xF8 ? 0 : Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 0;
    if (Length == 0 || Text.size() < Length) return 0;
    std::uint32_t Code = Lead & (0x7F >> Length);
    for (std::size_t Index = 1; Index < Length; ++Index) {
        const auto Next = static_cast<std::uint8_t>(Text[Index]);
        if ((Next & 0xC0) != 0x80) return 0;
        Code = Code << 6 | (Next & 0x3F);
    }
    static constexpr std::array<std::uint32_t, 5> Smallest = {0, 0, 0x80, 0x800, 0x10000};
    const bool WellFormed = Code >= Smallest[Length] && Code <= 0x10FFFF && (Code < 0xD800 || Code > 0xDFFF);
    const bool Control = Code <= 0x9F;
    return WellFormed && !Control ? Length : 0;
}

bool NeedsQuoting(std::string_view Text)
{
    for (std::size_t Position = 0; Position < Text.size();) {
        const std::size_t Length = PrintableLength(Text.substr(Position));
        if (Length == 0) return true;
        Position += Length;
    }
    return false;
}

// One byte inside $'...': the C escape where there is one, else three octal digits.
std::string Escape(std::uint8_t Byte)
{
    switch (Byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    }
    std::array<char, 8> Text{};
    std::snprintf(Text.data(), Text.size(), "\\%03o", static_cast<unsigned>(Byte));
    return Text.data();
}

// Runs of printable characters in '...', quotes as \', every other byte in $'...'.
std::string Quote(std::string_view Text)
{
    std::string Result;
    for (std::size_t Position = 0; Position < Text.size();) {
        std::size_t End = Position;
        while (End < Text.size() && PrintableLength(Text.substr(End)) > 0)
            End += PrintableLength(Text.substr(End));
        if (End > Position) {
            Result += '\'' + std::string(Text.substr(Position, End - Position)) + '\'';
        } else if (Text[Position] == '\'') {
            Result += "\\'";
            ++End;
        } else {
            Result += "$'";
            for (; End < Text.size() && Text[End] != '\'' && PrintableLength(Text.substr(End)) == 0; ++End)
                Result += Escape(static_cast<std::uint8_t>(Text[End]));
            Result += '\'';
        }
        Position = End;
    }
    return Result;
}

}  // namespace

std::string QuoteName(std::string_view Name)
{
    return NeedsQuoting(Name) ? Quote(Name) : std::string(Name);
}

std::string QuoteAlways(std::string_view Text)
{
    return NeedsQuoting(Text) ? Quote(Text) : '\'' + std::string(Text) + '\'';
}

// One pass from left to right, so that nothing already quoted is looked at again;
// longer names are tried first, so that a name holding another is quoted whole.
std::string QuoteNamesIn(std::string_view Message, std::vector<std::string> Names)
{
    std::erase_if(Names, [](const std::string& Name) { return !NeedsQuoting(Name); });
    std::ranges::sort(Names, [](const std::string& A, const std::string& B) { return A.size() > B.size(); });
    std::string Result;
    for (std::size_t Position = 0; Position < Message.size();) {
        const auto Found = std::ranges::find_if(
            Names, [&](const std::string& Name) { return Message.substr(Position).starts_with(Name); });
        if (Found == Names.end()) {
            Result += Message[Position++];
        } else {
            Result += Quote(*Found);
            Position += Found->size();
        }
    }
    return Result;
}

}  // namespace zorvek::cli
