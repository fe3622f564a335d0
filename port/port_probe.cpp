/*
 * Gathers facts about a printer port from three sides: the kernel's files, the port's own
 * registers and a timed sync with the device. The three functions share no state, and each hands
 * its findings back as a plain struct. TimeSync gets its times by placing a TTimedControl between
 * the port and a TGameDoctor, whose control writes mark where each wait begins.
 */
#include "port_probe.h"

#include <system_error>

#include "transfer/game_doctor.h"
#include "transfer/printer_port.h"

namespace zorvek::probe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t HostDrivenLines = StrobeBit | InitBit;  // the device drives neither
constexpr std::uint8_t FloatingBus = 0xFF;
constexpr std::array<const char*, 3> Modules{"parport_pc", "ppdev", "lp"};

// Passes every access on, noting when each control write was made, so that the sync's
// answers can be timed and the step that got none named.
class TTimedControl : public TPortAccess {
public:
    TTimedControl(TPortAccess& Port, std::uint16_t Control) : FPort(Port), FControl(Control) {}
    std::uint8_t ReadByte(std::uint16_t Address) override { return FPort.ReadByte(Address); }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        // The clock is read after the write returns, so a wait does not include the access that
        // began it; a write that throws is not recorded.
        FPort.WriteByte(Address, Value);
        if (Address == FControl) Writes.push_back({Clock::now(), Value});
    }

    struct TWrite {
        Clock::time_point Time;
        std::uint8_t Value;
    };
    std::vector<TWrite> Writes;

private:
    TPortAccess& FPort;
    std::uint16_t FControl;
};

}  // namespace

TKernelFacts ReadKernelFacts(const std::optional<TKnownPort>& Port, const std::filesystem::path& ProcRoot,
                             const std::filesystem::path& SysRoot, const std::filesystem::path& DevRoot,
                             TParportSystem& Parport)
{
    TKernelFacts Facts;
    std::error_code Error;
    // The conditional picks the list that takes the name. A path that cannot be examined counts as
    // missing, because the error code form of exists returns false then.
    for (const char* Module : Modules)
        (std::filesystem::exists(SysRoot / "module" / Module, Error) ? Facts.LoadedModules
                                                                     : Facts.MissingModules)
            .push_back(Module);
    if (Port) {
        const int Fd = Parport.Open("/dev/" + Port->Name);
        // Open hands back a negative errno on failure, kept here as a positive one. Without a
        // listed port the field stays empty, which differs from 0.
        Facts.NodeOpenError = Fd < 0 ? -Fd : 0;
        if (Fd >= 0) Parport.Close(Fd);
        Facts.Holder = PortHolder(*Port, ProcRoot);
    }
    // Where the usb directory does not exist, the error code form gives an end iterator, so the
    // list just stays empty.
    for (const auto& Entry : std::filesystem::directory_iterator(DevRoot / "usb", Error))
        if (Entry.path().filename().string().starts_with("lp"))
            Facts.UsbCables.push_back(Entry.path().string());
    return Facts;
}

bool TRegisterFacts::NothingThere() const
{
    return DataReadBack[0] == FloatingBus && DataReadBack[1] == FloatingBus && Control == FloatingBus;
}

bool TRegisterFacts::AsWritten() const
{
    // 0x55 and 0xAA are complements, so each data line is tested both high and low and a stuck one
    // spoils one of the reads. The mask drops control bits that may differ for reasons other than
    // the write.
    return DataReadBack == TestPatterns && (Control & HostDrivenLines) == ControlRest;
}

TRegisterFacts ProbeRegisters(TPortAccess& Port, std::uint16_t Base)
{
    const auto Control = static_cast<std::uint16_t>(Base + ControlOffset);
    TRegisterFacts Facts;
    Port.WriteByte(Control, ControlRest);
    for (std::size_t Index = 0; Index < TestPatterns.size(); ++Index) {
        Port.WriteByte(Base, TestPatterns[Index]);
        Facts.DataReadBack[Index] = Port.ReadByte(Base);
    }
    Port.WriteByte(Base, 0x00);
    Facts.Control = Port.ReadByte(Control);
    return Facts;
}

TSyncFacts TimeSync(TPortAccess& Port, std::uint16_t Base)
{
    const auto Control = static_cast<std::uint16_t>(Base + ControlOffset);
    TTimedControl Timed(Port, Control);
    TGameDoctor Doctor(nullptr, Timed);
    Doctor.SetPortBase(Base);
    TSyncFacts Facts;
    try {
        Doctor.SyncDevice();
    } catch (const EPortTimeout&) {
        // The last control write began the wait that ran out: after three writes the index is 2.
        // This relies on the sync writing control before its first wait.
        Facts.Unanswered = Timed.Writes.size() - 1;
        // Ends an initialise pulse that the timeout cut short. It goes to Port directly, so it is
        // not recorded as a step.
        if (Timed.Writes.back().Value == ControlInitLow) Port.WriteByte(Control, ControlRest);
        return Facts;
    }
    const auto End = Clock::now();
    // A wait lasts until the next control write, the last one until End: writes at 0, 3 and 5 ms
    // with End at 9 ms give 3, 2 and 4 ms.
    for (std::size_t Wait = 0; Wait < Timed.Writes.size(); ++Wait)
        Facts.Waits.push_back((Wait + 1 < Timed.Writes.size() ? Timed.Writes[Wait + 1].Time : End) -
                              Timed.Writes[Wait].Time);
    return Facts;
}

}  // namespace zorvek::probe
