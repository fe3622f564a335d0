#pragma once

#include <cstdint>
#include <vector>

#include "parallel_ports.h"
#include "port_open.h"
#include "port_user.h"

namespace zorvek {

// Refuses, with the reason and the way out, a port that User may not drive, before any
// access is opened. zorvek-send's port rights come from a file capability or
// set-user-ID, which must reach no further than the system already lets the user go:
// - nobody outside the system's own user namespace, where the user, the groups and the
//   files that decide it may all be forged;
// - root may drive any base, by any path;
// - anyone else only as a member of group lp, only a port the kernel lists (whose claim
//   then keeps others off it), and by /dev/port, which reaches every I/O port, only
//   where the port instructions are unavailable (InstructionsAvailable false).
// Throws EPortNotAllowed.
void CheckPortAllowed(std::uint16_t Base, const TPortUser& User, const std::vector<TKnownPort>& KnownPorts,
                      TAccessPath Path, bool InstructionsAvailable);

}  // namespace zorvek
