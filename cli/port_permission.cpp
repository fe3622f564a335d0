/*
 * Decides whether a user may drive an I/O base, by returning for an allowed one and throwing for
 * the rest.
 */
#include "port_permission.h"

#include <string>

#include "port/io_address.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {

void CheckPortAllowed(std::uint16_t Base, uid_t RealUid, const std::vector<TKnownPort>& KnownPorts)
{
    // LPT1 and LPT2 pass even when KnownPorts is empty; other bases need an entry there unless the
    // user is root.
    if (RealUid == 0 || Base == TGameDoctor::LPT1Base || Base == TGameDoctor::LPT2Base ||
        FindPortAt(KnownPorts, Base))
        return;
    throw EPortNotAllowed("Port " + FormatIoAddress(Base) +
                          " is not a parallel port the kernel knows, and only root may drive other I/O "
                          "addresses: use a port that --list-ports shows (modprobe parport_pc lists the "
                          "cards it knows), or run zorvek-send as root");
}

}  // namespace zorvek::cli
