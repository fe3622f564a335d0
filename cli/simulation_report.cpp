#include "simulation_report.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "channel/quoting.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

// The sender's protocol violations, then what is wrong with the stream as a whole.
bool ReportDeviceFaults(TDeviceSimulator& Device, std::ostream& Out)
{
    bool Clean = true;
    auto Fault = [&](const std::string& What) {
        Out << "device: " << What << '\n';
        Clean = false;
    };
    for (const std::string& Violation : Device.ViolationReport()) Fault("protocol violation: " + Violation);
    if (Device.Transfers().empty()) {
        Fault("nothing received");
        return false;
    }
    const TReceivedTransfer& Transfer = Device.Transfers().back();
    if (Transfer.BadMagic) Fault("the stream did not begin with \"GD6R\"");
    if (Transfer.BytesBeyondStream)
        Fault(std::to_string(Transfer.BytesBeyondStream) + " bytes beyond the announced stream");
    return Clean;
}

}  // namespace

TSimulationReport::TSimulationReport(std::vector<std::string> Files)
    : FFiles(std::move(Files)), FProblems(FFiles.size()), FUnread(FFiles.size()), FCurrent(FFiles.size())
{}

void TSimulationReport::FileStarted(std::size_t Index)
{
    FinishFile();
    FCurrent = Index;
    if (FCurrent >= FFiles.size()) return;
    FProblems[FCurrent].clear();
    FUnread[FCurrent] = false;
    FFile.open(FFiles[FCurrent], std::ios::binary);
    FBlock.resize(TGameDoctor::BlockSize);
    FBlockUsed = FBlockFilled = 0;
    if (!FFile) CannotRead();
}

// The reason is the last system call's, as the stream's own state tells none.
void TSimulationReport::CannotRead()
{
    FProblems[FCurrent] = "cannot read " + QuoteName(FFiles[FCurrent]) + ": " + std::strerror(errno);
    FUnread[FCurrent] = true;
}

void TSimulationReport::FileData(std::uint8_t Byte)
{
    if (FCurrent >= FFiles.size() || !FProblems[FCurrent].empty()) return;
    if (FBlockUsed == FBlockFilled && !Refill()) {
        if (FProblems[FCurrent].empty())
            FProblems[FCurrent] = QuoteName(FFiles[FCurrent]) + " is shorter than what arrived";
        return;
    }
    if (static_cast<std::uint8_t>(FBlock[FBlockUsed++]) != Byte)
        FProblems[FCurrent] = "bytes differ from " + QuoteName(FFiles[FCurrent]);
}

// The next block of the file; false at its end or on a read error.
bool TSimulationReport::Refill()
{
    FFile.read(FBlock.data(), static_cast<std::streamsize>(FBlock.size()));
    FBlockUsed = 0;
    FBlockFilled = static_cast<std::size_t>(FFile.gcount());
    if (FFile.bad()) CannotRead();
    return FBlockFilled > 0 && !FFile.bad();
}

// Every byte that arrived matched: the file must end here too.
void TSimulationReport::FinishFile()
{
    if (!FFile.is_open()) return;
    if (FProblems[FCurrent].empty() && (FBlockUsed < FBlockFilled || Refill()))
        FProblems[FCurrent] = QuoteName(FFiles[FCurrent]) + " is longer than what arrived";
    FFile.close();
    FFile.clear();
}

bool TSimulationReport::Write(TDeviceSimulator& Device, std::ostream& Out)
{
    bool AllMatch = ReportDeviceFaults(Device, Out);  // lets the device take its last byte first
    if (Device.Transfers().empty()) return false;
    FinishFile();
    const auto& Received = Device.Transfers().back().Files;
    for (std::size_t Index = 0; Index < FFiles.size(); ++Index) {
        if (Index >= Received.size()) {
            Out << '[' << QuoteName(TGameDoctor::MakeDeviceName(FFiles[Index])) << "] not received\n";
            AllMatch = false;
            continue;
        }
        const TReceivedFile& File = Received[Index];
        std::string Problem = FProblems[Index];
        const char* Verdict = FUnread[Index] ? "not compared (" : "MISMATCH (";
        if (File.ReceivedBytes != File.AnnouncedLength) {
            Problem = "received " + std::to_string(File.ReceivedBytes) + " of " +
                      std::to_string(File.AnnouncedLength) + " bytes";
            Verdict = "MISMATCH (";
        }
        Out << '[' << QuoteName(File.DeviceName) << "] " << File.AnnouncedLength
            << " bytes: " << (Problem.empty() ? "match" : Verdict + Problem + ")") << '\n';
        AllMatch = Problem.empty() && AllMatch;
    }
    return AllMatch;
}

}  // namespace zorvek::cli
