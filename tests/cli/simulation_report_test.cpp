/*
 * Checks the text and the verdict of a simulation report by sending through TGameDoctor to a
 * TDeviceSimulator whose data sink is that report. TSentFiles puts two files on disk and wires the
 * device to the report when it is built. Tests then send either the files themselves with Send or
 * a hand-made stream with SendWithSecondAs, and Written gives the outcome. The image test does its
 * own wiring, as it needs one file and varies the order the report expects.
 */
#include "cli/simulation_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zorvek::testing::Pattern;
using zorvek::testing::TScratchFolder;

// Two files sent to a simulated device, compared with what it received as it arrived.
struct TSentFiles {
    TScratchFolder Folder;
    // The paths need Folder and Report needs the paths, so the order of these members matters.
    // SendWithSecondAs makes the same 40000 bytes again from memory: change the pattern here alone
    // and the first file no longer matches there.
    std::string First = Folder.Write("first.v64", Pattern(40000));
    std::string Second = Folder.Write("second.bin", Pattern(70000, 2));
    TDeviceSimulator Device;
    TSimulationReport Report{{First, Second}, false};

    TSentFiles()
    {
        Device.KeepData(false);
        // Connected before anything is sent, since the report compares the bytes as they arrive.
        // The device is given this object's own Report by address.
        Device.SetDataSink(&Report);
    }

    // A device that stops answering ends the transfer early.
    void Send()
    {
        TGameDoctor Doctor(nullptr, Device);
        try {
            // Only a timeout is swallowed; another exception escapes and fails the test.
            Doctor.SendFileList({First, Second});
        } catch (const EPortTimeout&) {
        }
    }

    // The stream of a sender that sends these bytes for the second file.
    void SendWithSecondAs(const std::vector<std::uint8_t>& Bytes)
    {
        TGameDoctor Doctor(nullptr, Device);
        Doctor.SyncDevice();
        // Five bytes, the last of them 2, as two file records follow.
        Doctor.SendText("GD6R\x02");
        Doctor.SendFileRecord(40000, "FIRST   V64");
        Doctor.SendBuffer(Pattern(40000));
        // The record announces the size of Bytes, not that of the file on disk. With 69999 bytes
        // the stream is complete in itself, and only the comparison with the 70000-byte file can
        // find the difference.
        Doctor.SendFileRecord(static_cast<std::int32_t>(Bytes.size()), "SECOND  BIN");
        Doctor.SendBuffer(Bytes);
    }

    std::pair<bool, std::string> Written()
    {
        std::ostringstream Out;
        const bool AllMatch = Report.Write(Device, Out);
        return {AllMatch, Out.str()};
    }
};

TEST(SimulationReport, MatchesFilesThatArrivedIntact)
{
    TSentFiles Files;
    Files.Send();
    const auto [AllMatch, Text] = Files.Written();
    EXPECT_TRUE(AllMatch);
    EXPECT_EQ(Text, "[FIRST   V64] 40000 bytes: match\n[SECOND  BIN] 70000 bytes: match\n");
}

TEST(SimulationReport, FindsEveryDifferenceFromTheFileOnDisk)
{
    auto LastByteChanged = Pattern(70000, 2);
    // Flipping one bit guarantees a different byte while the length stays at 70000.
    LastByteChanged.back() ^= 1;
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Sent;
        std::string Expected;
        bool RemoveFile = false;
    };
    const std::vector<TCase> Cases = {
        {"last byte changed", LastByteChanged, "[SECOND  BIN] 70000 bytes: MISMATCH (bytes differ from "},
        {"file longer", Pattern(69999, 2), "is longer than what arrived"},
        {"file shorter", Pattern(70001, 2), "is shorter than what arrived"},
        {"file gone", Pattern(70000, 2), "[SECOND  BIN] 70000 bytes: not compared (cannot read ", true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSentFiles Files;
        // Removed once the report exists but before its bytes arrive. The stream comes from
        // memory, so only the report misses the file.
        if (Case.RemoveFile) fs::remove(Files.Second);
        Files.SendWithSecondAs(Case.Sent);
        const auto [AllMatch, Text] = Files.Written();
        EXPECT_FALSE(AllMatch);
        EXPECT_THAT(Text, HasSubstr("[FIRST   V64] 40000 bytes: match\n"));
        EXPECT_THAT(Text, HasSubstr(Case.Expected));
        EXPECT_THAT(Files.Report.FirstFault(), ::testing::StartsWith("[SECOND  BIN] "));
    }
}

TEST(SimulationReport, ShowsTheSendersProtocolViolations)
{
    TSentFiles Files;
    Files.Send();
    // Done after a complete transfer, so both files still match and the violation alone makes the
    // verdict false.
    Files.Device.ReadByte(0x379);  // the status register, which the link never touches
    const auto [AllMatch, Text] = Files.Written();
    EXPECT_FALSE(AllMatch);
    EXPECT_THAT(Text, HasSubstr("device: protocol violation: access other than a write of data or a read "
                                "or write of control (once, at access "));
    EXPECT_THAT(Text, HasSubstr(": read 0x379 = 0xFF)\n[FIRST   V64] 40000 bytes: match\n"));
}

TEST(SimulationReport, ReportsFilesCutShortOrMissing)
{
    TSentFiles Files;
    // A record is 15 bytes: a 4-byte size and an 11-character name. The device thus stops after
    // 1020 bytes, inside the first file's 40000, and the second record never reaches it.
    Files.Device.StopAnsweringAfter(5 + 15 + 1000);  // header, first record, 1000 data bytes
    Files.Send();
    const auto [AllMatch, Text] = Files.Written();
    EXPECT_FALSE(AllMatch);
    EXPECT_THAT(Text, HasSubstr("[FIRST   V64] 40000 bytes: MISMATCH (received "));
    EXPECT_THAT(Text, HasSubstr(" of 40000 bytes)"));
    EXPECT_THAT(Text, HasSubstr("[SECOND  BIN] not received\n"));
}

// An N64 image is compared with what the sender should have made of it: in the device's
// order, or as the file holds it when sent as it is; the report names the order that
// arrived.
TEST(SimulationReport, ComparesAnImageInTheOrderItShouldArriveIn)
{
    using zorvek::testing::Image;
    using zorvek::testing::Z64Head;
    struct TCase {
        const char* Name;
        bool AsIs;      // the report's and the sender's
        bool SentAsIs;  // the sender's alone
        const char* Ending;
    };
    // In the last case the report expects .v64 order but .z64 arrives, so its ending starts with
    // the parenthesis that closes the mismatch details.
    for (const TCase& Case : {TCase{"converted", false, false, "match, an N64 image in .v64 order\n"},
                              TCase{"as it is", true, true, "match, an N64 image in .z64 order\n"},
                              TCase{"unconverted", false, true, "), an N64 image in .z64 order\n"}}) {
        SCOPED_TRACE(Case.Name);
        TScratchFolder Folder;
        const std::string Path = Folder.Write("rom.z64", Image(40000, Z64Head));
        TDeviceSimulator Device;
        TSimulationReport Report({Path}, Case.AsIs);
        Device.KeepData(false);
        Device.SetDataSink(&Report);
        TGameDoctor Doctor(nullptr, Device);
        Doctor.SetImagesAsIs(Case.SentAsIs);
        Doctor.SendFile(Path);
        std::ostringstream Out;
        // The verdict is true just when report and sender agree on the order: false and false, or
        // true and true.
        EXPECT_EQ(Report.Write(Device, Out), Case.AsIs == Case.SentAsIs);
        EXPECT_THAT(Out.str(), AllOf(StartsWith("[ROM     Z64] 40000 bytes: "), EndsWith(Case.Ending)));
    }
}

TEST(SimulationReport, ReportsThatNothingArrived)
{
    TSentFiles Files;
    const auto [AllMatch, Text] = Files.Written();
    EXPECT_FALSE(AllMatch);
    EXPECT_EQ(Text, "device: nothing received\n");
    // The same text as the report's line, without its newline. As in the test of differences, it
    // is asked for after Written.
    EXPECT_EQ(Files.Report.FirstFault(), "device: nothing received");
}

}  // namespace
}  // namespace zorvek::cli
