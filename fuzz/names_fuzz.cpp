// Arbitrary bytes as a path through the device-name forming, and as a name through the
// quoting in each class of locale: a device name is always 11 bytes with nothing the name
// rules take out; a quoted name shows no control byte, no bidirectional or invisible
// format character and no byte the locale cannot show, and reads back, as the shell
// reads it, as the name it quotes.

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "channel/quoting.h"
#include "fuzz/fuzz_check.h"
#include "transfer/game_doctor.h"

namespace {

using zorvek::fuzz::Require;
using namespace zorvek;

constexpr std::string_view Separators = "\\:/";
constexpr std::size_t DeviceNameLength = 11, DeviceBaseLength = 8;  // 8.3 style

char Upper(char Character)
{
    return Character >= 'a' && Character <= 'z' ? static_cast<char>(Character - 'a' + 'A') : Character;
}

void CheckDeviceName(const std::string& Path)
{
    const std::string Name = TGameDoctor::MakeDeviceName(Path);
    Require(Name.size() == DeviceNameLength, "a device name has 11 bytes");
    const std::string_view FilePart = std::string_view(Path).substr(Path.find_last_of(Separators) + 1);
    std::string Upped;
    for (const char Character : FilePart) Upped += Upper(Character);
    for (const char Character : Name) {
        Require(Character == ' ' || Upped.find(Character) != std::string::npos,
                "a device name holds blanks and the upper-cased file name's bytes only");
        Require(Character == Upper(Character), "a device name has no lower-case letter");
    }
    const std::size_t BaseShown = std::min({Upped.find('.'), Upped.size(), DeviceBaseLength});
    Require(Name.starts_with(Upped.substr(0, BaseShown)), "a device name begins with the file name's base");
}

// The name back from its quoted form: '...' as it stands, \' a quote, $'...' C escapes
// and three-digit octal ones. nullopt where it is not such a form.
std::optional<std::string> Unquote(std::string_view Text)
{
    std::string Plain;
    while (!Text.empty()) {
        if (Text.starts_with("\\'")) {
            Plain += '\'';
            Text.remove_prefix(2);
        } else if (Text.starts_with('\'')) {
            const std::size_t End = Text.find('\'', 1);
            if (End == std::string_view::npos) return std::nullopt;
            Plain += Text.substr(1, End - 1);
            Text.remove_prefix(End + 1);
        } else if (Text.starts_with("$'")) {
            Text.remove_prefix(2);
            for (; !Text.empty() && Text[0] == '\\'; Text.remove_prefix(1)) {
                static constexpr std::string_view Letters = "abtnvfr", Codes = "\a\b\t\n\v\f\r";
                Text.remove_prefix(1);
                if (const std::size_t Letter = Letters.find(Text.substr(0, 1));
                    !Text.empty() && Letter != Letters.npos) {
                    Plain += Codes[Letter];
                    continue;
                }
                if (Text.size() < 3 ||
                    Text.substr(0, 3).find_first_not_of("01234567") != std::string_view::npos)
                    return std::nullopt;
                Plain += static_cast<char>((Text[0] - '0') * 64 + (Text[1] - '0') * 8 + (Text[2] - '0'));
                Text.remove_prefix(2);
            }
            if (!Text.starts_with('\'')) return std::nullopt;
            Text.remove_prefix(1);
        } else {
            return std::nullopt;
        }
    }
    return Plain;
}

// Bidirectional controls, zero-width characters, line and paragraph separators.
bool Hidden(std::uint32_t Code)
{
    return Code == 0x061C || (Code >= 0x200B && Code <= 0x200F) || (Code >= 0x2028 && Code <= 0x202E) ||
           (Code >= 0x2060 && Code <= 0x2064) || (Code >= 0x2066 && Code <= 0x2069) || Code == 0xFEFF;
}

// Every byte a visible ASCII character or, in a UTF-8 locale, part of a well-formed
// character beyond the C1 controls that shows.
bool Shows(std::string_view Text, bool Utf8)
{
    std::mbstate_t State{};
    for (std::size_t Position = 0; Position < Text.size();) {
        const auto Byte = static_cast<unsigned char>(Text[Position]);
        if (Byte < 0x20 || Byte == 0x7F) return false;
        if (Byte < 0x80) {
            ++Position;
            continue;
        }
        wchar_t Code = 0;
        const std::size_t Length =
            std::mbrtowc(&Code, Text.data() + Position, Text.size() - Position, &State);
        if (!Utf8 || Length == 0 || Length > 4) return false;
        const auto Point = static_cast<std::uint32_t>(Code);
        if (Point <= 0x9F || (Point >= 0xD800 && Point <= 0xDFFF) || Point > 0x10FFFF || Hidden(Point))
            return false;
        Position += Length;
    }
    return true;
}

void CheckQuoting(const std::string& Name, const char* Locale, bool Utf8)
{
    Require(std::setlocale(LC_CTYPE, Locale) != nullptr, "the locale exists");
    const std::string Shown = zorvek::QuoteName(Name);
    Require(Shows(Shown, Utf8), "a quoted name shows as it is in its locale");
    Require(Shown == Name || Unquote(Shown) == Name, "a quoted name reads back as the name");
    const std::string Always = zorvek::QuoteAlways(Name);
    Require(Shows(Always, Utf8), "a name always quoted shows as it is in its locale");
    Require(Unquote(Always) == Name, "a name always quoted reads back as the name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
    CheckDeviceName(Bytes);
    CheckQuoting(Bytes, "C", false);
    CheckQuoting(Bytes, "C.UTF-8", true);
    return 0;
}
