#pragma once

#include <filesystem>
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

// Whether UidMap, the text of /proc/PID/uid_map, is that of the initial user namespace,
// which maps every id to itself.
bool InInitialUserNamespace(const std::string& UidMap);

// The user who ran this process (its real user and groups), read from ProcRoot/self.
TPortUser CurrentPortUser(const std::filesystem::path& ProcRoot = "/proc");

}  // namespace zorvek
