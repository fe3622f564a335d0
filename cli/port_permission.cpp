#include "port_permission.h"

#include <algorithm>
#include <string>

#include "port/io_address.h"
#include "transfer/exception.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {

void CheckPortAllowed(std::uint16_t Base, uid_t RealUid, const std::vector<TKnownPort>& KnownPorts)
{
    const bool Known = std::any_of(KnownPorts.begin(), KnownPorts.end(),
                                   [Base](const TKnownPort& Port) { return Port.Base == Base; });
    if (RealUid == 0 || Base == TGameDoctor::LPT1Base || Base == TGameDoctor::LPT2Base || Known) return;
    throw Exception("Port " + FormatIoAddress(Base) +
                    " is not a parallel port the kernel knows, and only root may drive other I/O "
                    "addresses: use a port that --list-ports shows (modprobe parport_pc lists the "
                    "cards it knows), or run zorvek-send as root");
}

}  // namespace zorvek::cli
