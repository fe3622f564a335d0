#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "transfer/exception.h"

namespace zorvek {

// The port policy refused this user the port, before any access was tried.
class EPortNotAllowed : public Exception {
public:
    using Exception::Exception;
};

// What decides whether the user who ran the program may drive a printer port.
struct TPortUser {
    // Root: user 0 in the system's own user namespace. In any other namespace (unshare -r)
    // user 0 is an ordinary user that the kernel merely calls root.
    bool Root = false;
    // A member of group lp, which owns the printer ports' nodes (/dev/parport*) on Debian:
    // the system already lets this user use a printer port.
    bool InGroupLp = false;
    // Whether the process runs in the system's own user namespace. Elsewhere ids, groups
    // and mounted files are what the namespace's maker chose, and nothing else is read.
    bool InInitialNamespace = true;
    bool operator==(const TPortUser&) const = default;
};

// Whether this process runs in the system's own (initial) user namespace, as the name
// of its /proc/self/ns/user link says: the kernel gives that namespace a fixed inode.
// Only what a mount cannot forge is believed: ProcRoot must be the root of a procfs,
// and the link is reached from there without crossing a mount (openat2 with
// RESOLVE_NO_XDEV), so that no file system mounted at ProcRoot or over a part of it (a
// bind mount over /proc/PID/ns, a tmpfs over /proc) can stand in for it; a procfs of
// another pid namespace still names this process's own namespace. Throws
// EPortNotAllowed where something is mounted in the way, and Exception where the
// question cannot be put (too many open files, a kernel without openat2). Every
// descriptor it opens is closed again before it returns.
bool InSystemUserNamespace(const std::filesystem::path& ProcRoot = "/proc");

// The id of the group called Name, or nothing where there is no such group. Throws
// Exception where the lookup itself fails (too many open files, a directory service
// that does not answer): that says nothing about the group.
std::optional<gid_t> GroupId(const std::string& Name);

// The user who ran this process (its real user and groups), with the namespace as
// ProcRoot's procfs tells it. Throws as InSystemUserNamespace and GroupId do.
TPortUser CurrentPortUser(const std::filesystem::path& ProcRoot = "/proc");

}  // namespace zorvek
