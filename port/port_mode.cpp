#include "port_mode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <string>

#include "transfer/printer_port.h"

namespace zorvek {
namespace {

// The switch alive now, and the thread that made it, for a signal handler.
std::atomic<TPortModeSwitch*> ActiveSwitch{nullptr};
std::atomic<pid_t> ActiveThread{0};
// Another thread is stopping the switch's thread, which says when it has stopped.
std::atomic<bool> Stopping{false};
std::atomic<bool> Stopped{false};

void PutBackHere() noexcept
{
    if (TPortModeSwitch* Switch = ActiveSwitch.exchange(nullptr)) Switch->RestoreNow();
}

[[noreturn]] void WaitForTheEnd() noexcept
{
    sigset_t All;
    sigfillset(&All);
    for (;;) sigsuspend(&All);
}

}  // namespace

const char* ecr::ModeName(std::uint8_t Value)
{
    static constexpr std::array<const char*, 8> Names{"SPP", "PS/2",     "FIFO", "ECP",
                                                      "EPP", "reserved", "test", "configuration"};
    return Names[Mode(Value)];
}

namespace {

// Whether Address lies in a range of a port or device other than the one named Own: the
// ranges /proc/ioports shows, and each listed port's registers at its base and base_hi.
bool HeldByAnother(std::uint16_t Address, const std::string& Own, const std::vector<TKnownPort>& Known,
                   const std::vector<TIoOwner>& Owners)
{
    const auto OtherOwner = [&](const TIoOwner& Owner) { return Owner.Name != Own && Owner.Holds(Address); };
    const auto OtherPort = [&](const TKnownPort& Port) {
        return Port.Name != Own && InPortRegisters(Port, Address);
    };
    return std::ranges::any_of(Owners, OtherOwner) || std::ranges::any_of(Known, OtherPort);
}

}  // namespace

std::optional<std::uint16_t> EcrAddress(std::uint16_t Base, const std::vector<TKnownPort>& Known,
                                        const std::vector<TIoOwner>& Owners)
{
    const auto Port = FindPortAt(Known, Base);
    std::optional<std::uint16_t> Ecr;
    if (Port) Ecr = KernelEcrAddress(*Port);
    // Owners is empty where /proc/ioports hid its addresses (a reader without
    // CAP_SYS_ADMIN, as root in a container) or could not be read: nothing then shows
    // that the legacy ECR address is free, so it is not guessed.
    else if (!Owners.empty() && std::ranges::find(LegacyBases, Base) != LegacyBases.end())
        Ecr = LegacyEcrAddress(Base);
    if (Ecr && HeldByAnother(*Ecr, Port ? Port->Name : std::string(), Known, Owners)) return std::nullopt;
    return Ecr;
}

std::optional<std::uint8_t> ReadEcr(TPortAccess& Port, std::optional<std::uint16_t> Address)
{
    if (!Address) return std::nullopt;
    const std::uint8_t Value = Port.ReadByte(*Address);
    if (!ecr::Present(Value)) return std::nullopt;
    return Value;
}

TPortModeSwitch::TPortModeSwitch(TPortAccess& Port, std::optional<std::uint16_t> Address)
    : FPort(Port), FAddress(Address.value_or(0)), FFound(ReadEcr(Port, Address))
{
    if (!FFound || ecr::DrivesLines(*FFound)) return;
    // Known before the write: a signal may end the program at any point after it.
    FSwitched = true;
    ActiveThread = gettid();
    ActiveSwitch = this;
    try {
        FPort.WriteByte(FAddress, ecr::Ps2Value);
    } catch (...) {
        ActiveSwitch = nullptr;
        throw;
    }
}

TPortModeSwitch::~TPortModeSwitch()
{
    RestoreNow();
}

// The value is written before the switch counts as undone, so a signal at any point
// still finds it to undo; writing it twice is harmless. The port's backends fail only
// where the port itself does, and the program is ending then: a failure is let go
// rather than thrown out of a destructor or a signal handler.
void TPortModeSwitch::RestoreNow() noexcept
{
    if (!FSwitched) return;
    try {
        FPort.WriteByte(FAddress, *FFound);
    } catch (...) {
    }
    FSwitched = false;
    ActiveSwitch = nullptr;
}

void PutBackPortMode(int Signal) noexcept
{
    const pid_t SwitchThread = ActiveThread;
    if (SwitchThread == gettid()) {
        PutBackHere();
        if (!Stopping) return;
        Stopped = true;
        WaitForTheEnd();
    }
    if (!ActiveSwitch) return;
    Stopping = true;
    tgkill(getpid(), SwitchThread, Signal);
    const timespec Millisecond{0, 1'000'000};
    for (int Waited = 0; Waited < StopWaitMilliseconds && !Stopped; ++Waited)
        nanosleep(&Millisecond, nullptr);
    PutBackHere();
}

}  // namespace zorvek
