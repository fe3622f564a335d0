#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvek {

struct TKnownPort {
    std::string Name;  // the kernel's name, such as "parport0"
    std::uint16_t Base;
    bool operator==(const TKnownPort&) const = default;
};

// The parallel ports the kernel knows, from ProcRoot/sys/dev/parport/*/base-addr and
// the parport lines of ProcRoot/ioports, ordered by name. Needs no privileges.
std::vector<TKnownPort> ListParallelPorts(const std::filesystem::path& ProcRoot = "/proc");

}  // namespace zorvek
