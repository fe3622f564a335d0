#include "cli/progress_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace zorvek::cli {
namespace {

using namespace std::chrono_literals;

// One step of a transfer as the display sees it, at a time after the start. The
// component's figures follow from it: a block event carries the bytes of the file sent
// so far; a failure, how many files the component had sent whole.
struct TStep {
    enum TKind { Event, Finish, Interrupt } Kind;
    std::chrono::seconds At;
    TGameDoctorAction Action = gdaWaiting;
    std::uint8_t FileNumber = 1;
    std::int64_t Sent = 0;
    std::size_t FilesSent = 0;
};

TStep Waiting(std::chrono::seconds At)
{
    return {TStep::Event, At, gdaWaiting};
}
TStep Connected(std::chrono::seconds At)
{
    return {TStep::Event, At, gdaConnected};
}
TStep Sending(std::chrono::seconds At, std::uint8_t FileNumber, std::int64_t Sent)
{
    return {TStep::Event, At, gdaSending, FileNumber, Sent};
}
TStep Finished(std::chrono::seconds At)
{
    return {TStep::Finish, At};
}
TStep Interrupted(std::chrono::seconds At, std::size_t FilesSent)
{
    return {TStep::Interrupt, At, gdaWaiting, 1, 0, FilesSent};
}

// The lengths the component announced, whatever the paths hold now.
const std::map<std::string, std::int64_t> Lengths = {{"game.v64", 40000},
                                                     {"big.v64", 100000},
                                                     {"empty.bin", 0},
                                                     {"dir/b.v64", 70000},
                                                     {"dir/a\nb\x1b[2J.v64", 40000},
                                                     {"dir/LONGFILENAME.V64", std::int64_t{2047} << 20}};

struct TCase {
    const char* Name;
    bool Terminal;
    std::vector<std::string> Files;
    std::vector<TStep> Steps;
    std::string Expected;
};

// Plays steps on a display, as the component would; Columns is the terminal's width
// (0: not a terminal).
class TPlayer {
public:
    TPlayer(std::vector<std::string> Files, std::size_t Columns) : FFiles(std::move(Files)), FColumns(Columns)
    {
        std::optional<TTerminalLine> Terminal;
        if (Columns > 0)
            Terminal = TTerminalLine{[this] { return FColumns; }, [this](bool Open) { FMarkedOpen = Open; }};
        FDisplay.emplace(
            FOut, Terminal, FFiles, [this] { return FFigures; }, [this] { return FNow; });
    }

    void Play(const TStep& Step)
    {
        FNow = std::chrono::steady_clock::time_point{} + Step.At;
        switch (Step.Kind) {
        case TStep::Event:
            if (Step.Action == gdaSending) {
                const std::int64_t Length = Lengths.at(FFiles.at(Step.FileNumber - 1));
                FFigures = {static_cast<std::size_t>(Step.FileNumber - 1), Length, Step.Sent};
            }
            FDisplay->Show(Step.Action, FFiles.front(), Step.FileNumber, Progress());
            break;
        case TStep::Finish:
            FFigures.FilesSent = FFiles.size();
            FDisplay->Finish();
            break;
        case TStep::Interrupt:
            FFigures.FilesSent = Step.FilesSent;
            FDisplay->Interrupt();
            break;
        }
    }

    std::string Out() const { return FOut.str(); }
    bool MarkedOpen() const { return FMarkedOpen; }
    void Resize(std::size_t Columns) { FColumns = Columns; }

private:
    std::uint8_t Progress() const
    {
        if (FFigures.FileLength == 0) return 0;
        return static_cast<std::uint8_t>(FFigures.FileSent * 100 / FFigures.FileLength);
    }

    std::vector<std::string> FFiles;
    std::size_t FColumns;
    std::ostringstream FOut;
    TGameDoctor::TTransferProgress FFigures;
    std::chrono::steady_clock::time_point FNow{};
    bool FMarkedOpen = false;
    std::optional<TProgressDisplay> FDisplay;
};

std::string Play(const TCase& Case)
{
    TPlayer Player(Case.Files, Case.Terminal ? 80 : 0);
    for (const TStep& Step : Case.Steps) Player.Play(Step);
    return Player.Out();
}

const std::string Waits = "\rwaiting for the device\u2026\x1b[K";
const std::string Connects = "\rconnected\x1b[K\n";

TEST(ProgressDisplay, ShowsTransfers)
{
    const std::vector<TCase> Cases = {
        {"plain: one line per state and per file once it is done",
         false,
         {"game.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 1, 32768), Sending(3s, 1, 40000), Finished(3s)},
         "waiting for the device\u2026\nconnected\n"
         "GAME    V64 game.v64: 40000 bytes sent in 0:02, 19.5 KiB/s\n"},
        {"terminal: the file's line redrawn in place, and once done how long it took",
         true,
         {"game.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 1, 32768), Sending(3s, 1, 40000), Finished(4s)},
         Waits + Connects +
             "\rGAME    V64 [========  ]  81%  32.0 KiB  32.0 KiB/s  0:00 left\x1b[K"
             "\rGAME    V64 [==========] 100%  39.1 KiB  19.5 KiB/s  0:00 left\x1b[K"
             "\rGAME    V64 [==========] 100%  39.1 KiB  19.5 KiB/s  done in 0:02\x1b[K\n"},
        {"terminal: time left from the rate so far",
         true,
         {"big.v64"},
         {Connected(0s), Sending(1s, 1, 32768), Interrupted(1s, 0)},
         Connects + "\rBIG     V64 [===       ]  32%  32.0 KiB  32.0 KiB/s  0:02 left\x1b[K\n"},
        {"terminal: no rate before any time has passed",
         true,
         {"big.v64"},
         {Connected(0s), Sending(0s, 1, 32768)},
         Connects + "\rBIG     V64 [===       ]  32%  32.0 KiB  --/s  --:-- left\x1b[K"},
        {"plain: an empty file, which raises no event, is done when the next one starts",
         false,
         {"empty.bin", "dir/b.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 2, 32768), Sending(3s, 2, 65536), Sending(4s, 2, 70000),
          Finished(4s)},
         "waiting for the device\u2026\nconnected\n"
         "1/2 EMPTY   BIN empty.bin: 0 bytes sent in 0:01, --/s\n"
         "2/2 B       V64 dir/b.v64: 70000 bytes sent in 0:03, 22.8 KiB/s\n"},
        {"plain: an empty last file is done when the transfer finishes",
         false,
         {"game.v64", "empty.bin"},
         {Connected(0s), Sending(1s, 1, 32768), Sending(2s, 1, 40000), Finished(5s)},
         "connected\n"
         "1/2 GAME    V64 game.v64: 40000 bytes sent in 0:02, 19.5 KiB/s\n"
         "2/2 EMPTY   BIN empty.bin: 0 bytes sent in 0:03, --/s\n"},
        {"terminal: a failure while waiting ends the open line",
         true,
         {"game.v64"},
         {Waiting(0s), Interrupted(3s, 0)},
         Waits + "\n"},
        {"plain: a failure mid-file reports no file as sent",
         false,
         {"big.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 1, 32768), Interrupted(3s, 0)},
         "waiting for the device\u2026\nconnected\n"},
        {"plain: a file that fails its last check, after its 100%, is not reported as sent",
         false,
         {"game.v64"},
         {Connected(0s), Sending(1s, 1, 32768), Sending(2s, 1, 40000), Interrupted(3s, 0)},
         "connected\n"},
        {"terminal: a file the component counts as sent before a failure is done",
         true,
         {"game.v64", "big.v64"},
         {Connected(0s), Sending(1s, 1, 32768), Sending(2s, 1, 40000), Interrupted(3s, 1)},
         Connects + "\r1/2 GAME    V64 [========  ]  81%  32.0 KiB  32.0 KiB/s  0:00 left\x1b[K"
                    "\r1/2 GAME    V64 [==========] 100%  39.1 KiB  19.5 KiB/s  0:00 left\x1b[K"
                    "\r1/2 GAME    V64 [==========] 100%  39.1 KiB  19.5 KiB/s  done in 0:02\x1b[K\n"},
        {"plain: a name with control characters is quoted",
         false,
         {"dir/a\nb\x1b[2J.v64"},
         {Sending(2s, 1, 40000), Finished(2s)},
         "'A'$'\\n''B'$'\\033''[2J V64' 'dir/a'$'\\n''b'$'\\033''[2J.v64': 40000 bytes sent in 0:02, "
         "19.5 KiB/s\n"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Play(Case), Case.Expected);
    }
}

// Every line drawn on the terminal, without what erases the rest of it.
std::vector<std::string> DrawnLines(const std::string& Out)
{
    std::vector<std::string> Lines;
    std::istringstream Stream(Out.substr(Out.find('\r') + 1));
    for (std::string Line; std::getline(Stream, Line, '\r');)
        Lines.push_back(Line.substr(0, Line.find("\x1b[K")));
    return Lines;
}

// A long line ("255/255 ", the name, 1023.9 MiB sent at 1023.9 KiB/s), drawn on
// terminals of several widths, then each resized to 60 columns.
TEST(ProgressDisplay, FitsEveryLineToTheTerminalsWidth)
{
    const std::vector<std::string> Files(255, "dir/LONGFILENAME.V64");
    const auto Draw = [&Files](std::size_t Columns, std::size_t Resized) {
        TPlayer Player(Files, Columns);
        for (const TStep& Step :
             {Waiting(0s), Connected(0s), Sending(1024s, 255, std::int64_t{1048473} << 10)})
            Player.Play(Step);
        Player.Resize(Resized);
        Player.Play(Sending(1025s, 255, std::int64_t{1048480} << 10));
        return DrawnLines(Player.Out());
    };
    const auto Whole = Draw(200, 200);
    EXPECT_EQ(Whole[Whole.size() - 2],
              "255/255 LONGFILENAM [=====     ]  50%  1023.9 MiB  1023.9 KiB/s  17:03 left");
    for (const std::size_t Columns : {80, 40, 12, 1}) {
        SCOPED_TRACE(Columns);
        const auto Lines = Draw(Columns, 60);
        ASSERT_EQ(Lines.size(), Whole.size());
        // The last column stays free.
        for (std::size_t Index = 0; Index + 1 < Lines.size(); ++Index)
            EXPECT_EQ(Lines[Index], FitColumns(Whole[Index], Columns - 1));
        EXPECT_EQ(Lines.back(), FitColumns(Whole.back(), 59));
    }
    EXPECT_EQ(Draw(80, 80), Whole);
}

// A signal that ends the program ends the line first, if it is open.
TEST(ProgressDisplay, TellsWhetherTheTerminalLineIsOpen)
{
    TPlayer Player({"game.v64", "big.v64"}, 80);
    for (const TStep& Step : {Waiting(0s), Connected(1s), Sending(2s, 1, 32768), Sending(3s, 1, 40000),
                              Sending(4s, 2, 32768), Interrupted(5s, 1)}) {
        Player.Play(Step);
        EXPECT_EQ(Player.MarkedOpen(), !Player.Out().ends_with('\n')) << Player.Out();
    }
}

// A device that takes the first Taken bytes of the stream and then dies as the host
// strobes the next one. Its answer line then either stays as it was or drops low, as a
// device switched off leaves it: a wait for the line to clear then passes unanswered.
class TDyingDevice : public TPortAccess {
public:
    TDyingDevice(std::uint64_t Taken, bool LineDrops) : FTaken(Taken), FLineDrops(LineDrops)
    {
        Device.StopAnsweringAfter(Taken);
    }
    std::uint8_t ReadByte(std::uint16_t Address) override
    {
        const std::uint8_t Value = Device.ReadByte(Address);
        return FLineDrops && FStrobes > FTaken ? Value & ~0x02 : Value;
    }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        // The sync never raises the strobe: every change of bit 0 announces a byte.
        if (Address == testing::Control && ((Value ^ FControl) & 0x01)) ++FStrobes;
        if (Address == testing::Control) FControl = Value;
        Device.WriteByte(Address, Value);
    }
    TDeviceSimulator Device;

private:
    std::uint64_t FTaken;
    bool FLineDrops;
    std::uint64_t FStrobes = 0;
    std::uint8_t FControl = 0x04;
};

struct TDeathCase {
    std::vector<std::size_t> Lengths;  // of the files sent, in order
    std::uint64_t Taken;               // stream bytes the device takes before it dies
    std::size_t ShownSent;             // files the display must show as sent
};

// The stream holds the header (5 bytes), then each file's record (15) and data; the
// strobe rises for odd bytes and falls for even ones. Each case is run with the dead
// device's answer line kept and dropped.
TEST(ProgressDisplay, ShowsAsSentOnlyFilesTheDeviceTookWhole)
{
    const std::vector<TDeathCase> Cases = {
        {{1001, 10}, 1020, 0},  // the first file's last byte (the 1021st) lost, strobe rising
        {{1002, 10}, 1021, 0},  // the same, strobe falling
        {{0, 10}, 19, 0},       // an empty file's last name byte lost
        {{1002, 10}, 1022, 0},  // its last byte taken, then the device dies: not yet known
        {{1001, 10}, 1025, 1},  // the first file taken, and the next record's length
        {{0, 10}, 24, 1},       // the same for the empty file
        {{5, 6, 7}, 45, 1},     // the second of three files' last byte lost
        {{5, 6, 7}, 50, 2},     // the second of three taken, and the next record's length
    };
    for (const auto& Case : Cases) {
        for (const bool LineDrops : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "taken " << Case.Taken << ", line drops " << LineDrops);
            testing::TScratchFolder Folder;
            std::vector<std::string> Files;
            for (std::size_t Index = 0; Index < Case.Lengths.size(); ++Index) {
                const std::string Name = "f" + std::to_string(Index) + ".v64";
                Files.push_back(Folder.Write(Name, testing::Pattern(Case.Lengths[Index])));
            }
            TDyingDevice Port(Case.Taken, LineDrops);
            TGameDoctor Doctor(nullptr, Port);
            std::ostringstream Out;
            TProgressDisplay Display(
                Out, std::nullopt, Files, [&Doctor] { return Doctor.TransferProgress(); },
                std::chrono::steady_clock::now);
            Doctor.SetOnProgress(
                [&Display](TGameDoctorAction Action, const std::string& FileName, std::uint8_t FileNumber,
                           std::uint8_t Progress) { Display.Show(Action, FileName, FileNumber, Progress); });
            EXPECT_THROW(Doctor.SendFileList(Files), EPortTimeout);
            Display.Interrupt();

            const auto& Received = Port.Device.Transfers().at(0).Files;
            std::size_t Shown = 0;
            std::istringstream Lines(Out.str());
            for (std::string Line; std::getline(Lines, Line);)
                if (Line.find(" bytes sent in ") != std::string::npos) {
                    ASSERT_LT(Shown, Received.size()) << Line;
                    EXPECT_EQ(Received[Shown].ReceivedBytes, Case.Lengths[Shown]) << Line;
                    EXPECT_EQ(Received[Shown].Data, testing::Pattern(Case.Lengths[Shown])) << Line;
                    EXPECT_THAT(Line, ::testing::StartsWith(std::to_string(++Shown) + "/")) << Line;
                }
            EXPECT_EQ(Shown, Case.ShownSent) << Out.str();
        }
    }
}

TEST(ProgressDisplay, FormatsSizesAndDurations)
{
    const std::vector<std::pair<double, std::string>> Bytes = {
        {0, "0 B"},        {1023, "1023 B"},     {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {4194304, "4.0 MiB"}, {3.5 * 1024 * 1024 * 1024, "3.5 GiB"}};
    for (const auto& [Value, Text] : Bytes) EXPECT_EQ(FormatBytes(Value), Text);
    const std::vector<std::pair<std::chrono::seconds, std::string>> Durations = {
        {0s, "0:00"}, {59s, "0:59"}, {61s, "1:01"}, {3599s, "59:59"}, {3661s, "1:01:01"}};
    for (const auto& [Value, Text] : Durations) EXPECT_EQ(FormatDuration(Value), Text);
}

TEST(ProgressDisplay, FitsTextToColumnsWithoutSplittingACharacter)
{
    const std::string Ellipsis = "\u2026";
    const std::vector<std::tuple<std::string, std::size_t, std::string>> Cases = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        // Beyond ASCII a character counts as two columns: it may be a wide one.
        {"a" + Ellipsis + "b", 3, "a" + Ellipsis},
        {"a" + Ellipsis + "b", 2, "a"}};
    for (const auto& [Text, Columns, Fitted] : Cases) EXPECT_EQ(FitColumns(Text, Columns), Fitted);
}

}  // namespace
}  // namespace zorvek::cli
