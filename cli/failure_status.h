#pragma once

#include <exception>

#include "channel/exit_status.h"

namespace zorvek::cli {

// The exit status for the failure that ended a run of zorvek-send, in Context (Send or
// Check): the one place that maps the kinds of failure to statuses.
TExitStatus ExitStatusFor(const std::exception& Error, TExitContext Context);

}  // namespace zorvek::cli
