#include "simulation_report.h"

#include <array>
#include <cstring>
#include <fstream>

#include "quoting.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

// Why the received file differs from the one on disk, or "" if it does not.
std::string CompareWithFile(const TReceivedFile& Received, const std::string& Path)
{
    if (Received.ReceivedBytes != Received.AnnouncedLength || Received.Data.size() != Received.ReceivedBytes)
        return "received " + std::to_string(Received.ReceivedBytes) + " of " +
               std::to_string(Received.AnnouncedLength) + " bytes";
    std::ifstream File(Path, std::ios::binary);
    if (!File) return "cannot read " + Path + " to compare";
    std::array<char, TGameDoctor::BlockSize> Block;
    std::size_t Offset = 0;
    while (File.read(Block.data(), Block.size()) || File.gcount() > 0) {
        const auto Count = static_cast<std::size_t>(File.gcount());
        if (Offset + Count > Received.Data.size()) return Path + " is longer than what arrived";
        if (std::memcmp(Block.data(), Received.Data.data() + Offset, Count) != 0)
            return "bytes differ from " + Path;
        Offset += Count;
    }
    if (File.bad()) return "cannot read " + Path + " to compare";
    if (Offset != Received.Data.size()) return Path + " is shorter than what arrived";
    return "";
}

bool ReportFile(const TReceivedFile& Received, const std::string& Path, std::ostream& Out)
{
    const std::string Problem = CompareWithFile(Received, Path);
    Out << '[' << QuoteName(Received.DeviceName) << "] " << Received.AnnouncedLength << " bytes: "
        << (Problem.empty() ? "match" : "MISMATCH (" + QuoteNamesIn(Problem, {Path}) + ")") << '\n';
    return Problem.empty();
}

bool ReportStreamFaults(const TDeviceSimulator& Device, const TReceivedTransfer& Transfer,
                        std::ostream& Out)
{
    bool Clean = true;
    auto Fault = [&](const std::string& What) {
        Out << "device: " << What << '\n';
        Clean = false;
    };
    if (Transfer.BadMagic) Fault("the stream did not begin with \"GD6R\"");
    if (Transfer.BytesBeyondStream)
        Fault(std::to_string(Transfer.BytesBeyondStream) + " bytes beyond the announced stream");
    if (Device.StrobeBeforeAnswer())
        Fault(std::to_string(Device.StrobeBeforeAnswer()) + " strobe changes before an answer");
    return Clean;
}

}  // namespace

bool ReportSimulation(const TDeviceSimulator& Device, const std::vector<std::string>& Files,
                      std::ostream& Out)
{
    if (Device.Transfers().empty()) {
        Out << "device: nothing received\n";
        return false;
    }
    const TReceivedTransfer& Transfer = Device.Transfers().back();
    bool AllMatch = ReportStreamFaults(Device, Transfer, Out);
    for (std::size_t Index = 0; Index < Files.size(); ++Index) {
        if (Index < Transfer.Files.size()) {
            AllMatch = ReportFile(Transfer.Files[Index], Files[Index], Out) && AllMatch;
        } else {
            Out << '[' << QuoteName(TGameDoctor::MakeDeviceName(Files[Index])) << "] not received\n";
            AllMatch = false;
        }
    }
    return AllMatch;
}

}  // namespace zorvek::cli
