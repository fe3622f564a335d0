#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "parallel_ports.h"
#include "transfer/port_access.h"

namespace zorvek {

// ECP-capable ports have an extended control register (ECR) whose mode, bits 7 to 5,
// decides what the data and control registers do: only in 000 (SPP) and 001 (PS/2) do
// writes to them reach the lines. In 011 (ECP) the data register feeds a FIFO that the
// port clocks out with its own strobe and auto-feed, and the link cannot work.
namespace ecr {
constexpr std::uint8_t ModeShift = 5;
constexpr std::uint8_t SppMode = 0;
constexpr std::uint8_t Ps2Mode = 1;
// PS/2 mode with the error and service interrupts off, as the kernel's driver sets it.
constexpr std::uint8_t Ps2Value = 0x34;

constexpr std::uint8_t Mode(std::uint8_t Value)
{
    return Value >> ModeShift;
}

// Whether writes to data and control reach the lines in the mode of Value.
constexpr bool DrivesLines(std::uint8_t Value)
{
    return Mode(Value) == SppMode || Mode(Value) == Ps2Mode;
}

// Whether Value, read where an ECR may be, shows one: its FIFO reads empty and not full.
// Where there is none the bus reads 0xFF.
constexpr bool Present(std::uint8_t Value)
{
    return (Value & 0x03) == 0x01;
}

// "SPP", "PS/2", "FIFO", "ECP", "EPP", "test", "configuration" or "reserved".
const char* ModeName(std::uint8_t Value);
}  // namespace ecr

// Where the ECR of the port at Base is, never an address another port or device holds:
// - a port the kernel lists: its KernelEcrAddress where it lists a base_hi, else none
//   (the port has no ECR the kernel found, and the legacy place may be another port's
//   control);
// - a base it does not list: LegacyEcrAddress on the LegacyBases,
//   where Owners (what /proc/ioports shows root) shows addresses and no range in it
//   holds that one; none where it shows none (hidden or unread), and none for other
//   bases, whose ECR, if any, lies in a range only the kernel's driver knows.
std::optional<std::uint16_t> EcrAddress(std::uint16_t Base, const std::vector<TKnownPort>& Known,
                                        const std::vector<TIoOwner>& Owners);

// The ECR's value, read once at Address, where that shows an ECR; nothing otherwise.
std::optional<std::uint8_t> ReadEcr(TPortAccess& Port, std::optional<std::uint16_t> Address);

// While it lives, the port at an ECR address is in a mode where the link's writes reach
// the lines: a mode other than 000 and 001 is switched to PS/2 (0x34), and the value
// found is written back at the end. Nothing is written where the mode was 000 or 001,
// or where no ECR shows. A program ending otherwise restores it with PutBackPortMode.
// Make it on the thread that will use the port: ioperm's grants are that thread's, and
// those of the threads it starts after them.
class TPortModeSwitch {
public:
    TPortModeSwitch(TPortAccess& Port, std::optional<std::uint16_t> Address);
    ~TPortModeSwitch();
    TPortModeSwitch(const TPortModeSwitch&) = delete;
    TPortModeSwitch& operator=(const TPortModeSwitch&) = delete;

    // The ECR's value before the switch, where an ECR showed.
    std::optional<std::uint8_t> Found() const noexcept { return FFound; }

    void RestoreNow() noexcept;

private:
    TPortAccess& FPort;
    std::uint16_t FAddress = 0;
    std::optional<std::uint8_t> FFound;
    std::atomic<bool> FSwitched = false;
};

// For a program about to end (a handler of a signal that ends it, a thread that ends a
// stalled transfer): writes back the mode of the switch alive now, if it changed one,
// with the real backends one outb or one pwrite; async-signal-safe.
// - On the switch's thread it writes it. Where another thread is stopping this one (see
//   below), it then waits, here, for the program to end, and never returns.
// - On any other thread it first stops the switch's thread: Signal, which must reach
//   this function on that thread, has it write the mode back and wait there, so that it
//   touches the port no more. A thread stuck in the kernel (a read from a FUSE file
//   whose server does not answer, which a handled signal does not interrupt) cannot act
//   on it, and takes it before it runs again: after StopWait the mode is written from
//   here. This thread must have been started by the switch's after port access was
//   opened, so that it shares the ioperm grants (/dev/port is the process's).
// Either way the program must end after it.
void PutBackPortMode(int Signal) noexcept;

// How long another thread waits for the switch's thread to put the mode back itself.
constexpr int StopWaitMilliseconds = 100;

}  // namespace zorvek
