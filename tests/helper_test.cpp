// The window's transfer component: running zorvek-send (the built one, against its
// simulator, or stand-ins written here) and turning its progress lines into events.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "helper/helper_game_doctor.h"
#include "tests/stalling_mount.h"
#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class HelperGameDoctor : public ::testing::Test {
protected:
    TScratchFolder FFolder;
    std::vector<TEvent> FEvents;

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
    EXPECT_THAT(FEvents, ElementsAre(TEvent{gdaWaiting, Path, 1, 0}, TEvent{gdaConnected, Path, 1, 0},
                                     TEvent{gdaSending, Path, 1, 32}, TEvent{gdaSending, Path, 1, 65},
                                     TEvent{gdaSending, Path, 1, 98}, TEvent{gdaSending, Path, 1, 100}));
}

// The window's error box shows the message without its reason, unless it names no file,
// and the name quoted as the command line quotes it.
TEST_F(HelperGameDoctor, ThrowsTheHelpersMessageWithTheNameQuoted)
{
    const std::string Odd = FFolder.Path("50% a\nb'\x1b[2J.v64");
    const std::string Present = FFolder.Write("image.v64", Pattern(1000));
    const struct {
        const char* Name;
        TParallelPort Port;
        std::string FileName;
        std::string Message;
    } Cases[] = {
        {"no device on LPT2", ppLPT2, Present, "Error waiting for port response"},
        {"missing file", ppLPT1, Odd,
         "Cannot open file '" + FFolder.Path("50% a").string() + "'$'\\n''b'\\'$'\\033''[2J.v64'"},
        {"dialog never used", ppLPT1, "", "Cannot open file : No such file or directory"},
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
    const int Inheritable = open(Marker.c_str(), O_RDONLY);
    ASSERT_GE(Inheritable, 0);
    const std::string Helper = StandIn(
        "Links=$(for Fd in /proc/$$/fd/*; do readlink $Fd; done)\n"
        "Std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\n"
        "Kind=$(stat -L -c %F /proc/$$/fd/3)\n"
        "printf '%s\\n' \"$@\" \"$Std\" \"$Kind\" >" +
        Record +
        "\ncase $Links in *window-file*) echo 'failed inherited' >&3 ;;"
        " *) printf 'waiting\\nconnected\\nsent\\n' >&3 ;; esac");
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
    const std::string Bad = "zorvek-send misbehaved: it wrote a line that is not one of its progress lines: ";
    const struct {
        const char* Body;
        std::string Message;
    } Cases[] = {
        {"echo waiting >&3; exit 1", "zorvek-send failed with exit status 1 (the transfer failed)"},
        {"printf 'waiting\\nconnected\\nsent\\n' >&3; exit 1",
         "zorvek-send failed with exit status 1 (the transfer failed)"},
        {"exit 2", "zorvek-send failed with exit status 2 (usage error)"},
        {"printf 'waiting\\nconnected\\nsent\\n' >&3; exit 7", "zorvek-send failed with exit status 7"},
        {"echo 'failed Cannot open file a' >&3; exit 0", "Cannot open file a"},
        {"exit 0", "zorvek-send ended without reporting the end of the transfer"},
        {"echo waiting >&3; echo alive 0 >&3; exit 0",
         "zorvek-send ended without reporting the end of the transfer"},
        {"kill -TERM $$", "zorvek-send was ended by signal 15 (Terminated)"},
        {"echo 'sending 1 200' >&3; exec sleep 30", Bad + "'sending 1 200'"},
        {"echo 'sending 0 5' >&3; exec sleep 30", Bad + "'sending 0 5'"},
        {"printf 'waiting\nconnected\nsending 2 5\n' >&3; exec sleep 30",
         "zorvek-send misbehaved: it reported file number 2 of 1"},
        {"printf 'failed a%%0Ab\n' >&3; exit 1", Bad + "'failed a%0Ab'"},
        {"printf sent >&3; exit 0",
         "zorvek-send misbehaved: its last progress line was left unfinished: 'sent'"},
        {"while :; do printf xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; done >&3",
         "zorvek-send misbehaved: it wrote a progress line longer than 16384 bytes"},
    };
    for (const auto& Case : Cases) {
        auto Sender = Doctor({StandIn(Case.Body), false});
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Body;
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s) << Case.Body;
    }
    auto Missing = Doctor({FFolder.Path("absent"), false});
    EXPECT_EQ(Failure(*Missing, "a.v64"),
              "Cannot run " + (FFolder.Path("absent")).string() + ": No such file or directory");
}

// The window believes only what a true helper says: its lines in their order (waiting,
// connected, sending with percentages that never fall, then sent, or failed with its
// message; alive anywhere). A child that writes any other order is stopped at once, with
// the message of every misbehaviour.
TEST_F(HelperGameDoctor, TakesTheLinesOnlyInTheirOrder)
{
    const std::string OutOfOrder = "zorvek-send misbehaved: it wrote a progress line out of order: ";
    const struct {
        const char* Lines;
        std::string Message;
    } Cases[] = {
        // As zorvek-send writes them: an empty file has no block.
        {"waiting\nconnected\nsent\n", "no failure"},
        {"alive 0\nwaiting\nalive 0\nconnected\nsending 1 0\nsending 1 0\nalive 9\n"
         "sending 1 100\nsent\nalive 99\n",
         "no failure"},
        {"failed Only root and the members of group lp may drive a printer port\n",
         "Only root and the members of group lp may drive a printer port"},
        {"waiting\nconnected\nsending 1 40\nfailed Error waiting for port response\n",
         "Error waiting for port response"},
        // As no true helper writes them.
        {"sent\n", OutOfOrder + "sent"},
        {"waiting\nsent\n", OutOfOrder + "sent"},
        {"connected\n", OutOfOrder + "connected"},
        {"waiting\nwaiting\n", OutOfOrder + "waiting"},
        {"waiting\nsending 1 5\n", OutOfOrder + "sending 1 5"},
        {"waiting\nconnected\nsending 1 65\nsending 1 32\n", OutOfOrder + "sending 1 32"},
        {"waiting\nconnected\nsent\nsending 1 100\n", OutOfOrder + "sending 1 100"},
        {"waiting\nconnected\nsent\nsent\n", OutOfOrder + "sent"},
        {"waiting\nfailed a\nfailed b\n", OutOfOrder + "failed b"},
        {"waiting\nconnected\nsent\nwaiting\n", OutOfOrder + "waiting"},
        {"waiting\nfailed \n", "zorvek-send misbehaved: it reported a failure without its message"},
    };
    for (const auto& Case : Cases) {
        const bool True = Case.Message.find("misbehaved") == std::string::npos;
        // A misbehaving child waits on: it is stopped for its line, not for its end.
        std::string Lines = Case.Lines;
        for (std::size_t At = 0; (At = Lines.find('\n', At)) != std::string::npos; At += 2)
            Lines.replace(At, 1, "\\n");
        auto Sender =
            Doctor({StandIn("printf '" + Lines + "' >&3; " + (True ? "exit 0" : "exec sleep 30")), false});
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Lines;
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s) << Case.Lines;
    }
}

// The child's end counts, not only the pipe's: a child that has ended after "sent" has
// succeeded, and one that failed has failed, at once, though something it left behind
// holds the pipe open.
TEST_F(HelperGameDoctor, TakesTheChildsEndThoughADescendantHoldsThePipe)
{
    const std::string Descendant = FFolder.Path("descendant");
    const std::string Leave = "sleep 30 & echo $! >" + Descendant +
                              "; printf 'waiting\\nconnected\\nsending 1 100\\nsent\\n' >&3; ";
    const struct {
        std::string Body;
        std::string Message;
    } Cases[] = {
        {Leave + "exit 0", "no failure"},
        {Leave + "exit 3", "zorvek-send failed with exit status 3"},
    };
    for (const auto& Case : Cases) {
        auto Sender = Doctor({StandIn(Case.Body), false});
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Body;
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 1s) << Case.Body;
        pid_t Pid = 0;
        std::ifstream(Descendant) >> Pid;
        ASSERT_GT(Pid, 0);
        kill(Pid, SIGKILL);
    }
}

// With SIGCHLD ignored the kernel reaps the child itself and its status is lost: no
// status is made up for it, and a send is never taken for done without one.
TEST_F(HelperGameDoctor, AnEndNotSeenIsAnErrorThatSaysSo)
{
    const struct {
        const char* Body;
        std::string Message;
    } Cases[] = {
        {"printf 'waiting\\nconnected\\nsent\\n' >&3; exit 0",
         "zorvek-send ended, but how is not known: its exit status was taken before this program could "
         "read it, so the transfer cannot count as done"},
        {"echo 'failed Error waiting for port response' >&3; exit 1", "Error waiting for port response"},
    };
    struct sigaction Ignore {
    }, Before{};
    Ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &Ignore, &Before), 0);
    for (const auto& Case : Cases) {
        auto Sender = Doctor({StandIn(Case.Body), false});
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Body;
    }
    sigaction(SIGCHLD, &Before, nullptr);
}

// Between the child's news SendFile sleeps in its Wait, on the pipe and the child: woken
// by what they do, not by a clock. Sending() tells meanwhile that a transfer runs.
TEST_F(HelperGameDoctor, SleepsInItsWaitUntilThePipeOrTheChildHasNews)
{
    auto Sender = Doctor({StandIn("echo waiting >&3; sleep 0.5; echo connected >&3; sleep 0.5; "
                                  "echo sent >&3; sleep 0.3; exit 0"),
                          false});
    int Waits = 0;
    bool SendingMeanwhile = true;
    Sender->SetWait([&](std::span<THelperGameDoctor::TWatched> Watched, std::chrono::milliseconds Timeout) {
        ++Waits;
        SendingMeanwhile = SendingMeanwhile && Sender->Sending();
        THelperGameDoctor::PollWait(Watched, Timeout);
    });
    EXPECT_FALSE(Sender->Sending());
    EXPECT_EQ(Failure(*Sender, "a.v64"), "no failure");
    EXPECT_LE(Waits, 10);  // three lines and an end, each a wake or two
    EXPECT_TRUE(SendingMeanwhile);
    EXPECT_FALSE(Sender->Sending());
}

// Stop, called from the Wait as the window's Exit calls it, ends the child as SIGTERM
// does: the child gets SIGTERM and then SIGCONT, so that one that was stopped acts on it
// too, and ends well before the SIGKILL that the stop bound would bring. SendFile says
// that the transfer was stopped.
TEST_F(HelperGameDoctor, StopEndsTheChildBySigtermEvenWhenItIsStopped)
{
    const std::string PidFile = FFolder.Path("pid"), Record = FFolder.Path("record");
    const std::string Start =
        "trap 'echo TERM >" + Record + "; exit 143' TERM; echo $$ >" + PidFile + "; echo waiting >&3; ";
    const struct {
        const char* Name;
        std::string Body;
        char State;  // the child's state in /proc once it is ready for the Stop
    } Cases[] = {
        {"running", Start + "while :; do sleep 0.05; done", 'S'},
        {"stopped", Start + "kill -STOP $$; while :; do sleep 0.05; done", 'T'},
    };
    for (const auto& Case : Cases) {
        std::filesystem::remove(PidFile);
        std::filesystem::remove(Record);
        auto Sender = Doctor({StandIn(Case.Body), false});
        std::optional<std::chrono::steady_clock::time_point> Stopped;
        Sender->SetWait(
            [&](std::span<THelperGameDoctor::TWatched> Watched, std::chrono::milliseconds Timeout) {
                THelperGameDoctor::PollWait(Watched, std::min(Timeout, std::chrono::milliseconds(20)));
                pid_t Pid = 0;
                std::ifstream(PidFile) >> Pid;
                std::string Stat;
                if (Pid > 0) std::getline(std::ifstream("/proc/" + std::to_string(Pid) + "/stat"), Stat);
                const std::size_t After = Stat.rfind(") ");
                if (!Stopped && After != std::string::npos && Stat[After + 2] == Case.State) {
                    Stopped = std::chrono::steady_clock::now();
                    Sender->Stop();
                }
            });
        EXPECT_EQ(Failure(*Sender, "a.v64"), "The transfer was stopped") << Case.Name;
        ASSERT_TRUE(Stopped) << Case.Name;
        EXPECT_LT(std::chrono::steady_clock::now() - *Stopped, THelperGameDoctor::StopBound) << Case.Name;
        std::string Heard;
        std::ifstream(Record) >> Heard;
        EXPECT_EQ(Heard, "TERM") << Case.Name;
        EXPECT_FALSE(Sender->Sending());
    }
}

// The real zorvek-send, stopped mid-send from its progress handler, ends at once.
TEST_F(HelperGameDoctor, StopEndsZorvekSendMidSend)
{
    const std::string Path = FFolder.Write("large.v64", Pattern(64 << 20));
    auto Sender = Doctor({ZORVEK_SEND, true});
    std::optional<std::chrono::steady_clock::time_point> Stopped;
    Sender->SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t) {
        if (Action == gdaSending && !Stopped) {
            Stopped = std::chrono::steady_clock::now();
            Sender->Stop();
        }
    });
    EXPECT_EQ(Failure(*Sender, Path), "The transfer was stopped");
    ASSERT_TRUE(Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - *Stopped, THelperGameDoctor::StopBound);
}

// A child that falls silent, or closes its channel and lives on, is stopped within its
// bound and reaped: SIGTERM first, SIGKILL for one that ignores it.
TEST_F(HelperGameDoctor, StopsAHelperThatHangs)
{
    const std::string PidFile = FFolder.Path("pid");
    const std::string Record = "echo $$ >" + PidFile + "; echo waiting >&3; ";
    const struct {
        std::string Body;
        std::string Message;
    } Cases[] = {
        {Record + "exec sleep 60", "zorvek-send gave no sign of progress for 1 s, so it was stopped"},
        {Record + "while :; do printf x; sleep 0.1; done >&3",
         "zorvek-send gave no sign of progress for 1 s, so it was stopped"},
        {Record + "exec sleep 60 3>&-",
         "zorvek-send closed its progress channel but did not end, so it was stopped"},
        {"trap '' TERM; " + Record + "exec sleep 60 3>&-",
         "zorvek-send closed its progress channel but did not end, so it was stopped"},
    };
    for (const auto& Case : Cases) {
        FEvents.clear();
        auto Sender = Doctor({StandIn(Case.Body), false, 300ms, 400ms});
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Body;
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s) << Case.Body;  // the bounds, not the sleep
        EXPECT_THAT(FEvents, ElementsAre(TEvent{gdaWaiting, "a.v64", 1, 0}));
        pid_t Pid = 0;
        std::ifstream(PidFile) >> Pid;
        ASSERT_GT(Pid, 0);
        EXPECT_NE(kill(Pid, 0), 0) << Case.Body;  // stopped and reaped
    }
}

// A child stuck in the kernel, in a read from a file system that stopped answering, where
// no signal reaches it: the transfer ends within 2 s of Stop or of the child's failure,
// without waiting for the child. Once the kernel lets it go, the next send reaps it, and
// is not confused by it.
TEST_F(HelperGameDoctor, LeavesAChildStuckInTheKernel)
{
    if (!TStallingMount::Possible()) GTEST_SKIP() << "needs root and /dev/fuse to mount a FUSE file system";
    const std::string PidFile = FFolder.Path("pid");
    const std::string Stuck = "exec cat <\"$1\" >/dev/null";
    const struct {
        const char* Name;
        std::string Body;  // $1: the stalling file
        bool Stop;
        std::string Message;
    } Cases[] = {
        {"stopped", Stuck, true, "The transfer was stopped"},
        // What the stall watch does: another thread says the failure meanwhile.
        {"failed",
         "(until grep -qx request_wait_answer /proc/$$/wchan && "
         "[ $(awk '/^pos:/ { print $2 }' /proc/$$/fdinfo/0) -ge 65536 ]; do sleep 0.02; done; "
         "echo 'failed Transfer stalled' >&3) & " +
             Stuck,
         false, "Transfer stalled"},
    };
    for (const auto& Case : Cases) {
        TStallingMount Mount(ZORVEK_STALLING_FILE_SYSTEM, FFolder.Path("mount"));
        if (!Mount.Mounted()) GTEST_SKIP() << "this system mounts no FUSE file system";
        auto Sender = Doctor(
            {StandIn("echo $$ >" + PidFile + "; echo waiting >&3; set -- " + Mount.File() + "; " + Case.Body),
             false});
        pid_t Pid = 0;
        std::optional<std::chrono::steady_clock::time_point> StuckSince;
        Sender->SetWait(
            [&](std::span<THelperGameDoctor::TWatched> Watched, std::chrono::milliseconds Timeout) {
                THelperGameDoctor::PollWait(Watched, std::min(Timeout, std::chrono::milliseconds(20)));
                if (Pid == 0) std::ifstream(PidFile) >> Pid;
                if (!StuckSince && Pid > 0 && Mount.Stuck(Pid)) {
                    StuckSince = std::chrono::steady_clock::now();
                    if (Case.Stop) Sender->Stop();
                }
                // A window that waits for the child longer would never close: the child goes.
                if (StuckSince && std::chrono::steady_clock::now() - *StuckSince > 4s) Mount.Release();
            });
        EXPECT_EQ(Failure(*Sender, "a.v64"), Case.Message) << Case.Name;
        ASSERT_TRUE(StuckSince) << Case.Name;
        EXPECT_LT(std::chrono::steady_clock::now() - *StuckSince, 2s) << Case.Name;
        EXPECT_EQ(kill(Pid, 0), 0) << Case.Name << ": the child ended, so it was not stuck";

        Mount.Release();
        std::string Stat;
        for (int Wait = 0; Wait < 1000 && Stat.find(") Z ") == std::string::npos; ++Wait) {
            usleep(10'000);
            std::getline(std::ifstream("/proc/" + std::to_string(Pid) + "/stat"), Stat);
        }
        ASSERT_NE(Stat.find(") Z "), std::string::npos) << Case.Name << ": " << Stat;
        FEvents.clear();
        StandIn("echo waiting >&3; echo connected >&3; echo sent >&3");
        EXPECT_EQ(Failure(*Sender, "b.v64"), "no failure") << Case.Name;
        EXPECT_THAT(FEvents,
                    ElementsAre(TEvent{gdaWaiting, "b.v64", 1, 0}, TEvent{gdaConnected, "b.v64", 1, 0}));
        EXPECT_NE(kill(Pid, 0), 0) << Case.Name << ": the child left behind was not reaped";
    }
}

// The tear without a lease, on the real kernel: root sends another user's file, which
// root with its privileges dropped may read but not lease, while another process (this
// one) writes through a dirty shared mapping once the first block has gone out.
TEST_F(HelperGameDoctor, RootSendingAnotherUsersFileThatChangesUnseenFails)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to send another user's file as root";
    const std::string Path = FFolder.Write("other.v64", Pattern(8 << 20));
    ASSERT_EQ(chown(Path.c_str(), 65534, 65534), 0);
    TDirtySharedMapping Mapping(Path);
    auto Sender = Doctor({ZORVEK_SEND, true});
    bool Written = false;
    Sender->SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t) {
        if (Action == gdaSending && !std::exchange(Written, true)) Mapping.WriteAgain();
    });
    EXPECT_EQ(Failure(*Sender, Path), "File changed while it was being sent: " + Path);
}

// A failing progress handler (the window's) ends the helper too.
TEST_F(HelperGameDoctor, StopsTheHelperWhenTheHandlerFails)
{
    const std::string PidFile = FFolder.Path("pid");
    THelperGameDoctor Sender(nullptr,
                             {StandIn("echo $$ >" + PidFile + "; echo waiting >&3; exec sleep 60"), false});
    Sender.SetOnProgress(
        [](TGameDoctorAction, std::string, std::uint8_t, std::uint8_t) { throw Exception("drawn badly"); });
    EXPECT_EQ(Failure(Sender, "a.v64"), "drawn badly");
    pid_t Pid = 0;
    std::ifstream(PidFile) >> Pid;
    EXPECT_NE(kill(Pid, 0), 0);
}

}  // namespace
}  // namespace zorvek::testing
