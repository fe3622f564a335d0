// The progress channel: the lines zorvek-send writes for the window, their framing, the
// writer, its heartbeat and the reader.
#include "channel/progress_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(ProgressChannel, EveryLineReadsBackAsWritten)
{
    const TProgressLine Lines[] = {
        {TProgressLine::Event, gdaWaiting, 0, 0, {}},
        {TProgressLine::Event, gdaConnected, 0, 0, {}},
        {TProgressLine::Event, gdaSending, 255, 100, {}},
        {TProgressLine::Alive, gdaWaiting, 0, 0, {}, 0},
        {TProgressLine::Alive, gdaWaiting, 0, 0, {}, 18446744073709551615U},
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
    EXPECT_EQ(FormatProgressLine({TProgressLine::Alive, gdaWaiting, 0, 0, {}, 98304}), "alive 98304\n");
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
        {"\n", Bad + "''"},
        {"waiting \n", Bad + "'waiting '"},
        {"Waiting\n", Bad + "'Waiting'"},
        {"sending 1\n", Bad + "'sending 1'"},
        {"sending 1 101\n", Bad + "'sending 1 101'"},
        {"sending 0 5\n", Bad + "'sending 0 5'"},
        {"sending 256 1\n", Bad + "'sending 256 1'"},
        {"sending -1 5\n", Bad + "'sending -1 5'"},
        {"sending 1 5 6\n", Bad + "'sending 1 5 6'"},
        {"failed\n", Bad + "'failed'"},
        {"failed %4\n", Bad + "'failed %4'"},
        {"failed %G0\n", Bad + "'failed %G0'"},
        {"failed a%0Ab\n", Bad + "'failed a%0Ab'"},
        {"sent 1\n", Bad + "'sent 1'"},
        {"alive\n", Bad + "'alive'"},
        {"alive 5\r\n", Bad + "'alive 5'$'\\r'"},
        {"alive -5\n", Bad + "'alive -5'"},
        {"alive 5 6\n", Bad + "'alive 5 6'"},
        {"alive 18446744073709551616\n", Bad + "'alive 18446744073709551616'"},
        {"\x1b[2J\xff\n", Bad + "$'\\033''[2J'$'\\377'"},
        {std::string(100, 'x') + '\n', Bad + "'" + std::string(60, 'x') + "'..."},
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
    const std::string Stream = "waiting\nconnected\nalive 0\nsending 1 50\n" + Longest + "sent\n";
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
    ExpectError<EProgressProtocol>(
        [&] { Unfinished.End(); },
        "zorvek-send misbehaved: its last progress line was left unfinished: 'sen'");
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
            Writer.Write({TProgressLine::Event, gdaWaiting, 0, 0, {}});
        },
        "Cannot report progress: the progress reader has gone");
    sigset_t Pending;
    sigpending(&Pending);
    EXPECT_FALSE(sigismember(&Pending, SIGPIPE));
    // The heartbeat, the only writer while a slow device takes its time, says so at once.
    std::promise<std::string> Failure;
    {
        const TProgressHeartbeat Heartbeat(
            Writer, 10ms, [] { return 0; }, [&](const Exception& Error) { Failure.set_value(Error.what()); });
        auto Said = Failure.get_future();
        ASSERT_EQ(Said.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(Said.get(), "Cannot report progress: the progress reader has gone");
    }
    close(Ends[1]);
    const int Closed = Ends[1];
    ExpectError<Exception>([Closed] { TProgressWriter Unusable(Closed); },
                           "The progress descriptor " + std::to_string(Closed) + " is not an open pipe");
}

// "failed" and "sent" end the channel: a line after them, such as the heartbeat's, is
// dropped, so the reader never sees one.
TEST(ProgressChannel, NothingFollowsTheLastLine)
{
    for (const auto Last : {TProgressLine::Failed, TProgressLine::Sent}) {
        int Ends[2];
        ASSERT_EQ(pipe(Ends), 0);
        {
            TProgressWriter Writer(Ends[1]);
            Writer.Write({TProgressLine::Event, gdaWaiting, 0, 0, {}});
            Writer.Write({Last, gdaWaiting, 0, 0, Last == TProgressLine::Failed ? "Error" : ""});
            Writer.Write({TProgressLine::Alive, gdaWaiting, 0, 0, {}, 7});
            EXPECT_TRUE(
                Writer.Write({TProgressLine::Sent, gdaWaiting, 0, 0, {}}, std::chrono::steady_clock::now()));
        }
        close(Ends[1]);
        char Buffer[256];
        const ssize_t Count = read(Ends[0], Buffer, sizeof Buffer);
        close(Ends[0]);
        EXPECT_EQ(std::string(Buffer, static_cast<std::size_t>(std::max<ssize_t>(Count, 0))),
                  Last == TProgressLine::Failed ? "waiting\nfailed Error\n" : "waiting\nsent\n");
    }
}

// A device far slower than a block a period: the heartbeat fills every gap, and says how
// far the transfer has come. The period is short, so that the send spans several in
// little time; a gap may exceed it by what a loaded machine delays a thread, never by the
// send.
TEST(ProgressChannel, HeartbeatWritesAtLeastOnceAPeriodAgainstASlowDevice)
{
    constexpr auto Period = 100ms;
    constexpr auto Lateness = 400ms;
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
    const std::string Path = Folder.Write("slow.v64", Pattern(2000));  // a read a byte: 2 s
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
        const TProgressHeartbeat Heartbeat(Writer, Period, [&Doctor] { return Doctor.BytesMoved(); });
        const auto Start = std::chrono::steady_clock::now();
        Doctor.SendFile(Path);
        EXPECT_GT(std::chrono::steady_clock::now() - Start, 3 * (Period + Lateness));
    }
    close(Ends[1]);
    Listener.join();
    close(Ends[0]);
    ASSERT_GE(Heard.size(), 4u);
    EXPECT_EQ(Heard.back().second, (TProgressLine{TProgressLine::Event, gdaSending, 1, 100, {}}));
    std::vector<std::uint64_t> Moved;
    for (const auto& [When, Line] : Heard)
        if (Line.Kind == TProgressLine::Alive) Moved.push_back(Line.Moved);
    ASSERT_FALSE(Moved.empty());
    EXPECT_TRUE(std::ranges::is_sorted(Moved));
    EXPECT_GT(Moved.back(), 0u);
    EXPECT_LE(Moved.back(), 3 * 5000u + 4 + 11);  // read, sent and read again, with its record
    for (std::size_t Index = 1; Index < Heard.size(); ++Index)
        EXPECT_LT(Heard[Index].first - Heard[Index - 1].first, Period + Lateness) << Index;
}

}  // namespace
}  // namespace zorvek::testing
