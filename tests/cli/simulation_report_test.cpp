#include "cli/simulation_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/test_support.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zorvek::testing::Pattern;
using zorvek::testing::TScratchFolder;

// Two files sent to a simulated device, then compared with what it received.
struct TSentFiles {
    TScratchFolder Folder;
    std::string First = Folder.Write("first.v64", Pattern(40000));
    std::string Second = Folder.Write("second.bin", Pattern(70000, 2));
    TDeviceSimulator Device;

    // A device that stops answering ends the transfer early.
    void Send()
    {
        TGameDoctor Doctor(nullptr, Device);
        try {
            Doctor.SendFileList({First, Second});
        } catch (const EPortTimeout&) {
        }
    }

    std::pair<bool, std::string> Report() const
    {
        std::ostringstream Out;
        const bool AllMatch = ReportSimulation(Device, {First, Second}, Out);
        return {AllMatch, Out.str()};
    }
};

TEST(SimulationReport, MatchesFilesThatArrivedIntact)
{
    TSentFiles Files;
    Files.Send();
    const auto [AllMatch, Text] = Files.Report();
    EXPECT_TRUE(AllMatch);
    EXPECT_EQ(Text, "[FIRST   V64] 40000 bytes: match\n[SECOND  BIN] 70000 bytes: match\n");
}

TEST(SimulationReport, FindsEveryDifferenceFromTheFileOnDisk)
{
    struct TCase {
        const char* Name;
        std::function<void(const std::string& Path)> ChangeAfterSending;
        std::string Expected;
    };
    const std::vector<TCase> Cases = {
        {"last byte changed",
         [](const std::string& Path) {
             std::fstream File(Path, std::ios::binary | std::ios::in | std::ios::out);
             File.seekp(69999);
             File.put(static_cast<char>(Pattern(70000, 2).back() ^ 1));
         },
         "[SECOND  BIN] 70000 bytes: MISMATCH (bytes differ from "},
        {"file grown", [](const std::string& Path) { std::ofstream(Path, std::ios::app) << 'x'; },
         "is longer than what arrived"},
        {"file shortened", [](const std::string& Path) { fs::resize_file(Path, 65536); },
         "is shorter than what arrived"},
        {"file gone", [](const std::string& Path) { fs::remove(Path); }, "cannot read "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSentFiles Files;
        Files.Send();
        Case.ChangeAfterSending(Files.Second);
        const auto [AllMatch, Text] = Files.Report();
        EXPECT_FALSE(AllMatch);
        EXPECT_THAT(Text, HasSubstr("[FIRST   V64] 40000 bytes: match\n"));
        EXPECT_THAT(Text, HasSubstr(Case.Expected));
    }
}

TEST(SimulationReport, ReportsFilesCutShortOrMissing)
{
    TSentFiles Files;
    Files.Device.StopAnsweringAfter(5 + 15 + 1000);  // header, first record, 1000 data bytes
    Files.Send();
    const auto [AllMatch, Text] = Files.Report();
    EXPECT_FALSE(AllMatch);
    EXPECT_THAT(Text, HasSubstr("[FIRST   V64] 40000 bytes: MISMATCH (received "));
    EXPECT_THAT(Text, HasSubstr(" of 40000 bytes)"));
    EXPECT_THAT(Text, HasSubstr("[SECOND  BIN] not received\n"));
}

TEST(SimulationReport, ReportsThatNothingArrived)
{
    const TSentFiles Files;
    const auto [AllMatch, Text] = Files.Report();
    EXPECT_FALSE(AllMatch);
    EXPECT_EQ(Text, "device: nothing received\n");
}

}  // namespace
}  // namespace zorvek::cli
