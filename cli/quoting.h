#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvek::cli {

// Names as ls --quoting-style=shell-escape shows them, so that a name can neither send
// commands to a terminal nor forge or split a line: one holding a control character,
// bytes that are not UTF-8, or a single quote (so that no name reads like a quoted one)
// is shown quoted, e.g. 'a'$'\n''b'; any other name as it is.
std::string QuoteName(std::string_view Name);

// Always in quotes, as in "invalid port '3'"; quoted the same way where it must be.
std::string QuoteAlways(std::string_view Text);

// Message with every one of Names that needs quoting shown quoted.
std::string QuoteNamesIn(std::string_view Message, std::vector<std::string> Names);

}  // namespace zorvek::cli
