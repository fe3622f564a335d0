// zorvek-send: sends files to a Doctor64 from the command line, or to the simulator.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "device/device_simulator.h"
#include "options.h"
#include "port/port_claim.h"
#include "port/port_mode.h"
#include "port/port_open.h"
#include "port/privileges.h"
#include "port/standard_descriptors.h"
#include "port_check.h"
#include "port_list.h"
#include "port_permission.h"
#include "progress_display.h"
#include "quoting.h"
#include "simulation_report.h"
#include "terminal.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

constexpr int ExitSent = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

void Warn(const std::string& Message)
{
    std::cerr << "zorvek-send: " << Message << '\n';
}

// The component's messages hold the file names as given: they are shown quoted where
// they must be. The window shows an open failure's message alone; here its reason follows.
int ReportFailure(const std::exception& Error, const TOptions& Options)
{
    const auto* OpenError = dynamic_cast<const EFOpenError*>(&Error);
    const std::string Message = std::string(Error.what()) + (OpenError ? ": " + OpenError->Reason() : "");
    Warn(QuoteNamesIn(Message, Options.Files));
    return ExitFailed;
}

// Where progress is redrawn in place, SIGINT and SIGTERM first end its open line.
std::optional<TTerminalLine> ProgressTerminal()
{
    if (!CanRedraw(STDERR_FILENO, std::getenv("TERM"))) return std::nullopt;
    HandleTerminalSignals();
    return TTerminalLine{[] { return TerminalColumns(STDERR_FILENO); }, MarkLineOpen};
}

void Send(const TOptions& Options, TPortAccess& Access)
{
    TGameDoctor Doctor(nullptr, Access);
    Options.Port.ApplyTo(Doctor);
    std::optional<TProgressDisplay> Display;
    if (!Options.Quiet) {
        Display.emplace(std::cerr, ProgressTerminal(), Options.Files,
                        [&Doctor] { return Doctor.TransferProgress(); }, std::chrono::steady_clock::now);
        Doctor.SetOnProgress([&Display](TGameDoctorAction Action, const std::string& FileName,
                                        std::uint8_t FileNumber, std::uint8_t Progress) {
            Display->Show(Action, FileName, FileNumber, Progress);
        });
    }
    try {
        Doctor.SendFileList(Options.Files);
    } catch (...) {
        if (Display) Display->Interrupt();
        throw;
    }
    if (Display) Display->Finish();
}

// The simulator stands at the chosen port's base, so every access reaches it. What it
// receives is compared with the files as it arrives, never held whole.
int Simulate(const TOptions& Options)
{
    TDeviceSimulator Device(Options.Port.Base);
    DropPrivileges();
    TSimulationReport Report(Options.Files);
    Device.KeepData(false);
    Device.SetDataSink(&Report);
    int Status = ExitSent;
    try {
        Send(Options, Device);
    } catch (const Exception& Error) {
        Status = ReportFailure(Error, Options);
    }
    return Report.Write(Device, std::cout) ? Status : ExitFailed;
}

// Port access is opened while the capability is held, for the chosen port and its ECR
// only; every file, and the port's ppdev node, is opened after the drop, with the rights
// of the user who ran the program. The port's mode is switched once it is held, and put
// back before it is let go.
int SendToPort(const TOptions& Options)
{
    const auto KnownPorts = ListParallelPorts();
    CheckPortAllowed(Options.Port.Base, getuid(), KnownPorts);
    const std::uint16_t Bases[] = {Options.Port.Base};
    const auto Ecr = EcrAddress(Options.Port.Base, KnownPorts);
    const auto Port = OpenPortAccess(Bases, Options.Access, LinuxPortSystem(),
                                     Ecr ? std::span(&*Ecr, 1) : std::span<const std::uint16_t>());
    DropPrivileges();
    HandleEndingSignals();
    TPortClaimer Claimer(Warn);
    const TPortClaim Claim = Claimer.Claim(Options.Port.Base);
    const TPortModeSwitch Mode(*Port, Ecr);
    Send(Options, *Port);
    return ExitSent;
}

// Ending signals put back a port mode that the check's sync switched.
int Check(const TOptions& Options)
{
    HandleEndingSignals();
    return CheckPort(Options.Port.Base, Options.Access, TCheckSystem(), std::cout);
}

int ListPorts()
{
    DropPrivileges();
    std::cout << DescribePorts(ReadPortListing());
    return ExitSent;
}

int Run(const TOptions& Options)
{
    try {
        switch (Options.Mode) {
        case TMode::Help: std::cout << UsageText(); return ExitSent;
        case TMode::Version: std::cout << "zorvek-send " ZORVEK_VERSION "\n"; return ExitSent;
        case TMode::ListPorts: return ListPorts();
        case TMode::Check: return Check(Options);
        case TMode::Simulate: return Simulate(Options);
        case TMode::Send: return SendToPort(Options);
        }
    } catch (const std::exception& Error) {
        return ReportFailure(Error, Options);
    }
    return ExitFailed;
}

int Run(int ArgCount, char* Args[])
{
    try {
        return Run(ParseOptions(ArgCount, Args));
    } catch (const EUsage& Error) {
        std::cerr << "zorvek-send: " << Error.what()
                  << "\nTry 'zorvek-send --help' for more information.\n";
        return ExitUsage;
    }
}

// Output that could not be written fails the run, as in coreutils. The error may show
// only when the buffer is flushed, or when the file is closed.
bool CloseStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && close(STDOUT_FILENO) == 0) return true;
    std::cerr << "zorvek-send: write error" << (errno != 0 ? std::string(": ") + std::strerror(errno) : "")
              << '\n';
    return false;
}

}  // namespace
}  // namespace zorvek::cli

int main(int ArgCount, char* Args[])
{
    using namespace zorvek::cli;
    try {
        zorvek::EnsureStandardDescriptors();
    } catch (const std::exception& Error) {
        std::cerr << "zorvek-send: " << Error.what() << '\n';
        return ExitFailed;
    }
    const int Status = Run(ArgCount, Args);
    return CloseStandardOutput() ? Status : ExitFailed;
}
