#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "port_list.h"
#include "transfer/exception.h"

namespace zorvek::cli {

// The program's own rule refused the base: a port access refused before any is tried.
class EPortNotAllowed : public Exception {
public:
    using Exception::Exception;
};

// Refuses, with the reason and the way out, a base that a user other than root may not
// drive. A process started by another user holds its port rights from a file capability
// or set-user-ID, which must not let it write to any I/O port it names: it may use LPT1,
// LPT2 and the bases the kernel lists as parallel ports. Root may use any base.
// Throws EPortNotAllowed.
void CheckPortAllowed(std::uint16_t Base, uid_t RealUid, const std::vector<TKnownPort>& KnownPorts);

}  // namespace zorvek::cli
