// zorvek-send: sends files to a Doctor64 from the command line, or to the simulator.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include "device/device_simulator.h"
#include "options.h"
#include "port/port_open.h"
#include "port/privileges.h"
#include "port/standard_descriptors.h"
#include "port_list.h"
#include "port_permission.h"
#include "progress_display.h"
#include "simulation_report.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

constexpr int ExitSent = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The window shows an open failure's message alone; here its reason follows.
int ReportFailure(const std::exception& Error)
{
    const auto* OpenError = dynamic_cast<const EFOpenError*>(&Error);
    std::cerr << "zorvek-send: " << Error.what() << (OpenError ? ": " + OpenError->Reason() : "") << '\n';
    return ExitFailed;
}

std::uint64_t FileSize(const std::string& Path)
{
    std::error_code Error;
    const auto Size = std::filesystem::file_size(Path, Error);
    return Error ? 0 : Size;
}

void Send(const TOptions& Options, TPortAccess& Access)
{
    TGameDoctor Doctor(nullptr, Access);
    Options.Port.ApplyTo(Doctor);
    std::optional<TProgressDisplay> Display;
    if (!Options.Quiet) {
        Display.emplace(std::cerr, isatty(STDERR_FILENO) == 1, Options.Files, FileSize,
                        std::chrono::steady_clock::now);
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

// The simulator stands at the chosen port's base, so every access reaches it.
int Simulate(const TOptions& Options)
{
    TDeviceSimulator Device(Options.Port.Base);
    DropPrivileges();
    int Status = ExitSent;
    try {
        Send(Options, Device);
    } catch (const Exception& Error) {
        Status = ReportFailure(Error);
    }
    return ReportSimulation(Device, Options.Files, std::cout) ? Status : ExitFailed;
}

// Port access is opened while the capability is held, for the chosen port only; every
// file is opened after the drop, with the rights of the user who ran the program.
int SendToPort(const TOptions& Options)
{
    CheckPortAllowed(Options.Port.Base, getuid(), ListParallelPorts());
    const std::uint16_t Bases[] = {Options.Port.Base};
    const auto Port = OpenPortAccess(Bases, Options.Access);
    DropPrivileges();
    Send(Options, *Port);
    return ExitSent;
}

int ListPorts()
{
    DropPrivileges();
    std::cout << DescribePorts(ListParallelPorts());
    return ExitSent;
}

int Run(int ArgCount, char* Args[])
{
    try {
        EnsureStandardDescriptors();
        const TOptions Options = ParseOptions(ArgCount, Args);
        switch (Options.Mode) {
        case TMode::Help: std::cout << UsageText(); return ExitSent;
        case TMode::Version: std::cout << "zorvek-send " ZORVEK_VERSION "\n"; return ExitSent;
        case TMode::ListPorts: return ListPorts();
        case TMode::Simulate: return Simulate(Options);
        case TMode::Send: return SendToPort(Options);
        }
    } catch (const EUsage& Error) {
        std::cerr << "zorvek-send: " << Error.what()
                  << "\nTry 'zorvek-send --help' for more information.\n";
        return ExitUsage;
    } catch (const std::exception& Error) {
        return ReportFailure(Error);
    }
    return ExitFailed;
}

}  // namespace
}  // namespace zorvek::cli

int main(int ArgCount, char* Args[])
{
    return zorvek::cli::Run(ArgCount, Args);
}
