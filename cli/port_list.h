#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "port/parallel_ports.h"

namespace zorvek::cli {

// A port as --list-ports shows it: what the kernel says of it now.
struct TListedPort {
    TKnownPort Port;
    std::string Modes;   // empty where the kernel does not say
    std::string Holder;  // empty where nobody holds it
};

struct TPortListing {
    std::vector<TListedPort> Ports;
    std::vector<TUnlistedCard> Cards;  // parallel cards the kernel made no port of
};

TPortListing ReadPortListing(const std::filesystem::path& ProcRoot = "/proc",
                             const std::filesystem::path& SysRoot = "/sys");

// The --port value that selects Base: "1", "2" or the address.
std::string PortOption(std::uint16_t Base);

// The address of Port's ECR as the kernel gives it, or "none known".
std::string DescribeEcr(const TKnownPort& Port);

// Each port with the --port value that selects it, its ECR, modes and holder; then the
// cards the kernel did not take and how to make it take them; or a note when none is known.
std::string DescribePorts(const TPortListing& Listing);

}  // namespace zorvek::cli
