#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvek {

// Names as ls --quoting-style=shell-escape shows them, so that a name can neither send
// commands to a terminal nor forge, split or disguise a line: one holding a control
// character, a single quote (so that no name reads like a quoted one), or a byte that
// the terminal may not take as the character it is, is shown quoted, e.g. 'a'$'\n''b';
// any other name as it is. What the terminal takes follows the locale (LC_CTYPE), as
// with ls: in a UTF-8 locale, bytes that are not UTF-8 and the format characters that
// reorder or hide text (bidirectional controls, zero-width characters) are quoted;
// outside one, every byte from 0x80 on, which some terminals take as a control.
std::string QuoteName(std::string_view Name);

// Always in quotes, as in "invalid port '3'"; quoted the same way where it must be.
std::string QuoteAlways(std::string_view Text);

// One byte as it stands inside $'...': the C escape where there is one ("\n"), else
// three octal digits ("\033").
std::string EscapedByte(std::uint8_t Byte);

}  // namespace zorvek
