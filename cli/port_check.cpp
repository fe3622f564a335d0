#include "port_check.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "port/dev_port.h"
#include "port/io_address.h"
#include "port/port_mode.h"
#include "port_list.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t ControlRest = 0x04;
constexpr std::uint8_t ControlInitLow = 0x00;
constexpr std::uint8_t HostDrivenLines = 0x05;  // strobe and initialise: the device drives neither
constexpr std::uint8_t FloatingBus = 0xFF;
constexpr std::array<std::uint8_t, 2> TestPatterns{0x55, 0xAA};
constexpr std::array<const char*, 3> Modules{"parport_pc", "ppdev", "lp"};

// The sync's waits, in order: each follows one control write.
constexpr std::array<const char*, 5> SyncWaits{"the opening wait (select-in low)", "the AA pulse",
                                               "the AA pulse's release", "the 55 pulse", "the 55 pulse's release"};

const char* const NoAnswerAdvice =
    "check that the device is switched on and in its PC-link mode, and the cable. Add-in cards, and ports "
    "set to ECP or EPP in the firmware, may drive the control lines push-pull, so that the device's answer "
    "never shows: set the port to SPP or Normal in the firmware setup, or use an on-board port";

template <typename TKind>
bool Is(const std::exception& Error)
{
    return dynamic_cast<const TKind*>(&Error) != nullptr;
}

std::string Hex(std::uint8_t Value)
{
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%02X", Value);
    return Text;
}

std::string Milliseconds(Clock::duration Time)
{
    char Text[24];
    std::snprintf(Text, sizeof Text, "%.2f ms", std::chrono::duration<double, std::milli>(Time).count());
    return Text;
}

std::string Join(const std::vector<std::string>& Parts, const char* Separator)
{
    std::string Text;
    for (const auto& Part : Parts) Text += (Text.empty() ? "" : Separator) + Part;
    return Text;
}

// Passes every access on, noting when each control write was made, so that the sync's
// answers can be timed and the step that got none named.
class TTimedControl : public TPortAccess {
public:
    TTimedControl(TPortAccess& Port, std::uint16_t Control) : FPort(Port), FControl(Control) {}
    std::uint8_t ReadByte(std::uint16_t Address) override { return FPort.ReadByte(Address); }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        FPort.WriteByte(Address, Value);
        if (Address == FControl) FWrites.push_back({Clock::now(), Value});
    }

    struct TWrite {
        Clock::time_point Time;
        std::uint8_t Value;
    };
    const std::vector<TWrite>& ControlWrites() const { return FWrites; }

private:
    TPortAccess& FPort;
    std::uint16_t FControl;
    std::vector<TWrite> FWrites;
};

class TPortCheck {
public:
    TPortCheck(std::uint16_t Base, TAccessPath Path, const TCheckSystem& System, std::ostream& Out)
        : FBase(Base), FControl(static_cast<std::uint16_t>(Base + TGameDoctor::ControlOffset)), FPath(Path),
          FSystem(System), FOut(Out)
    {}

    // Where the machine has no way in to I/O ports at all, what the kernel knows still
    // tells the user something.
    void Run()
    {
        try {
            CheckAccess();
        } catch (const ENoIoAccess&) {
            CheckKernel();
            FStep = "port access";
            throw;
        }
        CheckKernel();
        CheckPortAtBase();
        CheckEcr();
        CheckAnswer();
    }
    const char* Step() const { return FStep; }

private:
    void CheckAccess();
    void CheckKernel();
    void CheckPortAtBase();
    void CheckEcr();
    void CheckAnswer();
    std::string DescribeKernelPorts() const;
    std::string DescribeModules() const;
    std::string DescribeNode(const TKnownPort& Port) const;
    std::string DescribeUsbCables() const;
    [[noreturn]] void ThrowNoAnswer(const TTimedControl& Timed);

    std::uint16_t FBase;
    std::uint16_t FControl;
    TAccessPath FPath;
    const TCheckSystem& FSystem;
    std::ostream& FOut;
    const char* FStep = "";
    std::optional<TPortSession> FSession;
    std::vector<TKnownPort> FKnown;
    std::optional<std::uint16_t> FEcr;
    TPortAccess* FPort = nullptr;
};

// Opened as a send opens it, in the same session. A refused access says why at its
// first use, a read of control.
void TPortCheck::CheckAccess()
{
    FStep = "port access";
    FSession.emplace(FBase, FPath, [this](const std::string& Message) { FOut << "note: " << Message << '\n'; },
                     FSystem.Session);
    FKnown = FSession->KnownPorts();
    FEcr = FSession->EcrAddress();
    FPort = &FSession->Port();
    FPort->ReadByte(FControl);
    std::vector<std::string> Registers;
    for (const std::uint16_t Register : FSession->GrantedRegisters()) Registers.push_back(FormatIoAddress(Register));
    FOut << FStep << ": "
         << (FSession->ThroughDevPort() ? "through /dev/port"
                                        : "through the port instructions, for " + Join(Registers, ", "))
         << '\n';
}

void TPortCheck::CheckKernel()
{
    FStep = "kernel";
    std::vector<std::string> Found{DescribeKernelPorts(), DescribeModules()};
    const auto Port = FindPortAt(FKnown, FBase);
    const std::string Holder = Port ? PortHolder(*Port, FSystem.Session.ProcRoot) : "";
    if (Port) Found.push_back(DescribeNode(*Port));
    if (Port) Found.push_back("held by " + (Holder.empty() ? "nobody" : DescribeHolder(Holder)));
    if (const std::string Usb = DescribeUsbCables(); !Usb.empty()) Found.push_back(Usb);
    const std::string Line = Join(Found, "; ");
    if (!Holder.empty()) throw EPortBusy(Line + ": " + HowToFreePort(Holder));
    FOut << FStep << ": " << Line << '\n';
}

std::string TPortCheck::DescribeKernelPorts() const
{
    if (FKnown.empty()) return "lists no parallel port (sudo modprobe parport_pc)";
    std::vector<std::string> Ports;
    for (const auto& Port : FKnown) {
        const std::string Modes = PortModes(Port, FSystem.Session.ProcRoot);
        Ports.push_back(Port.Name + " at " + FormatIoAddress(Port.Base) + " (ECR " + DescribeEcr(Port) +
                        (Modes.empty() ? "" : ", modes " + Modes) + ")");
    }
    return "lists " + Join(Ports, ", ") + (FindPortAt(FKnown, FBase) ? "" : ", none at " + FormatIoAddress(FBase));
}

std::string TPortCheck::DescribeModules() const
{
    std::vector<std::string> Loaded, Missing;
    for (const char* Module : Modules) {
        std::error_code Error;
        (std::filesystem::exists(FSystem.SysRoot / "module" / Module, Error) ? Loaded : Missing).push_back(Module);
    }
    std::vector<std::string> Parts;
    if (!Loaded.empty()) Parts.push_back(Join(Loaded, ", ") + " loaded");
    if (!Missing.empty()) Parts.push_back(Join(Missing, ", ") + " not loaded");
    return Join(Parts, ", ");
}

// Opening the node does not claim the port.
std::string TPortCheck::DescribeNode(const TKnownPort& Port) const
{
    const std::string Node = "/dev/" + Port.Name;
    const int Fd = FSystem.Session.Parport->Open(Node);
    if (Fd < 0) return "this user cannot open " + Node + " (" + std::strerror(-Fd) + ")";
    FSystem.Session.Parport->Close(Fd);
    return "this user may open " + Node;
}

std::string TPortCheck::DescribeUsbCables() const
{
    std::vector<std::string> Cables;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(FSystem.DevRoot / "usb", Error))
        if (Entry.path().filename().string().starts_with("lp")) Cables.push_back(Entry.path().string());
    if (Cables.empty()) return "";
    return "USB printer cable " + Join(Cables, ", ") +
           ": such cables pass a byte stream only and cannot drive these lines, so they cannot be used";
}

// Held as a send holds it. Control stays 04 throughout: the initialise and strobe lines
// are never pulsed here, as the device would take that for the start of an exchange.
void TPortCheck::CheckPortAtBase()
{
    FStep = "port";
    FSession->Claim();
    TPortAccess& Port = *FPort;
    Port.WriteByte(FControl, ControlRest);
    std::array<std::uint8_t, TestPatterns.size()> ReadBack{};
    for (std::size_t Index = 0; Index < TestPatterns.size(); ++Index) {
        Port.WriteByte(FBase, TestPatterns[Index]);
        ReadBack[Index] = Port.ReadByte(FBase);
    }
    Port.WriteByte(FBase, 0x00);
    const std::uint8_t Control = Port.ReadByte(FControl);
    const std::string Found = "data 0x55 and 0xAA read back as " + Hex(ReadBack[0]) + " and " + Hex(ReadBack[1]) +
                              ", control 0x04 as " + Hex(Control);
    if (ReadBack[0] == FloatingBus && ReadBack[1] == FloatingBus && Control == FloatingBus)
        throw ENoPort(Found + ": no port at " + FormatIoAddress(FBase) +
                      ". It is disabled in the firmware setup, or at another address; the kernel " +
                      DescribeKernelPorts());
    const bool DataOk = ReadBack[0] == TestPatterns[0] && ReadBack[1] == TestPatterns[1];
    const bool ControlOk = (Control & HostDrivenLines) == ControlRest;
    FOut << FStep << ": " << Found
         << (DataOk && ControlOk ? ": a printer port"
                                 : ": something is there, but not all read back as written (see ECR below)")
         << '\n';
}

void TPortCheck::CheckEcr()
{
    FStep = "ECR";
    FOut << FStep << ": ";
    if (!FEcr) {
        FOut << "none known at this base (an add-in card's ECR is known only where the kernel lists its port)\n";
        return;
    }
    const auto Value = ReadEcr(*FPort, FEcr);
    if (!Value) {
        FOut << "none at " << FormatIoAddress(*FEcr) << '\n';
        return;
    }
    FOut << "at " << FormatIoAddress(*FEcr) << ", mode " << ecr::ModeName(*Value) << " (" << Hex(*Value) << "): "
         << (ecr::DrivesLines(*Value) ? "the link's writes reach the lines"
                                      : "a send switches it to PS/2 for the transfer and back")
         << '\n';
}

// A sync as a send makes it, in the mode a send would switch to.
void TPortCheck::CheckAnswer()
{
    FStep = "device";
    TTimedControl Timed(*FPort, FControl);
    TGameDoctor Doctor(nullptr, Timed);
    Doctor.SetPortBase(FBase);
    FSession->SwitchMode();
    try {
        Doctor.SyncDevice();
    } catch (const EPortTimeout&) {
        ThrowNoAnswer(Timed);
    }
    const auto End = Clock::now();
    const auto& Writes = Timed.ControlWrites();
    std::vector<std::string> Times;
    for (std::size_t Wait = 0; Wait < Writes.size(); ++Wait)
        Times.push_back(std::string(SyncWaits[Wait]) + " " +
                        Milliseconds((Wait + 1 < Writes.size() ? Writes[Wait + 1].Time : End) - Writes[Wait].Time));
    FOut << FStep << ": answered the sync: " << Join(Times, ", ") << '\n';
}

// The port is left as after a send that failed: the initialise line high, control 04.
void TPortCheck::ThrowNoAnswer(const TTimedControl& Timed)
{
    const auto& Writes = Timed.ControlWrites();
    const std::size_t Wait = Writes.size() - 1;
    if (Writes.back().Value == ControlInitLow) FPort->WriteByte(FControl, ControlRest);
    if (Wait == 0)
        throw ENoAnswer("select-in was held before the sync began (" + std::string(SyncWaits[0]) +
                        " ran out): the device is busy or stuck: switch it off and on");
    throw ENoAnswer(std::string("no answer to ") + SyncWaits[Wait] + ": " + NoAnswerAdvice);
}

}  // namespace

int CheckStatusFor(const std::exception& Error)
{
    if (Is<EPortAccess>(Error) || Is<EPortNotAllowed>(Error)) return CheckNoAccess;
    if (Is<ENoPort>(Error)) return CheckNoPort;
    if (Is<EPortBusy>(Error)) return CheckPortHeld;
    if (Is<ENoAnswer>(Error) || Is<EPortTimeout>(Error)) return CheckNoAnswer;
    return CheckFailed;
}

int CheckPort(std::uint16_t Base, TAccessPath Path, const TCheckSystem& System, std::ostream& Out)
{
    TPortCheck Check(Base, Path, System, Out);
    try {
        Check.Run();
        return CheckAnswered;
    } catch (const std::exception& Error) {
        Out << Check.Step() << ": " << Error.what() << '\n';
        return CheckStatusFor(Error);
    }
}

}  // namespace zorvek::cli
