/*
 * Reads the kernel's lockdown text and judges it; a file that cannot be opened gives an empty
 * text, which has no brackets and so counts as not locked down.
 */
#include "lockdown.h"

#include <fstream>
#include <iterator>

namespace zorvek {

std::string ReadLockdownState(const std::string& Path)
{
    std::ifstream File(Path);
    return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// The kernel marks the mode in force with brackets.
bool LockdownActive(const std::string& State)
{
    const auto Open = State.find('[');
    const auto Close = State.find(']', Open);
    // In "none [integrity] confidentiality" Open is 5 and Close 15, which leaves "integrity".
    return Open != std::string::npos && Close != std::string::npos &&
           State.substr(Open + 1, Close - Open - 1) != "none";
}

std::string DescribeLockdownRefusal(const std::string& Means)
{
    return "Kernel lockdown (Secure Boot) blocks direct port access: " + Means +
           " cannot be used while lockdown is active (dmesg shows the refusal; see "
           "kernel_lockdown(7))";
}

}  // namespace zorvek
