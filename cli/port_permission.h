#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "port_list.h"

namespace zorvek::cli {

// Refuses, with the reason and the way out, a base that a user other than root may not
// drive. A process started by another user holds its port rights from a file capability
// or set-user-ID, which must not let it write to any I/O port it names: it may use LPT1,
// LPT2 and the bases the kernel lists as parallel ports. Root may use any base.
// Throws zorvek::Exception.
void CheckPortAllowed(std::uint16_t Base, uid_t RealUid, const std::vector<TKnownPort>& KnownPorts);

}  // namespace zorvek::cli
