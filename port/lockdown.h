#pragma once

#include <string>

namespace zorvek {

inline constexpr const char* LockdownFile = "/sys/kernel/security/lockdown";

// The text of the kernel's lockdown file, or "" where it has none.
std::string ReadLockdownState(const std::string& Path = LockdownFile);

// Whether State (the file's text, "none [integrity] confidentiality") names a mode in force.
bool LockdownActive(const std::string& State);

// What to tell the user when lockdown refused a port access: Means names the way that
// was refused, such as "/dev/port".
std::string DescribeLockdownRefusal(const std::string& Means);

}  // namespace zorvek
