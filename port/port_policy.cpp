/*
 * Settles whether a user may drive a port through a chain of tests whose order carries the rule.
 * The namespace comes first, since root and group membership count only inside the system's own;
 * root then leaves before the remaining tests, which bind other users alone. Returning normally
 * means allowed.
 */
#include "port_policy.h"

#include <string>

#include "io_address.h"
#include "transfer/exception.h"

namespace zorvek {

void CheckPortAllowed(std::uint16_t Base, const TPortUser& User, const std::vector<TKnownPort>& KnownPorts,
                      TAccessPath Path, bool InstructionsAvailable)
{
    if (!User.InInitialNamespace)
        throw EPortNotAllowed(
            "Refused in a user namespace of its own (unshare, a container): the user, its groups and the "
            "files "
            "that decide who may drive a printer port are not the system's there; run zorvek-send outside "
            "it");
    if (User.Root) return;
    if (!User.InGroupLp)
        throw EPortNotAllowed(
            "Only root and the members of group lp may drive a printer port: add the user to "
            "the group (sudo adduser \"$USER\" lp), then log in again");
    if (!FindPortAt(KnownPorts, Base))
        throw EPortNotAllowed(
            "Port " + FormatIoAddress(Base) +
            " is not a parallel port the kernel knows, and only root may drive other I/O "
            "addresses: use a port that --list-ports shows (sudo modprobe parport_pc lists the "
            "ports it knows), or run zorvek-send as root");
    // Auto and Instructions pass here whatever InstructionsAvailable says, so a caller need work
    // that flag out for DevPort alone.
    if (Path == TAccessPath::DevPort && InstructionsAvailable)
        throw EPortNotAllowed(
            "Only root may use /dev/port, which reaches every I/O port, where the port "
            "instructions work: leave out --port-access=dev-port");
}

}  // namespace zorvek
