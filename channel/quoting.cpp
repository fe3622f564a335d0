#include "quoting.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace zorvek {
namespace {

// Unicode's format characters (general category Cf) and its line and paragraph
// separators: they change how the text around them shows, or do not show at all.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 21> Invisible = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool IsInvisible(std::uint32_t Code)
{
    return std::ranges::any_of(
        Invisible, [Code](const auto& Range) { return Code >= Range.first && Code <= Range.second; });
}

bool Utf8Locale()
{
    return std::string_view(nl_langinfo(CODESET)) == "UTF-8";
}

// Length of the UTF-8 sequence at Text's start if it is well formed and shows as the
// character it stands for: beyond the C1 controls and no format character. 0 if not.
std::size_t VisibleUtf8Length(std::string_view Text)
{
    const auto Lead = static_cast<std::uint8_t>(Text[0]);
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
    return WellFormed && !Control && !IsInvisible(Code) ? Length : 0;
}

// Length of the printable character at Text's start: a visible ASCII character other
// than the quote, or, in a UTF-8 locale, a visible UTF-8 sequence. 0 when the byte
// there must be escaped.
std::size_t PrintableLength(std::string_view Text, bool Utf8)
{
    const auto Lead = static_cast<std::uint8_t>(Text[0]);
    if (Lead < 0x80) return Lead >= 0x20 && Lead < 0x7F && Lead != '\'' ? 1 : 0;
    return Utf8 ? VisibleUtf8Length(Text) : 0;
}

bool NeedsQuoting(std::string_view Text, bool Utf8)
{
    for (std::size_t Position = 0; Position < Text.size();) {
        const std::size_t Length = PrintableLength(Text.substr(Position), Utf8);
        if (Length == 0) return true;
        Position += Length;
    }
    return false;
}

}  // namespace

std::string EscapedByte(std::uint8_t Byte)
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

namespace {

// Runs of printable characters in '...', quotes as \', every other byte in $'...'.
std::string Quote(std::string_view Text, bool Utf8)
{
    std::string Result;
    for (std::size_t Position = 0; Position < Text.size();) {
        std::size_t End = Position;
        while (End < Text.size() && PrintableLength(Text.substr(End), Utf8) > 0)
            End += PrintableLength(Text.substr(End), Utf8);
        if (End > Position) {
            Result += '\'' + std::string(Text.substr(Position, End - Position)) + '\'';
        } else if (Text[Position] == '\'') {
            Result += "\\'";
            ++End;
        } else {
            Result += "$'";
            for (; End < Text.size() && Text[End] != '\'' && PrintableLength(Text.substr(End), Utf8) == 0;
                 ++End)
                Result += EscapedByte(static_cast<std::uint8_t>(Text[End]));
            Result += '\'';
        }
        Position = End;
    }
    return Result;
}

}  // namespace

std::string QuoteName(std::string_view Name)
{
    const bool Utf8 = Utf8Locale();
    return NeedsQuoting(Name, Utf8) ? Quote(Name, Utf8) : std::string(Name);
}

std::string QuoteAlways(std::string_view Text)
{
    const bool Utf8 = Utf8Locale();
    return NeedsQuoting(Text, Utf8) ? Quote(Text, Utf8) : '\'' + std::string(Text) + '\'';
}

}  // namespace zorvek
