#include "cli/progress_display.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace zorvek::cli {
namespace {

using namespace std::chrono_literals;

// One step of a transfer as the display sees it, at a time after the start.
struct TStep {
    enum TKind { Event, Finish, Interrupt } Kind;
    std::chrono::seconds At;
    TGameDoctorAction Action = gdaWaiting;
    std::uint8_t FileNumber = 1;
    std::uint8_t Progress = 0;
};

TStep Waiting(std::chrono::seconds At) { return {TStep::Event, At, gdaWaiting}; }
TStep Connected(std::chrono::seconds At) { return {TStep::Event, At, gdaConnected}; }
TStep Sending(std::chrono::seconds At, std::uint8_t FileNumber, std::uint8_t Progress)
{
    return {TStep::Event, At, gdaSending, FileNumber, Progress};
}
TStep Finished(std::chrono::seconds At) { return {TStep::Finish, At}; }
TStep Interrupted(std::chrono::seconds At) { return {TStep::Interrupt, At}; }

const std::map<std::string, std::uint64_t> Sizes = {
    {"game.v64", 40000}, {"big.v64", 100000}, {"empty.bin", 0}, {"dir/b.v64", 70000}};

struct TCase {
    const char* Name;
    bool Terminal;
    std::vector<std::string> Files;
    std::vector<TStep> Steps;
    std::string Expected;
};

std::string Play(const TCase& Case)
{
    std::ostringstream Out;
    std::chrono::steady_clock::time_point Now{};
    TProgressDisplay Display(
        Out, Case.Terminal, Case.Files, [](const std::string& Path) { return Sizes.at(Path); },
        [&Now] { return Now; });
    for (const TStep& Step : Case.Steps) {
        Now = std::chrono::steady_clock::time_point{} + Step.At;
        switch (Step.Kind) {
        case TStep::Event:
            Display.Show(Step.Action, Case.Files.front(), Step.FileNumber, Step.Progress);
            break;
        case TStep::Finish: Display.Finish(); break;
        case TStep::Interrupt: Display.Interrupt(); break;
        }
    }
    return Out.str();
}

const std::string Waits = "\rwaiting for the device\u2026\x1b[K";
const std::string Connects = "\rconnected\x1b[K\n";

TEST(ProgressDisplay, ShowsTransfers)
{
    const std::vector<TCase> Cases = {
        {"plain: one line per state and per file once it is done",
         false,
         {"game.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 1, 81), Sending(3s, 1, 100), Finished(3s)},
         "waiting for the device\u2026\nconnected\n"
         "GAME    V64 game.v64: 40000 bytes sent in 0:02, 19.5 KiB/s\n"},
        {"terminal: the file's line redrawn in place, ended at 100%",
         true,
         {"game.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 1, 81), Sending(3s, 1, 100), Finished(3s)},
         Waits + Connects +
             "\rGAME    V64 [========  ]  81%  32.0 KiB  32.0 KiB/s  0:00 left\x1b[K"
             "\rGAME    V64 [==========] 100%  39.1 KiB  19.5 KiB/s  0:00 left\x1b[K\n"},
        {"terminal: time left from the rate so far",
         true,
         {"big.v64"},
         {Connected(0s), Sending(1s, 1, 32), Interrupted(1s)},
         Connects +
             "\rBIG     V64 [===       ]  32%  32.0 KiB  32.0 KiB/s  0:02 left\x1b[K\n"},
        {"terminal: no rate before any time has passed",
         true,
         {"big.v64"},
         {Connected(0s), Sending(0s, 1, 32)},
         Connects +
             "\rBIG     V64 [===       ]  32%  32.0 KiB  --/s  --:-- left\x1b[K"},
        {"plain: an empty file, which raises no event, is done when the next one starts",
         false,
         {"empty.bin", "dir/b.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 2, 46), Sending(3s, 2, 93), Sending(4s, 2, 100),
          Finished(4s)},
         "waiting for the device\u2026\nconnected\n"
         "1/2 EMPTY   BIN empty.bin: 0 bytes sent in 0:01, --/s\n"
         "2/2 B       V64 dir/b.v64: 70000 bytes sent in 0:03, 22.8 KiB/s\n"},
        {"plain: an empty last file is done when the transfer finishes",
         false,
         {"game.v64", "empty.bin"},
         {Connected(0s), Sending(1s, 1, 81), Sending(2s, 1, 100), Finished(5s)},
         "connected\n"
         "1/2 GAME    V64 game.v64: 40000 bytes sent in 0:02, 19.5 KiB/s\n"
         "2/2 EMPTY   BIN empty.bin: 0 bytes sent in 0:03, --/s\n"},
        {"terminal: a failure while waiting ends the open line",
         true,
         {"game.v64"},
         {Waiting(0s), Interrupted(3s)},
         Waits + "\n"},
        {"plain: a failure mid-file reports no file as sent",
         false,
         {"big.v64"},
         {Waiting(0s), Connected(1s), Sending(2s, 1, 32), Interrupted(3s)},
         "waiting for the device\u2026\nconnected\n"},
        {"terminal: a failure after a finished line adds nothing",
         true,
         {"game.v64", "big.v64"},
         {Connected(0s), Sending(1s, 1, 81), Sending(2s, 1, 100), Interrupted(3s)},
         Connects +
             "\r1/2 GAME    V64 [========  ]  81%  32.0 KiB  32.0 KiB/s  0:00 left\x1b[K"
             "\r1/2 GAME    V64 [==========] 100%  39.1 KiB  19.5 KiB/s  0:00 left\x1b[K\n"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Play(Case), Case.Expected);
    }
}

TEST(ProgressDisplay, KeepsTheLongestLineWithin80Columns)
{
    std::ostringstream Out;
    std::chrono::steady_clock::time_point Now{};
    const std::vector<std::string> Files(255, "dir/LONGFILENAME.V64");
    TProgressDisplay Display(
        Out, true, Files, [](const std::string&) { return std::uint64_t{2047} << 20; },
        [&Now] { return Now; });
    // 1023.9 MiB sent at 1023.9 KiB/s, with 99:59:59 or more to go.
    Display.Show(gdaConnected, Files[0], 1, 0);
    for (std::uint64_t Sent = 0; Sent < 1023.9 * 1024 * 1024; Sent += TGameDoctor::BlockSize)
        Display.Show(gdaSending, Files[254], 255, 49);
    Now += std::chrono::seconds(1024);
    Display.Show(gdaSending, Files[254], 255, 99);
    std::istringstream Lines(Out.str());
    for (std::string Line; std::getline(Lines, Line, '\r');) {
        const std::string Shown = Line.substr(0, Line.find("\x1b[K"));
        EXPECT_LT(Shown.size(), 80U) << Shown;
    }
    EXPECT_NE(Out.str().find("\r255/255 LONGFILENAM [=========") , std::string::npos);
}

TEST(ProgressDisplay, FormatsSizesAndDurations)
{
    const std::vector<std::pair<double, std::string>> Bytes = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"},
        {4194304, "4.0 MiB"}, {3.5 * 1024 * 1024 * 1024, "3.5 GiB"}};
    for (const auto& [Value, Text] : Bytes) EXPECT_EQ(FormatBytes(Value), Text);
    const std::vector<std::pair<std::chrono::seconds, std::string>> Durations = {
        {0s, "0:00"}, {59s, "0:59"}, {61s, "1:01"}, {3599s, "59:59"}, {3661s, "1:01:01"}};
    for (const auto& [Value, Text] : Durations) EXPECT_EQ(FormatDuration(Value), Text);
}

}  // namespace
}  // namespace zorvek::cli
