// zorvek-send: sends files to a Doctor64 from the command line, or to the simulator.
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "channel/progress_channel.h"
#include "channel/quoting.h"
#include "device/device_simulator.h"
#include "failure_status.h"
#include "options.h"
#include "port/port_session.h"
#include "port_check.h"
#include "port_list.h"
#include "process/privileges.h"
#include "process/program_names.h"
#include "process/standard_descriptors.h"
#include "progress_display.h"
#include "simulation_report.h"
#include "sleep_inhibitor.h"
#include "stall_watch.h"
#include "terminal.h"
#include "transfer/game_doctor.h"
#include "transfer/image_order.h"

namespace zorvek::cli {
namespace {

void Warn(const std::string& Message)
{
    std::cerr << SendProgramName << ": " << Message << '\n';
}

// The window shows an open failure's message without its reason, from the progress
// pipe; both quote the file's name.
int ReportFailure(const std::exception& Error, TProgressWriter* Pipe)
{
    Warn(DescribeFailure(Error));
    const TExitStatus Status = ExitStatusFor(Error, TExitContext::Send);
    if (!Pipe) return Status;
    try {
        Pipe->Write({TProgressLine::Failed, gdaWaiting, 0, 0, ShownFailure(Error)});
    } catch (const Exception& WriteError) {
        // A reader that has gone fails this line too: say so once.
        if (std::string_view(WriteError.what()) != Error.what()) Warn(WriteError.what());
    }
    return Status;
}

// Where progress is redrawn in place, a signal that ends the program first ends its open
// line (the handlers are installed in main).
std::optional<TTerminalLine> ProgressTerminal()
{
    if (!CanRedraw(STDERR_FILENO, std::getenv("TERM"))) return std::nullopt;
    HandleTerminalSignals();
    return TTerminalLine{[] { return TerminalColumns(STDERR_FILENO); }, MarkLineOpen};
}

// Once for each file the device gets in another order than the file's own, before the
// transfer; not progress, so --quiet keeps it. An image that cannot be converted is
// refused by the transfer instead.
void SayConversions(const TOptions& Options)
{
    if (Options.ImagesAsIs) return;
    for (const std::string& File : Options.Files)
        if (const TImageOrder Order = ReadConversion(File); Order != TImageOrder::NotAnImage)
            Warn(QuoteName(File) + ": an N64 image in " + std::string(ImageOrderName(Order)) +
                 " order, sent in .v64 order, the Doctor64's");
}

// Confirm, where given, checks what arrived before anything says the files were sent;
// it throws where it cannot confirm them.
void Send(const TOptions& Options, TPortAccess& Access, TProgressWriter* Pipe,
          const std::function<void()>& Confirm = {})
{
    TGameDoctor Doctor(nullptr, Access);
    Options.Port.ApplyTo(Doctor);
    Doctor.SetImagesAsIs(Options.ImagesAsIs);
    std::optional<TProgressDisplay> Display;
    if (!Options.Quiet)
        Display.emplace(
            std::cerr, ProgressTerminal(), Options.Files, [&Doctor] { return Doctor.TransferProgress(); },
            std::chrono::steady_clock::now);
    // The window hears from the transfer at least once a period, however slow the device.
    // Where it has gone, the transfer ends at once as on SIGTERM, the port put back, rather
    // than at its next block.
    std::optional<TProgressHeartbeat> Heartbeat;
    if (Pipe)
        Heartbeat.emplace(
            *Pipe, ProgressHeartbeatPeriod, [&Doctor] { return Doctor.BytesMoved(); },
            [](const Exception& Error) {
                Warn(Error.what());
                kill(getpid(), SIGTERM);
            });
    // A transfer that moves no byte for the stall bound is ended, whatever holds it.
    const TStallWatch Watch(Doctor, Options.Files, Pipe);
    // After the watch, since looking at a file can hang as reading it can.
    SayConversions(Options);
    // Taken once the heartbeat runs, which keeps the window hearing while logind answers.
    // A machine without a bus or logind has never kept itself awake: only a bus that
    // failed to is news.
    const TSleepInhibitor Awake;
    if (!Awake.Held() && !Awake.Unavailable())
        Warn("the computer may sleep during the transfer: " + Awake.Failure());
    Doctor.SetOnProgress([&Display, Pipe](TGameDoctorAction Action, const std::string& FileName,
                                          std::uint8_t FileNumber, std::uint8_t Progress) {
        if (Display) Display->Show(Action, FileName, FileNumber, Progress);
        if (Pipe) Pipe->Write({TProgressLine::Event, Action, FileNumber, Progress, {}});
    });
    try {
        Doctor.SendFileList(Options.Files);
    } catch (...) {
        if (Display) Display->Interrupt();
        throw;
    }
    try {
        if (Confirm) Confirm();
    } catch (...) {
        if (Display) Display->Abandon();
        throw;
    }
    if (Display) Display->Finish();
    if (Pipe) Pipe->Write({TProgressLine::Sent, gdaWaiting, 0, 0, {}});
}

// The simulator stands at the chosen port's base, so every access reaches it, unless
// --simulate-at puts it elsewhere. What it receives is compared with the files as it
// arrives, never held whole.
int Simulate(const TOptions& Options, TProgressWriter* Pipe)
{
    TDeviceSimulator Device(Options.SimulatedDevice.value_or(Options.Port.Base));
    DropPrivileges();
    TSimulationReport Report(Options.Files, Options.ImagesAsIs);
    Device.KeepData(false);
    Device.SetDataSink(&Report);
    std::optional<bool> AllMatch;  // once the report is written
    const auto WriteReport = [&] { AllMatch = Report.Write(Device, std::cout); };
    int Status = ExitSuccess;
    try {
        Send(Options, Device, Pipe, [&] {
            WriteReport();
            if (!*AllMatch)
                throw Exception("The simulated Doctor64 did not confirm the transfer: " +
                                Report.FirstFault());
        });
    } catch (const Exception& Error) {
        Status = ReportFailure(Error, Pipe);
    }
    if (!AllMatch) WriteReport();
    return *AllMatch ? Status : ExitFailed;
}

// Every file, and the port's ppdev node, is opened after the session's drop, with the
// rights of the user who ran the program.
int SendToPort(const TOptions& Options, TProgressWriter* Pipe)
{
    TPortSession Session(Options.Port.Base, Options.Access, Warn);
    Session.SwitchMode();
    Send(Options, Session.Port(), Pipe);
    return ExitSuccess;
}

int Check(const TOptions& Options)
{
    return CheckPort(Options.Port.Base, Options.Access, TCheckSystem(), std::cout);
}

int ListPorts()
{
    DropPrivileges();
    std::cout << DescribePorts(ReadPortListing());
    return ExitSuccess;
}

int Run(const TOptions& Options, TProgressWriter* Pipe)
{
    try {
        switch (Options.Mode) {
        case TMode::Help: std::cout << UsageText(); return ExitSuccess;
        case TMode::Version: std::cout << SendProgramName << " " ZORVEK_VERSION "\n"; return ExitSuccess;
        case TMode::ListPorts: return ListPorts();
        case TMode::Check: return Check(Options);
        case TMode::Simulate: return Simulate(Options, Pipe);
        case TMode::Send: return SendToPort(Options, Pipe);
        }
    } catch (const std::exception& Error) {
        return ReportFailure(Error, Pipe);
    }
    return ExitFailed;
}

// The progress pipe is checked first, before any port or file takes a descriptor.
int Run(const TOptions& Options)
{
    std::optional<TProgressWriter> Pipe;
    try {
        if (Options.ProgressFd) Pipe.emplace(*Options.ProgressFd);
    } catch (const Exception& Error) {
        return ReportFailure(Error, nullptr);
    }
    return Run(Options, Pipe ? &*Pipe : nullptr);
}

int Run(int ArgCount, char* Args[])
{
    try {
        return Run(ParseOptions(ArgCount, Args));
    } catch (const EUsage& Error) {
        std::cerr << SendProgramName << ": " << Error.what() << "\nTry '" << SendProgramName
                  << " --help' for more information.\n";
        return ExitStatusFor(Error, TExitContext::Send);
    }
}

}  // namespace
}  // namespace zorvek::cli

int main(int ArgCount, char* Args[])
{
    using namespace zorvek;
    using namespace zorvek::cli;
    try {
        EnsureStandardDescriptors();
    } catch (const std::exception& Error) {
        std::cerr << SendProgramName << ": " << Error.what() << '\n';
        return ExitFailed;
    }
    // Names are quoted for the character set the terminal takes; only that part of the
    // locale, so that figures and messages stay as documented.
    std::setlocale(LC_CTYPE, "");
    HandleEndingSignalsForTerminal();
    const int Status = Run(ArgCount, Args);
    return CloseStandardOutput(SendProgramName) ? Status : ExitFailed;
}
