// The window's transfer component: the progress lines zorvek-send writes for it, and
// running zorvek-send (the built one, against its simulator, or stand-ins written here).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/test_support.h"
#include "transfer/helper_game_doctor.h"
#include "transfer/progress_channel.h"

namespace zorvek::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// Checks the progress line format by round trip, then drives SendFile against real child
// processes. Fixture tests build a sender with Doctor, whose handler appends to FEvents, and
// mostly run it through Failure, which turns success or an exception into comparable text. Scripts
// from StandIn write their lines to descriptor 3, and SendFile turns those into events or an
// exception. Where the child's fate matters, the script first stores its pid in the scratch
// folder, and the test probes that pid once SendFile has returned.
TEST(ProgressChannel, EveryLineReadsBackAsWritten)
{
    // The first failure message mixes a real newline with the literal characters %0A, which must
    // come back as three characters and not as a second newline. It also holds DEL, an escape
    // sequence and a two-byte UTF-8 character.
    const TProgressLine Lines[] = {
        {TProgressLine::Event, gdaWaiting, 0, 0, {}},
        {TProgressLine::Event, gdaConnected, 0, 0, {}},
        {TProgressLine::Event, gdaSending, 255, 100, {}},
        {TProgressLine::Sent, gdaWaiting, 0, 0, {}},
        {TProgressLine::Failed, gdaWaiting, 0, 0, "Cannot open file a\nb%0A\x7f\x1b[2J\xc3\x9b"},
        {TProgressLine::Failed, gdaWaiting, 0, 0, ""},
    };
    for (const TProgressLine& Line : Lines) {
        const std::string Text = FormatProgressLine(Line);
        ASSERT_TRUE(Text.ends_with('\n'));
        const std::string_view Bare = std::string_view(Text).substr(0, Text.size() - 1);
        // A raw newline inside a message would split it into two lines for the reader, so only the
        // closing one, already cut off here, may appear.
        EXPECT_EQ(Bare.find_first_of("\n\r\x1b\x7f"), std::string_view::npos) << Text;
        EXPECT_THAT(ParseProgressLine(Bare), Optional(Line)) << Text;
    }
    EXPECT_EQ(FormatProgressLine({TProgressLine::Event, gdaSending, 2, 65, {}}), "sending 2 65\n");
    // The percent sign is escaped too, as %25; otherwise a message containing %0A could not be
    // told from an escaped newline.
    EXPECT_EQ(FormatProgressLine({TProgressLine::Failed, gdaWaiting, 0, 0, "50% a\n"}), "failed 50%25 a%0A\n");
}

TEST(ProgressChannel, RefusesWhatItNeverWrites)
{
    // File numbers run from 1 to 255 and percentages from 0 to 100. An escape needs two hex
    // digits, so %4 and %G0 are refused. The bare word "failed" is refused although an empty
    // message is legal.
    for (const char* Text : {"", "waiting ", "Waiting", "sending 1", "sending 1 101", "sending 256 1", "sending 0 5",
                             "sending -1 5", "sending 1 5 6", "sending x 5", "failed", "failed %4",
                             "failed %G0", "sent 1", "done"})
        EXPECT_EQ(ParseProgressLine(Text), std::nullopt) << Text;
}

class HelperGameDoctor : public ::testing::Test {
protected:
    TScratchFolder FFolder;
    // Gathers events from every sender that Doctor makes within one test; nothing clears it in
    // between.
    std::vector<TEvent> FEvents;

    // The handler captures the fixture, so the sender must not outlive it.
    std::unique_ptr<THelperGameDoctor> Doctor(THelperGameDoctor::THelper Helper)
    {
        auto Result = std::make_unique<THelperGameDoctor>(nullptr, std::move(Helper));
        Result->SetOnProgress([this](TGameDoctorAction Action, std::string FileName, std::uint8_t FileNumber,
                                     std::uint8_t Progress) {
            FEvents.push_back({Action, std::move(FileName), FileNumber, Progress});
        });
        return Result;
    }

    // A stand-in for zorvek-send: a shell script with Body.
    std::string StandIn(const std::string& Body)
    {
        const std::string Path = FFolder.Path("stand-in");
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it can be run.
        std::ofstream(Path) << "#!/bin/sh\n" << Body << '\n';
        chmod(Path.c_str(), 0700);
        return Path;
    }

    std::string Failure(THelperGameDoctor& Doctor, const std::string& FileName)
    {
        try {
            Doctor.SendFile(FileName);
        } catch (const Exception& Error) {
            return Error.what();
        }
        return "no failure";
    }
};

TEST_F(HelperGameDoctor, PassesOnEachEventOfTheSimulatedSend)
{
    const std::string Path = FFolder.Write("image.v64", Pattern(100000));
    auto Sender = Doctor({ZORVEK_SEND, true});
    Sender->SendFile(Path);
    // The percentages fit blocks of 32768 bytes, rounded down: 32768 of 100000 gives 32, 65536
    // gives 65, 98304 gives 98, and the short last block gives 100. The end of the transfer adds
    // no event.
    EXPECT_THAT(FEvents, ElementsAre(TEvent{gdaWaiting, Path, 1, 0}, TEvent{gdaConnected, Path, 1, 0},
                                     TEvent{gdaSending, Path, 1, 32}, TEvent{gdaSending, Path, 1, 65},
                                     TEvent{gdaSending, Path, 1, 98}, TEvent{gdaSending, Path, 1, 100}));
}

// The window's error box shows the message as it stands: no reason, no quoting.
TEST_F(HelperGameDoctor, ThrowsTheHelpersMessageAsItStands)
{
    // Never created, so opening it fails and its awkward name has to survive the trip through the
    // pipe.
    const std::string Odd = FFolder.Path("50% a\nb'\x1b[2J.v64");
    const std::string Present = FFolder.Write("image.v64", Pattern(1000));
    const struct {
        const char* Name;
        TParallelPort Port;
        std::string FileName;
        std::string Message;
    } Cases[] = {
        {"no device on LPT2", ppLPT2, Present, "Error waiting for port response"},
        {"missing file", ppLPT1, Odd, "Cannot open file " + Odd},
        {"dialog never used", ppLPT1, "", "Cannot open file "},
        {"cancelled dialog", ppLPT1, "*.v64", "Cannot open file *.v64"},
        // 9000 bytes on the pipe, once escaped: longer than a read takes at once
        {"long name", ppLPT1, std::string(3000, '%'), "Cannot open file " + std::string(3000, '%')},
    };
    for (const auto& Case : Cases) {
        auto Sender = Doctor({ZORVEK_SEND, true});
        Sender->SetPort(Case.Port);
        EXPECT_EQ(Failure(*Sender, Case.FileName), Case.Message) << Case.Name;
    }
}

// The helper gets the file and the port, stdin and stdout on /dev/null, the pipe on
// descriptor 3, and none of the window's other descriptors, even one left inheritable.
TEST_F(HelperGameDoctor, RunsTheHelperWithThePortAndOnlyItsProgressPipe)
{
    const std::string Record = FFolder.Path("record");
    const std::string Marker = FFolder.Write("window-file", {});
    // Opened without O_CLOEXEC, so an ordinary exec would hand it on to the helper.
    const int Inheritable = open(Marker.c_str(), O_RDONLY);
    ASSERT_GE(Inheritable, 0);
    // $$ stays the pid of the script's own shell even inside $(...), so the helper's descriptors
    // are inspected and not those of a subshell. An inherited marker file is reported as a
    // failure, which Failure then returns.
    const std::string Helper = StandIn("Links=$(for Fd in /proc/$$/fd/*; do readlink $Fd; done)\n"
                                       "Std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\n"
                                       "Kind=$(stat -L -c %F /proc/$$/fd/3)\n"
                                       "printf '%s\\n' \"$@\" \"$Std\" \"$Kind\" >" + Record +
                                       "\ncase $Links in *window-file*) echo 'failed inherited' >&3 ;; *) echo sent >&3 ;; esac");
    auto Sender = Doctor({Helper, false});
    Sender->SetPort(ppLPT2);
    EXPECT_EQ(Failure(*Sender, "-x.v64"), "no failure");
    close(Inheritable);
    std::ifstream File(Record);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(File, Line);) Lines.push_back(Line);
    EXPECT_THAT(Lines, ElementsAre("--quiet", "--progress-fd=3", "--port=2", "--", "-x.v64", "/dev/null",
                                   "/dev/null", "fifo"));
}

TEST_F(HelperGameDoctor, FailsWhenTheHelperEndsWithoutSayingItSent)
{
    // Success takes both a "sent" line and exit status 0: either one alone is a failure.
    const struct {
        const char* Body;
        const char* Message;
    } Cases[] = {
        {"echo waiting >&3; exit 1", "zorvek-send failed with exit status 1"},
        {"echo sent >&3; exit 1", "zorvek-send failed with exit status 1"},
        {"exit 0", "zorvek-send failed with exit status 0"},
        {"kill -TERM $$", "zorvek-send was ended by signal 15 (Terminated)"},
        {"echo 'sending 1 200' >&3; sleep 30", "zorvek-send reported what it should not: sending 1 200"},
    };
    for (const auto& Case : Cases) {
        auto Sender = Doctor({StandIn(Case.Body), false});
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Body;
        // Well under the script's 30 s sleep, so a bad line must end the send without waiting for
        // the child to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s) << Case.Body;
    }
    auto Missing = Doctor({FFolder.Path("absent"), false});
    EXPECT_EQ(Failure(*Missing, "a.v64"), "Cannot run " + (FFolder.Path("absent")).string() + ": No such file or directory");
}

// Silence past the limit ends the helper, however long it would have gone on.
TEST_F(HelperGameDoctor, StopsAHelperThatFallsSilent)
{
    const std::string PidFile = FFolder.Path("pid");
    auto Sender =
        Doctor({StandIn("echo $$ >" + PidFile + "; echo waiting >&3; exec sleep 60"), false, 300ms});
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Failure(*Sender, "a.v64"), "zorvek-send gave no sign of progress for 1 s, so it was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
    EXPECT_THAT(FEvents, ElementsAre(TEvent{gdaWaiting, "a.v64", 1, 0}));
    pid_t Pid = 0;
    std::ifstream(PidFile) >> Pid;
    ASSERT_GT(Pid, 0);
    // Signal 0 only probes. A killed child that nobody had waited for would still be found, so
    // failure here shows it was reaped as well.
    EXPECT_NE(kill(Pid, 0), 0);  // killed and reaped
}

// A failing progress handler (the window's) ends the helper too.
TEST_F(HelperGameDoctor, StopsTheHelperWhenTheHandlerFails)
{
    const std::string PidFile = FFolder.Path("pid");
    // Built without Doctor because this test needs its own throwing handler.
    THelperGameDoctor Sender(nullptr, {StandIn("echo $$ >" + PidFile + "; echo waiting >&3; exec sleep 60"), false});
    Sender.SetOnProgress([](TGameDoctorAction, std::string, std::uint8_t, std::uint8_t) { throw Exception("drawn badly"); });
    EXPECT_EQ(Failure(Sender, "a.v64"), "drawn badly");
    pid_t Pid = 0;
    std::ifstream(PidFile) >> Pid;
    // Had the pid not been read, it would be 0, which means the caller's own process group; the
    // probe would then succeed and the test fail.
    EXPECT_NE(kill(Pid, 0), 0);
}

}  // namespace
}  // namespace zorvek::testing
