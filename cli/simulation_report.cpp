#include "simulation_report.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

#include "channel/quoting.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

// The sender's protocol violations, then what is wrong with the stream as a whole, each
// told to Fault as a line.
void ReportDeviceFaults(TDeviceSimulator& Device, const std::function<void(const std::string&)>& Fault)
{
    for (const std::string& Violation : Device.ViolationReport())
        Fault("device: protocol violation: " + Violation);
    if (Device.Transfers().empty()) return Fault("device: nothing received");
    const TReceivedTransfer& Transfer = Device.Transfers().back();
    if (Transfer.BadMagic) Fault("device: the stream did not begin with \"GD6R\"");
    if (Transfer.BytesBeyondStream)
        Fault("device: " + std::to_string(Transfer.BytesBeyondStream) + " bytes beyond the announced stream");
}

// What the device received, where it is an N64 image: the order it arrived in.
std::string DescribeOrder(TImageOrder Order)
{
    if (Order == TImageOrder::NotAnImage) return {};
    return ", an N64 image in " + std::string(ImageOrderName(Order)) + " order";
}

}  // namespace

TSimulationReport::TSimulationReport(std::vector<std::string> Files, bool ImagesAsIs)
    : FFiles(std::move(Files)),
      FProblems(FFiles.size()),
      FHeads(FFiles.size()),
      FUnread(FFiles.size()),
      FImagesAsIs(ImagesAsIs),
      FCurrent(FFiles.size())
{}

void TSimulationReport::FileStarted(std::size_t Index)
{
    FinishFile();
    FCurrent = Index;
    if (FCurrent >= FFiles.size()) return;
    FProblems[FCurrent].clear();
    FHeads[FCurrent].clear();
    FOrder = TImageOrder::NotAnImage;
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
    if (FCurrent >= FFiles.size()) return;
    if (FHeads[FCurrent].size() < ImageGroupSize) FHeads[FCurrent].push_back(Byte);
    if (!FProblems[FCurrent].empty()) return;
    if (FBlockUsed == FBlockFilled && !Refill()) {
        if (FProblems[FCurrent].empty())
            FProblems[FCurrent] = QuoteName(FFiles[FCurrent]) + " is shorter than what arrived";
        return;
    }
    if (static_cast<std::uint8_t>(FBlock[FBlockUsed++]) != Byte)
        FProblems[FCurrent] = "bytes differ from " + QuoteName(FFiles[FCurrent]);
}

// The next block of the file, in the order the sender puts it in; false at its end or
// on a read error. Blocks are whole groups of an image but the last.
bool TSimulationReport::Refill()
{
    const bool First = FFile.tellg() == 0;
    FFile.read(FBlock.data(), static_cast<std::streamsize>(FBlock.size()));
    FBlockUsed = 0;
    FBlockFilled = static_cast<std::size_t>(FFile.gcount());
    const auto Bytes = std::span(reinterpret_cast<std::uint8_t*>(FBlock.data()), FBlockFilled);
    if (First && !FImagesAsIs) FOrder = RecogniseImageOrder(Bytes);
    PutInDeviceOrder(FOrder, Bytes);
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
    FFirstFault.clear();
    const auto Fault = [&](const std::string& Line) {
        Out << Line << '\n';
        if (FFirstFault.empty()) FFirstFault = Line;
    };
    ReportDeviceFaults(Device, Fault);  // lets the device take its last byte first
    if (Device.Transfers().empty()) return false;
    FinishFile();
    const auto& Received = Device.Transfers().back().Files;
    for (std::size_t Index = 0; Index < FFiles.size(); ++Index) {
        if (Index >= Received.size()) {
            Fault('[' + QuoteName(TGameDoctor::MakeDeviceName(FFiles[Index])) + "] not received");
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
        const std::string Line =
            '[' + QuoteName(File.DeviceName) + "] " + std::to_string(File.AnnouncedLength) + " bytes: ";
        const std::string Order = DescribeOrder(RecogniseImageOrder(FHeads[Index]));
        if (Problem.empty())
            Out << Line << "match" << Order << '\n';
        else
            Fault(Line + Verdict + Problem + ")" + Order);
    }
    return FFirstFault.empty();
}

}  // namespace zorvek::cli
