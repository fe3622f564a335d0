#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port/port_open.h"
#include "transfer/exception.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {

// A command line that cannot be carried out: exit status 2.
class EUsage : public Exception {
public:
    using Exception::Exception;
};

// LPT1 or LPT2 by name, or an add-in card's base address.
struct TPortChoice {
    bool Named = true;
    TParallelPort Port = ppLPT1;
    std::uint16_t Base = StandardPorts[ppLPT1].Base;

    void ApplyTo(TGameDoctor& Doctor) const;
};

enum class TMode { Send, Simulate, ListPorts, Check, Help, Version };

struct TOptions {
    TMode Mode = TMode::Send;
    bool Quiet = false;
    bool ImagesAsIs = false;  // N64 images sent in their own order, not the device's
    TPortChoice Port;
    TAccessPath Access = TAccessPath::Auto;
    std::optional<std::uint16_t> SimulatedDevice;  // where --simulate's device stands
    std::optional<int> ProgressFd;                 // a pipe for the running program's events
    std::vector<std::string> Files;
};

// Parses the command line with getopt_long. Throws EUsage.
TOptions ParseOptions(int ArgCount, char* const Args[]);

// "1", "2", or a base address in hex (0x...) or decimal. Throws EUsage naming the range.
TPortChoice ParsePort(const std::string& Text);

// "auto", "instructions" or "dev-port". Throws EUsage.
TAccessPath ParseAccessPath(const std::string& Text);

std::string UsageText();

}  // namespace zorvek::cli
