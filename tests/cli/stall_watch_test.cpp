// A transfer that no longer moves is ended as a signal would end it, whatever its thread
// is stuck in: the port mode put back, the stall named, the status a failure's. The
// transfer's thread stands still in a seam (its progress handler) with short bounds.
#include "cli/stall_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "port/ending_signals.h"
#include "port/port_mode.h"
#include "tests/test_support.h"

namespace zorvek::cli {
namespace {

using namespace std::chrono_literals;
using testing::Pattern;
using testing::ReadToEnd;
using testing::TScratchFolder;

constexpr std::uint16_t EcrAddress = 0x77A;
constexpr std::uint8_t EcpEcr = 0x75;

// The simulator with an ECR in ECP mode, saying on stderr which thread writes the ECR.
class TReportingDevice : public TDeviceSimulator {
public:
    TReportingDevice() { AddEcr(EcrAddress, EcpEcr); }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        if (Address == EcrAddress)
            std::fprintf(stderr, "ECR 0x%02X on %s\n", Value, gettid() == FOwner ? "its thread" : "another");
        TDeviceSimulator::WriteByte(Address, Value);
    }

private:
    const pid_t FOwner = gettid();
};

class StallWatch : public ::testing::Test {
protected:
    // Sends a file as zorvek-send does, the mode switched and the watch on, until
    // StandStill (given the progress event) returns; then it exits with 0.
    void Send(const std::function<void(TGameDoctorAction)>& StandStill, TProgressWriter* Pipe = nullptr,
              TPortAccess* Slow = nullptr)
    {
        HandleEndingSignals();
        {
            TReportingDevice Device;
            TPortAccess& Port = Slow ? *Slow : Device;
            TGameDoctor Doctor(nullptr, Port);
            Doctor.SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t) {
                StandStill(Action);
            });
            const TPortModeSwitch Mode(Port, EcrAddress);
            const TStallWatch Watch(Doctor, {FGame}, Pipe, 1s);
            Doctor.SendFile(FGame);
        }
        _exit(0);
    }

    // What the watch says of a stall in the progress handler, as a pattern.
    std::string StalledInProgress() const
    {
        return "zorvek-send: Transfer stalled: no byte of " + FGame +
               " was sent for 1 s, so it was stopped; its progress could not be written \\(a terminal on "
               "hold, or a pipe that nobody reads\\)\n";
    }

    TScratchFolder FFolder;
    std::string FGame = FFolder.Write("game.v64", Pattern(100000));
};

// Stuck where no handled signal reaches it (all blocked, as in a read from a FUSE file
// whose server never answers), the transfer's thread cannot put the mode back: the watch
// does it. Waiting where a signal does reach it, it puts it back itself and stays there.
TEST_F(StallWatch, EndsATransferThatMovesNoByteWithTheModePutBack)
{
    const auto StuckInTheKernel = [](TGameDoctorAction Action) {
        if (Action != gdaSending) return;
        sigset_t All;
        sigfillset(&All);
        pthread_sigmask(SIG_BLOCK, &All, nullptr);
        for (;;) pause();
    };
    const auto Waiting = [](TGameDoctorAction Action) {
        if (Action == gdaSending) poll(nullptr, 0, -1);
    };
    EXPECT_EXIT(Send(StuckInTheKernel), ::testing::ExitedWithCode(ExitFailed),
                "^ECR 0x34 on its thread\nECR 0x75 on another\n" + StalledInProgress() + "$");
    EXPECT_EXIT(Send(Waiting), ::testing::ExitedWithCode(ExitFailed),
                "^ECR 0x34 on its thread\nECR 0x75 on its thread\n" + StalledInProgress() + "$");
}

// Stuck at the port, the transfer is neither reading its file nor writing progress: the
// message blames neither.
TEST_F(StallWatch, NamesNoFileSystemNorProgressForAStallAtThePort)
{
    class TStuckDevice : public TReportingDevice {
    public:
        std::uint8_t ReadByte(std::uint16_t Address) override
        {
            if (++FReads > 1000) poll(nullptr, 0, -1);
            return TReportingDevice::ReadByte(Address);
        }

    private:
        int FReads = 0;
    };
    EXPECT_EXIT(
        {
            TStuckDevice Stuck;
            Send([](TGameDoctorAction) {}, nullptr, &Stuck);
        },
        ::testing::ExitedWithCode(ExitFailed),
        "^ECR 0x34 on its thread\nECR 0x75 on its thread\nzorvek-send: Transfer stalled: no byte of " +
            FGame + " was read or sent for 1 s, so it was stopped\n$");
}

// The window reads the stall's message as the channel's last line, the name quoted as
// in any failure.
TEST_F(StallWatch, SaysSoOnTheProgressChannel)
{
    const std::string Game = FGame;
    FGame = FFolder.Write("a\nb.v64", Pattern(100000));
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    const pid_t Child = fork();
    if (Child == 0) {
        close(Ends[0]);
        TProgressWriter Writer(Ends[1]);
        Send(
            [](TGameDoctorAction Action) {
                if (Action == gdaSending) poll(nullptr, 0, -1);
            },
            &Writer);
    }
    close(Ends[1]);
    const std::string Lines = ReadToEnd(Ends[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == ExitFailed) << Status;
    EXPECT_EQ(Lines, ("failed Transfer stalled: no byte of '" + FFolder.Path("").string() +
                      "a'$'\\n''b.v64' was sent for 1 s, so it was stopped; its progress could not be "
                      "written (a terminal on hold, or a pipe that nobody reads)\n"));
    FGame = Game;
}

// A device that takes its time over every byte is no stall, however long the whole
// takes: each byte moved counts.
TEST_F(StallWatch, LeavesASlowTransferThatMovesAlone)
{
    class TSlowDevice : public TReportingDevice {
    public:
        std::uint8_t ReadByte(std::uint16_t Address) override
        {
            std::this_thread::sleep_for(2ms);
            return TReportingDevice::ReadByte(Address);
        }
    };
    FGame = FFolder.Write("slow.v64", Pattern(1200));
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            TSlowDevice Slow;
            Send([](TGameDoctorAction) {}, nullptr, &Slow);
        },
        ::testing::ExitedWithCode(0), "^ECR 0x34 on its thread\nECR 0x75 on its thread\n$");
    EXPECT_GT(std::chrono::steady_clock::now() - Start, 2s);
}

// A real FUSE file whose server stops answering and ignores the interrupt the kernel
// sends it for a handled signal: the transfer's thread is stuck in the kernel, and the
// watch puts the ECR back from its own thread. The stuck thread, and with it the
// program's end, waits for the server even when killed, so the server goes once the
// watch has said its piece.
TEST_F(StallWatch, EndsATransferStuckInAReadFromAFuseFile)
{
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse to mount a FUSE file system";
    const std::string Mount = FFolder.Path("fuse");
    std::filesystem::create_directory(Mount);
    const pid_t Server = fork();
    if (Server == 0) {
        execl(ZORVEK_STALLING_FILE_SYSTEM, ZORVEK_STALLING_FILE_SYSTEM, Mount.c_str(), nullptr);
        _exit(127);
    }
    FGame = Mount + "/stall.v64";
    struct stat Status {};
    for (int Wait = 0; Wait < 500 && (stat(FGame.c_str(), &Status) != 0 || Status.st_size != 1 << 20); ++Wait)
        usleep(10'000);
    const bool Mounted = Status.st_size == 1 << 20;
    int Said[2];
    ASSERT_EQ(pipe(Said), 0);
    const pid_t Child = Mounted ? fork() : -1;
    if (Child == 0) {
        dup2(Said[1], STDERR_FILENO);
        Send([](TGameDoctorAction) {});
    }
    close(Said[1]);
    std::string Stderr;
    char Buffer[4096];
    for (ssize_t Count; Stderr.find("Transfer stalled") == std::string::npos &&
                        (Count = read(Said[0], Buffer, sizeof Buffer)) > 0;)
        Stderr.append(Buffer, static_cast<std::size_t>(Count));
    kill(Server, SIGKILL);
    waitpid(Server, nullptr, 0);
    int ChildStatus = 0;
    if (Child > 0) waitpid(Child, &ChildStatus, 0);
    for (ssize_t Count; (Count = read(Said[0], Buffer, sizeof Buffer)) > 0;)
        Stderr.append(Buffer, static_cast<std::size_t>(Count));
    close(Said[0]);
    umount2(Mount.c_str(), MNT_DETACH);
    if (!Mounted) GTEST_SKIP() << "this system mounts no FUSE file system";
    EXPECT_TRUE(WIFEXITED(ChildStatus) && WEXITSTATUS(ChildStatus) == ExitFailed) << ChildStatus;
    EXPECT_EQ(Stderr,
              "ECR 0x34 on its thread\nECR 0x75 on another\nzorvek-send: Transfer stalled: the file system " +
                  FGame +
                  " lies on stopped answering; nothing came from it for 1 s, so the transfer was "
                  "stopped\n");
}

TEST(StallLimit, LiesWellPastEveryWaitOfTheLinkAtTheSlowestRead)
{
    // The link's waits, each as long as it may be, at the slowest read a port has.
    const auto SyncWaits = TGameDoctor::SyncWaits * TGameDoctor::SyncPollLimit * SlowestPortRead;
    const auto ByteWait = TGameDoctor::BytePollLimit * SlowestPortRead;
    EXPECT_GE(StallLimit, SyncWaits + ByteWait + 10s);
    EXPECT_LE(StallLimit, 2min);  // a stalled send is not left hanging for long
}

}  // namespace
}  // namespace zorvek::cli
