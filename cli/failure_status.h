#pragma once

#include <exception>
#include <string>

#include "channel/exit_status.h"

namespace zorvek::cli {

// The exit status for the failure that ended a run of zorvek-send, in Context (Send or
// Check): the one place that maps the kinds of failure to statuses.
TExitStatus ExitStatusFor(const std::exception& Error, TExitContext Context);

// The message of a failure, with the file it names, if any, quoted where it must be, as
// the window shows it; an open failure that names no file comes with its reason.
std::string ShownFailure(const std::exception& Error);

// The message with the file's name quoted, and after an open failure's message its
// reason, for which the command line has room.
std::string DescribeFailure(const std::exception& Error);

}  // namespace zorvek::cli
