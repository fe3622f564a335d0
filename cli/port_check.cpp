/*
 * Examines a parallel port step by step to find out why a device does not answer, and writes its
 * findings to a stream. CheckPort makes a TPortCheck and calls Run, whose steps each put their
 * name in FStep before doing anything that can fail. CheckAccess must come first: it opens the
 * session and fills FKnown, FEcr and FPort, which the later steps read. A step that finds the
 * cause throws, which ends the run; CheckPort then prints the message under the name in FStep and
 * derives the exit status from the exception's type.
 */
#include "port_check.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "failure_status.h"
#include "port/dev_port.h"
#include "port/io_address.h"
#include "port/port_mode.h"
#include "port/port_probe.h"
#include "port_list.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The sync's waits, in order: each follows one control write.
constexpr std::array<const char*, probe::TSyncFacts::WaitCount> SyncWaits{
    "the opening wait (select-in low)", "the AA pulse", "the AA pulse's release", "the 55 pulse",
    "the 55 pulse's release"};

// Begins in lower case because ThrowNoAnswer puts it after a colon.
const char* const NoAnswerAdvice =
    "check that the device is switched on and in its PC-link mode, and the cable. Add-in cards, and ports "
    "set to ECP or EPP in the firmware, may drive the control lines push-pull, so that the device's answer "
    "never shows: set the port to SPP or Normal in the firmware setup, or use an on-board port";

// Pads to two digits, so 10 becomes "0x0A"; the four characters and the terminator fit in Text.
std::string Hex(std::uint8_t Value)
{
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%02X", Value);
    return Text;
}

// Converts through a floating-point duration, which keeps the fraction: 1250 microseconds become
// "1.25 ms".
std::string Milliseconds(Clock::duration Time)
{
    char Text[24];
    std::snprintf(Text, sizeof Text, "%.2f ms", std::chrono::duration<double, std::milli>(Time).count());
    return Text;
}

// The separator goes in front of a part, and only once Text holds something, so {"a", "b"} with ",
// " gives "a, b" and an empty list gives an empty text.
std::string Join(const std::vector<std::string>& Parts, const char* Separator)
{
    std::string Text;
    for (const auto& Part : Parts) Text += (Text.empty() ? "" : Separator) + Part;
    return Text;
}

// Either half is left out when its list is empty: a and b loaded with c missing gives "a, b
// loaded, c not loaded".
std::string DescribeModules(const probe::TKernelFacts& Facts)
{
    std::vector<std::string> Parts;
    if (!Facts.LoadedModules.empty()) Parts.push_back(Join(Facts.LoadedModules, ", ") + " loaded");
    if (!Facts.MissingModules.empty()) Parts.push_back(Join(Facts.MissingModules, ", ") + " not loaded");
    return Join(Parts, ", ");
}

// OpenError is an errno value, with 0 meaning that the node could be opened.
std::string DescribeNode(const TKnownPort& Port, int OpenError)
{
    const std::string Node = "/dev/" + Port.Name;
    if (OpenError != 0) return "this user cannot open " + Node + " (" + std::strerror(OpenError) + ")";
    return "this user may open " + Node;
}

// The sync got no answer at Wait; the port was left as after a send that failed.
[[noreturn]] void ThrowNoAnswer(std::size_t Wait)
{
    // Wait indexes SyncWaits and is not range-checked here. Wait 0 has its own message because it
    // comes before the pulses: the line was already held, so the advice about cable and port mode
    // would mislead. Wait 1 gives "no answer to the AA pulse" and that advice.
    if (Wait == 0)
        throw ENoAnswer("select-in was held before the sync began (" + std::string(SyncWaits[0]) +
                        " ran out): the device is busy or stuck: switch it off and on");
    throw ENoAnswer(std::string("no answer to ") + SyncWaits[Wait] + ": " + NoAnswerAdvice);
}

// Holds the state of one run. System and Out are kept as references, so both must outlive the
// object.
class TPortCheck {
public:
    TPortCheck(std::uint16_t Base, TAccessPath Path, const TCheckSystem& System, std::ostream& Out)
        : FBase(Base),
          FControl(static_cast<std::uint16_t>(Base + ControlOffset)),
          FPath(Path),
          FSystem(System),
          FOut(Out)
    {}

    // Where the machine has no way in to I/O ports at all, what the kernel knows still
    // tells the user something.
    void Run()
    {
        // With access refused, the kernel's facts are still printed and the same exception goes
        // on. Should CheckKernel find the port held, its EPortBusy leaves the handler instead and
        // is reported under "kernel".
        try {
            CheckAccess();
        } catch (const ENoIoAccess&) {
            CheckKernel();
            // CheckKernel has changed the step's name; it is set back so that the rethrown message
            // appears under the step that failed.
            FStep = "port access";
            throw;
        }
        CheckSleepInhibitor();
        CheckKernel();
        CheckPortAtBase();
        CheckEcr();
        CheckAnswer();
    }
    const char* Step() const { return FStep; }

private:
    void CheckAccess();
    void CheckSleepInhibitor();
    void CheckKernel();
    void CheckPortAtBase();
    void CheckEcr();
    void CheckAnswer();
    std::string DescribeKernelPorts() const;

    std::uint16_t FBase;
    std::uint16_t FControl;
    TAccessPath FPath;
    const TCheckSystem& FSystem;
    std::ostream& FOut;
    // Points at string literals, so it stays valid while an exception unwinds out of Run.
    const char* FStep = "";
    // Empty until CheckAccess opens it, so that a failure to open is caught and reported as a
    // step. It then lives as long as the check.
    std::optional<TPortSession> FSession;
    std::vector<TKnownPort> FKnown;
    // Empty where the session knows no ECR for this base; CheckEcr then has nothing to read.
    std::optional<std::uint16_t> FEcr;
    // Not owned: it refers to the port inside FSession and is null until CheckAccess has set it.
    TPortAccess* FPort = nullptr;
};

// Opened as a send opens it, in the same session. A refused access says why at its
// first use, a read of control.
void TPortCheck::CheckAccess()
{
    FStep = "port access";
    FSession.emplace(
        FBase, FPath, [this](const std::string& Message) { FOut << "note: " << Message << '\n'; },
        FSystem.Session);
    // Copied before the read below, which may throw: CheckKernel then still has the list when Run
    // calls it from its handler.
    FKnown = FSession->KnownPorts();
    FEcr = FSession->EcrAddress();
    FPort = &FSession->Port();
    // The value does not matter. The read forces a refusal to surface here, before the line
    // claiming access is written.
    FPort->ReadByte(FControl);
    std::vector<std::string> Registers;
    for (const std::uint16_t Register : FSession->GrantedRegisters())
        Registers.push_back(FormatIoAddress(Register));
    FOut << FStep << ": "
         << (FSession->ThroughDevPort() ? "through /dev/port"
                                        : "through the port instructions, for " + Join(Registers, ", "))
         << '\n';
}

// After the drop, as a send takes it. Whatever logind says, the check goes on.
void TPortCheck::CheckSleepInhibitor()
{
    FStep = "sleep inhibitor";
    // An empty text means success; a reason is printed as part of the line and does not end the
    // run.
    const std::string Failure = FSystem.InhibitSleep();
    FOut << FStep << ": "
         << (Failure.empty() ? "systemd-logind grants one, so a send keeps the computer awake"
                             : "none (" + Failure + "): the computer may sleep or go idle during a send")
         << '\n';
}

// Works from FKnown and the file system roots without touching FSession or FPort, so Run can call
// it after access was refused.
void TPortCheck::CheckKernel()
{
    FStep = "kernel";
    const auto Port = FindPortAt(FKnown, FBase);
    const probe::TKernelFacts Facts = probe::ReadKernelFacts(Port, FSystem.Session.ProcRoot, FSystem.SysRoot,
                                                             FSystem.DevRoot, *FSystem.Session.Parport);
    std::vector<std::string> Found{DescribeKernelPorts(), DescribeModules(Facts)};
    // NodeOpenError is dereferenced only with a Port at hand, which counts on ReadKernelFacts
    // setting it whenever it is given one.
    if (Port) Found.push_back(DescribeNode(*Port, *Facts.NodeOpenError));
    if (Port) Found.push_back("held by " + (Facts.Holder.empty() ? "nobody" : DescribeHolder(Facts.Holder)));
    if (!Facts.UsbCables.empty())
        Found.push_back(
            "USB printer cable " + Join(Facts.UsbCables, ", ") +
            ": such cables pass a byte stream only and cannot drive these lines, so they cannot be used");
    const std::string Line = Join(Found, "; ");
    // A held port ends the check before anything is written to its registers. The line travels in
    // the exception, so it is printed once, by CheckPort, with the way to free the port after it.
    if (!Facts.Holder.empty()) throw EPortBusy(Line + ": " + HowToFreePort(Facts.Holder));
    FOut << FStep << ": " << Line << '\n';
}

// Starts with a verb because it follows "kernel: " in one place and "the kernel " in
// CheckPortAtBase's refusal in another.
std::string TPortCheck::DescribeKernelPorts() const
{
    if (FKnown.empty()) return "lists no parallel port (sudo modprobe parport_pc)";
    std::vector<std::string> Ports;
    for (const auto& Port : FKnown) {
        const std::string Modes = PortModes(Port, FSystem.Session.ProcRoot);
        Ports.push_back(Port.Name + " at " + FormatIoAddress(Port.Base) + " (ECR " + DescribeEcr(Port) +
                        (Modes.empty() ? "" : ", modes " + Modes) + ")");
    }
    return "lists " + Join(Ports, ", ") +
           (FindPortAt(FKnown, FBase) ? "" : ", none at " + FormatIoAddress(FBase));
}

// Held as a send holds it.
void TPortCheck::CheckPortAtBase()
{
    FStep = "port";
    // The claim has to come before the probe, which writes to the port's registers.
    FSession->Claim();
    const probe::TRegisterFacts Facts = probe::ProbeRegisters(*FPort, FBase);
    const std::string Found = "data 0x55 and 0xAA read back as " + Hex(Facts.DataReadBack[0]) + " and " +
                              Hex(Facts.DataReadBack[1]) + ", control 0x04 as " + Hex(Facts.Control);
    // There are three outcomes: nothing at the base ends the check, a full match is reported as a
    // printer port, and a partial match is noted while the check goes on to the ECR and the
    // device.
    if (Facts.NothingThere())
        throw ENoPort(Found + ": no port at " + FormatIoAddress(FBase) +
                      ". It is disabled in the firmware setup, or at another address; the kernel " +
                      DescribeKernelPorts());
    FOut << FStep << ": " << Found
         << (Facts.AsWritten() ? ": a printer port"
                               : ": something is there, but not all read back as written (see ECR below)")
         << '\n';
}

// Reads and reports only; the switch of mode it speaks of is made by CheckAnswer. None of its
// outcomes is treated as the cause, so the device is still tried afterwards.
void TPortCheck::CheckEcr()
{
    FStep = "ECR";
    FOut << FStep << ": ";
    if (!FEcr) {
        FOut << "none known at this base (an add-in card's ECR is known only where the kernel lists its "
                "port)\n";
        return;
    }
    // Differs from the case above: an address is known, but no ECR was found there.
    const auto Value = ReadEcr(*FPort, FEcr);
    if (!Value) {
        FOut << "none at " << FormatIoAddress(*FEcr) << '\n';
        return;
    }
    FOut << "at " << FormatIoAddress(*FEcr) << ", mode " << ecr::ModeName(*Value) << " (" << Hex(*Value)
         << "): "
         << (ecr::DrivesLines(*Value) ? "the link's writes reach the lines"
                                      : "a send switches it to PS/2 for the transfer and back")
         << '\n';
}

// A sync as a send makes it, in the mode a send would switch to.
void TPortCheck::CheckAnswer()
{
    FStep = "device";
    // Must come before the sync, so that the timing is taken in the mode a send would use.
    FSession->SwitchMode();
    const probe::TSyncFacts Facts = probe::TimeSync(*FPort, FBase);
    // Unanswered holds the index of the wait that ran out. ThrowNoAnswer does not return, so the
    // times below are listed for an answered sync only.
    if (Facts.Unanswered) ThrowNoAnswer(*Facts.Unanswered);
    std::vector<std::string> Times;
    // Waits and SyncWaits run in parallel: the same index gives a wait's time and its name.
    for (std::size_t Wait = 0; Wait < Facts.Waits.size(); ++Wait)
        Times.push_back(std::string(SyncWaits[Wait]) + " " + Milliseconds(Facts.Waits[Wait]));
    FOut << FStep << ": answered the sync: " << Join(Times, ", ") << '\n';
}

}  // namespace

TExitStatus CheckPort(std::uint16_t Base, TAccessPath Path, const TCheckSystem& System, std::ostream& Out)
{
    // Declared outside the try block, so that the handler can still ask it for the step that
    // failed.
    TPortCheck Check(Base, Path, System, Out);
    try {
        Check.Run();
        return ExitSuccess;
    } catch (const std::exception& Error) {
        Out << Check.Step() << ": " << Error.what() << '\n';
        return ExitStatusFor(Error, TExitContext::Check);
    }
}

}  // namespace zorvek::cli
