#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "parallel_ports.h"
#include "port_claim.h"
#include "transfer/port_access.h"

// The probes of zorvek-send --check: each returns what it found, and the command line
// puts it into words.
namespace zorvek::probe {

// The kernel's side of a port: what is loaded and present, read without privilege.
struct TKernelFacts {
    std::vector<std::string> LoadedModules;  // of parport_pc, ppdev and lp
    std::vector<std::string> MissingModules;
    std::optional<int> NodeOpenError;    // the port's /dev node: 0 where this user may open it
    std::string Holder;                  // who holds the port now, "" for nobody
    std::vector<std::string> UsbCables;  // /dev/usb/lp* nodes
};

// Port is the port the kernel lists at the base, if it lists one. Opening its node does
// not claim the port.
TKernelFacts ReadKernelFacts(const std::optional<TKnownPort>& Port, const std::filesystem::path& ProcRoot,
                             const std::filesystem::path& SysRoot, const std::filesystem::path& DevRoot,
                             TParportSystem& Parport);

inline constexpr std::array<std::uint8_t, 2> TestPatterns{0x55, 0xAA};

// Data 0x55 and 0xAA written and read back, with control at 04, then data 00 and control
// read. Control stays 04: the initialise and strobe lines are never pulsed, as the
// device would take that for the start of an exchange.
struct TRegisterFacts {
    std::array<std::uint8_t, TestPatterns.size()> DataReadBack{};
    std::uint8_t Control = 0;
    // Every read gave 0xFF: nothing answers at the base.
    bool NothingThere() const;
    // Data read back as written, and the lines only the host drives as set.
    bool AsWritten() const;
};
TRegisterFacts ProbeRegisters(TPortAccess& Port, std::uint16_t Base);

// A sync as a send makes it, timed: how long each of its waits took after the control
// write that began it, or the wait that got no answer (0 is the opening wait, which
// runs out when select-in was held before the sync began). A sync that got none leaves
// control at 04, as a failed send does.
struct TSyncFacts {
    static constexpr std::size_t WaitCount = 5;
    std::vector<std::chrono::steady_clock::duration> Waits;
    std::optional<std::size_t> Unanswered;
};
TSyncFacts TimeSync(TPortAccess& Port, std::uint16_t Base);

}  // namespace zorvek::probe
