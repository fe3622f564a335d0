#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The name of the driver or program that holds Port now, as the kernel gives it in
// ProcRoot/sys/dev/parport/NAME/devices/active ("lp", "ppdev0"); empty when nobody
// holds it or the kernel does not say.
std::string PortHolder(const TKnownPort& Port, const std::filesystem::path& ProcRoot = "/proc");

// The port among Ports whose base is Base, if there is one.
std::optional<TKnownPort> FindPortAt(const std::vector<TKnownPort>& Ports, std::uint16_t Base);

}  // namespace zorvek
