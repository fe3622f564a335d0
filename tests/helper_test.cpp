// The window's transfer component: the progress lines zorvek-send writes for it, and
// running zorvek-send (the built one, against its simulator, or stand-ins written here).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <map>
#include <thread>

#include "helper/helper_game_doctor.h"
#include "helper/progress_channel.h"
#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

TEST(ProgressChannel, EveryLineReadsBackAsWritten)
{
    const TProgressLine Lines[] = {
        {TProgressLine::Event, gdaWaiting, 0, 0, {}},
        {TProgressLine::Event, gdaConnected, 0, 0, {}},
        {TProgressLine::Event, gdaSending, 255, 100, {}},
        {TProgressLine::Alive, gdaWaiting, 0, 0, {}},
        {TProgressLine::Sent, gdaWaiting, 0, 0, {}},
        {TProgressLine::Failed, gdaWaiting, 0, 0, "Cannot open file 'a'$'\\n''b%0A\xc3\x9b'"},
        {TProgressLine::Failed, gdaWaiting, 0, 0, ""},
    };
    for (const TProgressLine& Line : Lines) {
        const std::string Text = FormatProgressLine(Line);
        ASSERT_TRUE(Text.ends_with('\n'));
        EXPECT_THAT(TProgressReader().Feed(Text), ElementsAre(Line)) << Text;
    }
    EXPECT_EQ(FormatProgressLine({TProgressLine::Event, gdaSending, 2, 65, {}}), "sending 2 65\n");
    // A control byte stays off the line, but a message holding one is refused on reading:
    // zorvek-send quotes what it names.
    EXPECT_EQ(FormatProgressLine({TProgressLine::Failed, gdaWaiting, 0, 0, "50% a\n\x1b"}),
              "failed 50%25 a%0A%1B\n");
}

// A message too long for a line is cut, never mid-escape, and the line still reads back.
TEST(ProgressChannel, CutsAFailureToFitItsLine)
{
    for (const std::size_t Length : {MaxProgressLineLength, 3 * MaxProgressLineLength}) {
        const std::string Message = "Cannot open file " + std::string(Length, '%');
        const std::string Text = FormatProgressLine({TProgressLine::Failed, gdaWaiting, 0, 0, Message});
        EXPECT_LE(Text.size(), MaxProgressLineLength);
        EXPECT_GT(Text.size(), MaxProgressLineLength - 3);
        const auto Lines = TProgressReader().Feed(Text);
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_TRUE(Message.starts_with(Lines[0].Message));
    }
}

// What the user reads in the error box for each way a child can break the channel.
TEST(ProgressChannel, ReaderRefusesWhatZorvekSendNeverWrites)
{
    const std::string Bad = "zorvek-send misbehaved: it wrote a line that is not one of its progress lines: ";
    const std::string TooLong = "zorvek-send misbehaved: it wrote a progress line longer than 16384 bytes";
    const struct {
        std::string Bytes;
        std::string Message;
    } Cases[] = {
        {"\n", Bad},
        {"waiting \n", Bad + "waiting "},
        {"Waiting\n", Bad + "Waiting"},
        {"sending 1\n", Bad + "sending 1"},
        {"sending 1 101\n", Bad + "sending 1 101"},
        {"sending 0 5\n", Bad + "sending 0 5"},
        {"sending 256 1\n", Bad + "sending 256 1"},
        {"sending -1 5\n", Bad + "sending -1 5"},
        {"sending 1 5 6\n", Bad + "sending 1 5 6"},
        {"failed\n", Bad + "failed"},
        {"failed %4\n", Bad + "failed %4"},
        {"failed %G0\n", Bad + "failed %G0"},
        {"failed a%0Ab\n", Bad + "failed a%0Ab"},
        {"sent 1\n", Bad + "sent 1"},
        {"alive\r\n", Bad + "alive\\x0D"},
        {"\x1b[2J\xff\n", Bad + "\\x1B[2J\\xFF"},
        {std::string(100, 'x') + '\n', Bad + std::string(60, 'x') + "..."},
        {std::string(MaxProgressLineLength, 'x'), TooLong},
        {"failed " + std::string(MaxProgressLineLength, 'a') + '\n', TooLong},
    };
    for (const auto& Case : Cases) {
        TProgressReader Reader;
        ExpectError<EProgressProtocol>([&] { Reader.Feed(Case.Bytes); }, Case.Message);
    }
}

// Lines split anywhere across reads come out whole; the longest allowed line passes, and
// an endless one fails as soon as it passes the limit, so the reader's memory stays small.
TEST(ProgressChannel, ReaderJoinsLinesAcrossChunksWithinItsLimit)
{
    const std::string Longest = "failed " + std::string(MaxProgressLineLength - 8, 'a') + '\n';
    const std::string Stream = "waiting\nconnected\nalive\nsending 1 50\n" + Longest + "sent\n";
    TProgressReader Reader;
    std::vector<TProgressLine> Lines;
    for (const char Byte : Stream)
        std::ranges::move(Reader.Feed(std::string_view(&Byte, 1)), std::back_inserter(Lines));
    Reader.End();
    EXPECT_EQ(Lines, TProgressReader().Feed(Stream));
    ASSERT_EQ(Lines.size(), 6u);
    EXPECT_EQ(Lines[4].Message.size(), MaxProgressLineLength - 8);

    TProgressReader Endless;
    std::size_t Fed = 0;
    try {
        for (; Fed < 10 * MaxProgressLineLength; Fed += 1000) Endless.Feed(std::string(1000, 'x'));
    } catch (const EProgressProtocol&) {
    }
    EXPECT_EQ(Fed, MaxProgressLineLength / 1000 * 1000);

    TProgressReader Unfinished;
    Unfinished.Feed("waiting\nsen");
    ExpectError<EProgressProtocol>([&] { Unfinished.End(); },
                                   "zorvek-send misbehaved: its last progress line was left unfinished: sen");
}

// A reader that has gone is an error of its own, and no SIGPIPE ends the writer.
TEST(ProgressChannel, WriterSaysWhenTheReaderHasGone)
{
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    close(Ends[0]);
    TProgressWriter Writer(Ends[1]);
    ExpectError<Exception>(
        [&] {
            Writer.Write({TProgressLine::Sent, gdaWaiting, 0, 0, {}});
        },
        "Cannot report progress: the progress reader has gone");
    sigset_t Pending;
    sigpending(&Pending);
    EXPECT_FALSE(sigismember(&Pending, SIGPIPE));
    // The heartbeat, the only writer while a slow device takes its time, says so at once.
    std::promise<std::string> Failure;
    {
        const TProgressHeartbeat Heartbeat(Writer, 10ms,
                                           [&](const Exception& Error) { Failure.set_value(Error.what()); });
        auto Said = Failure.get_future();
        ASSERT_EQ(Said.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(Said.get(), "Cannot report progress: the progress reader has gone");
    }
    close(Ends[1]);
    const int Closed = Ends[1];
    ExpectError<Exception>([Closed] { TProgressWriter Unusable(Closed); },
                           "The progress descriptor " + std::to_string(Closed) + " is not an open pipe");
}

// This process's threads, each with whether it blocks every one of Signals. A thread
// just started may still block all while glibc sets it up, so only threads that are new
// since an earlier look are compared.
std::map<std::string, bool> ThreadsBlocking(std::initializer_list<int> Signals)
{
    std::map<std::string, bool> Threads;
    for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream Status(Task.path() / "status");
        for (std::string Line; std::getline(Status, Line);) {
            if (!Line.starts_with("SigBlk:")) continue;
            const unsigned long long Blocked = std::stoull(Line.substr(7), nullptr, 16);
            Threads[Task.path().filename()] = std::ranges::all_of(
                Signals, [Blocked](int Signal) { return (Blocked >> (Signal - 1) & 1) != 0; });
        }
    }
    return Threads;
}

// A device far slower than a block a second: the heartbeat fills every gap, from a thread
// that takes no signal.
TEST(ProgressChannel, HeartbeatWritesAtLeastOnceAPeriodAgainstASlowDevice)
{
    class TSlowDevice : public TCheckedDevice {
    public:
        using TCheckedDevice::TCheckedDevice;
        std::uint8_t ReadByte(std::uint16_t Address) override
        {
            std::this_thread::sleep_for(1ms);
            return TCheckedDevice::ReadByte(Address);
        }
    };
    TScratchFolder Folder;
    const std::string Path = Folder.Write("slow.v64", Pattern(5000));
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    std::vector<std::pair<std::chrono::steady_clock::time_point, TProgressLine>> Heard;
    std::thread Listener([&] {
        TProgressReader Reader;
        std::array<char, 256> Buffer;
        for (ssize_t Count; (Count = read(Ends[0], Buffer.data(), Buffer.size())) > 0;)
            for (auto& Line : Reader.Feed(std::string_view(Buffer.data(), static_cast<std::size_t>(Count))))
                Heard.emplace_back(std::chrono::steady_clock::now(), std::move(Line));
    });
    {
        TProgressWriter Writer(Ends[1]);
        TSlowDevice Device(Data);
        TGameDoctor Doctor(nullptr, Device);
        Doctor.SetOnProgress(
            [&](TGameDoctorAction Action, std::string, std::uint8_t FileNumber, std::uint8_t Progress) {
                Writer.Write({TProgressLine::Event, Action, FileNumber, Progress, {}});
            });
        const auto Before = ThreadsBlocking({SIGTERM, SIGINT, SIGHUP, SIGPIPE});
        const TProgressHeartbeat Heartbeat(Writer, ProgressHeartbeatPeriod);
        auto Started = ThreadsBlocking({SIGTERM, SIGINT, SIGHUP, SIGPIPE});
        std::erase_if(Started, [&Before](const auto& Thread) { return Before.contains(Thread.first); });
        EXPECT_THAT(Started, ElementsAre(::testing::Pair(::testing::_, true)));
        const auto Start = std::chrono::steady_clock::now();
        Doctor.SendFile(Path);
        EXPECT_GT(std::chrono::steady_clock::now() - Start, 4 * ProgressHeartbeatPeriod);
    }
    close(Ends[1]);
    Listener.join();
    close(Ends[0]);
    ASSERT_GE(Heard.size(), 4u);
    EXPECT_EQ(Heard.back().second, (TProgressLine{TProgressLine::Event, gdaSending, 1, 100, {}}));
    EXPECT_TRUE(std::ranges::any_of(
        Heard, [](const auto& Entry) { return Entry.second.Kind == TProgressLine::Alive; }));
    for (std::size_t Index = 1; Index < Heard.size(); ++Index)
        EXPECT_LT(Heard[Index].first - Heard[Index - 1].first, ProgressHeartbeatPeriod + 1s) << Index;
}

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

// The window's error box shows the message without its reason, the name quoted as the
// command line quotes it.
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
    const int Inheritable = open(Marker.c_str(), O_RDONLY);
    ASSERT_GE(Inheritable, 0);
    const std::string Helper = StandIn(
        "Links=$(for Fd in /proc/$$/fd/*; do readlink $Fd; done)\n"
        "Std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\n"
        "Kind=$(stat -L -c %F /proc/$$/fd/3)\n"
        "printf '%s\\n' \"$@\" \"$Std\" \"$Kind\" >" +
        Record + "\ncase $Links in *window-file*) echo 'failed inherited' >&3 ;; *) echo sent >&3 ;; esac");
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
        {"echo waiting >&3; exit 1", "zorvek-send failed with exit status 1"},
        {"echo sent >&3; exit 1", "zorvek-send failed with exit status 1"},
        {"echo 'failed Cannot open file a' >&3; exit 0", "Cannot open file a"},
        {"exit 0", "zorvek-send ended without reporting the end of the transfer"},
        {"echo waiting >&3; echo alive >&3; exit 0",
         "zorvek-send ended without reporting the end of the transfer"},
        {"kill -TERM $$", "zorvek-send was ended by signal 15 (Terminated)"},
        {"echo 'sending 1 200' >&3; exec sleep 30", Bad + "sending 1 200"},
        {"echo 'sending 0 5' >&3; exec sleep 30", Bad + "sending 0 5"},
        {"echo 'sending 2 5' >&3; exec sleep 30", "zorvek-send misbehaved: it reported file number 2 of 1"},
        {"printf 'failed a%%0Ab\\n' >&3; exit 1", Bad + "failed a%0Ab"},
        {"printf sent >&3; exit 0",
         "zorvek-send misbehaved: its last progress line was left unfinished: sent"},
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
