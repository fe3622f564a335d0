// zorvek-send: sends files to a Doctor64 from the command line, or to the simulator.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include "device/device_simulator.h"
#include "options.h"
#include "port/dev_port.h"
#include "port/privileges.h"
#include "port_list.h"
#include "progress_display.h"
#include "simulation_report.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

constexpr int ExitSent = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

int ReportFailure(const std::string& Message)
{
    std::cerr << "zorvek-send: " << Message << '\n';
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
        Status = ReportFailure(Error.what());
    }
    return Report.Write(Device, std::cout) ? Status : ExitFailed;
}

// /dev/port is opened while the capability is held; every file is opened after the drop,
// with the rights of the user who ran the program.
int SendToPort(const TOptions& Options)
{
    TDevPort Port;
    DropPrivileges();
    Send(Options, Port);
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
        return ReportFailure(Error.what());
    }
    return ExitFailed;
}

}  // namespace
}  // namespace zorvek::cli

int main(int ArgCount, char* Args[])
{
    return zorvek::cli::Run(ArgCount, Args);
}
