// Every way a transfer can be ended from outside puts back the ECR mode it found: a
// child sends a large file to the simulator, whose ECR starts in ECP mode, and is ended
// mid-transfer. The ECR the child leaves is kept in memory the test shares with it.
#include "port/ending_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel/progress_channel.h"
#include "port/port_mode.h"
#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t Ecr = 0x77A;
constexpr std::uint8_t EcpEcr = 0x75;

// What the sending child shows the test.
struct TShared {
    std::atomic<int> Ecr;
    std::atomic<bool> Sending;
};

// The simulator, noting its ECR in the shared memory after each write.
class TSharedEcrPort : public TPortAccess {
public:
    TSharedEcrPort(TDeviceSimulator& Device, TShared& Shared) : FDevice(Device), FShared(Shared) {}
    std::uint8_t ReadByte(std::uint16_t Address) override { return FDevice.ReadByte(Address); }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        FDevice.WriteByte(Address, Value);
        if (Address == Ecr) FShared.Ecr = *FDevice.Ecr();
    }

private:
    TDeviceSimulator& FDevice;
    TShared& FShared;
};

class EndingSignals : public ::testing::Test {
protected:
    EndingSignals()
    {
        FLarge = FFolder.Write("large.v64", {});
        EXPECT_EQ(truncate(FLarge.c_str(), 256 << 20), 0);
        void* Memory =
            mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(Memory, MAP_FAILED);
        FShared = new (Memory) TShared{EcpEcr, false};
    }
    ~EndingSignals() override { munmap(FShared, sizeof(TShared)); }

    // Starts the child sending, with the mode switched as a send switches it, writing a
    // progress line to ProgressFd (if given) at each step, as zorvek-send does for the
    // window. Returns once the transfer is under way.
    pid_t StartSending(int ProgressFd = -1, int ReadEnd = -1)
    {
        const pid_t Child = fork();
        if (Child == 0) {
            // SIGQUIT, SIGXCPU and SIGXFSZ would leave a core file behind.
            const rlimit NoCore{0, 0};
            setrlimit(RLIMIT_CORE, &NoCore);
        }
        if (Child == 0 && ReadEnd >= 0) close(ReadEnd);
        if (Child == 0) _exit(Send(ProgressFd));
        for (int Wait = 0; Wait < 2000 && !FShared->Sending; ++Wait) usleep(1000);
        EXPECT_TRUE(FShared->Sending);
        EXPECT_EQ(ecr::Mode(static_cast<std::uint8_t>(FShared->Ecr.load())), ecr::Ps2Mode);
        return Child;
    }

    int Send(int ProgressFd)
    {
        HandleEndingSignals();
        // A heartbeat on a pipe of the child's own, which nobody reads: it writes a few
        // bytes a period.
        int Beats[2];
        std::optional<TProgressWriter> Writer;
        std::optional<TProgressHeartbeat> Heartbeat;
        if (FWithHeartbeat && pipe(Beats) == 0) {
            Writer.emplace(Beats[1]);
            Heartbeat.emplace(*Writer, 10ms, [] { return 0; });
        }
        TDeviceSimulator Device;
        Device.AddEcr(Ecr, EcpEcr);
        Device.KeepData(false);
        TSharedEcrPort Port(Device, *FShared);
        TGameDoctor Doctor(nullptr, Port);
        Doctor.SetOnProgress(
            [this, ProgressFd](TGameDoctorAction Action, const std::string&, std::uint8_t, std::uint8_t) {
                if (Action == gdaSending) FShared->Sending = true;
                if (ProgressFd >= 0 && write(ProgressFd, "progress\n", 9) < 0)
                    throw Exception(std::string("Cannot report progress: ") + std::strerror(errno));
            });
        try {
            const TPortModeSwitch Mode(Port, Ecr);
            Doctor.SendFile(FLarge);
        } catch (const Exception&) {
            return 1;
        }
        return 0;
    }

    // As a shell gives it: 128 + the signal that ended the child. A child that has not
    // ended within a bound, long on a loaded machine, is killed, and the test fails.
    static int Status(pid_t Child)
    {
        int WaitStatus = 0;
        for (int Wait = 0; Wait < 60'000 && waitpid(Child, &WaitStatus, WNOHANG) == 0; ++Wait) usleep(1000);
        if (waitpid(Child, &WaitStatus, WNOHANG) == 0) {
            ADD_FAILURE() << "the child did not end";
            kill(Child, SIGKILL);
            waitpid(Child, &WaitStatus, 0);
        }
        return WIFSIGNALED(WaitStatus) ? 128 + WTERMSIG(WaitStatus) : WEXITSTATUS(WaitStatus);
    }

    TScratchFolder FFolder;
    std::string FLarge;
    TShared* FShared = nullptr;
    bool FWithHeartbeat = false;
};

TEST_F(EndingSignals, EachPutsBackTheModeFoundAndEndsTheProgramAsItWould)
{
    const std::vector<int> Listed{SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP, SIGTERM, SIGUSR1,  SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGRTMIN, SIGRTMAX};
    EXPECT_THAT(zorvek::EndingSignals(), ::testing::IsSupersetOf(Listed));
    for (const int Signal : Listed) {
        SCOPED_TRACE(strsignal(Signal));
        FShared->Sending = false;
        const pid_t Child = StartSending();
        kill(Child, Signal);
        EXPECT_EQ(Status(Child), 128 + Signal);
        EXPECT_EQ(FShared->Ecr, EcpEcr);
    }
}

// SEGV, BUS, ILL and FPE sent by a user are no faults: each way of sending one ends the
// transfer as the other ending signals do.
TEST_F(EndingSignals, AFaultSignalSentByAUserPutsBackTheModeFound)
{
    const struct {
        const char* How;
        void (*Send)(pid_t Child, int Signal);
    } Senders[] = {
        {"kill", [](pid_t Child, int Signal) { kill(Child, Signal); }},
        {"tgkill", [](pid_t Child, int Signal) { tgkill(Child, Child, Signal); }},
        {"sigqueue", [](pid_t Child, int Signal) { sigqueue(Child, Signal, sigval{}); }},
    };
    EXPECT_THAT(zorvek::FaultSignals(), ::testing::UnorderedElementsAre(SIGSEGV, SIGBUS, SIGILL, SIGFPE));
    for (const int Signal : zorvek::FaultSignals())
        for (const auto& Sender : Senders) {
            SCOPED_TRACE(std::string(Sender.How) + " " + strsignal(Signal));
            FShared->Sending = false;
            const pid_t Child = StartSending();
            Sender.Send(Child, Signal);
            EXPECT_EQ(Status(Child), 128 + Signal);
            EXPECT_EQ(FShared->Ecr, EcpEcr);
        }
}

// A parent that waits for its signals through signalfd keeps them blocked, and its
// children inherit that mask: they end on them all the same, the mode put back, rather
// than wait for the SIGKILL that follows.
TEST_F(EndingSignals, AreTakenWhereTheParentLeftThemBlocked)
{
    sigset_t Ending, Before;
    sigemptyset(&Ending);
    for (const int Signal : zorvek::EndingSignals()) sigaddset(&Ending, Signal);
    pthread_sigmask(SIG_BLOCK, &Ending, &Before);
    const pid_t Child = StartSending();
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    kill(Child, SIGTERM);
    EXPECT_EQ(Status(Child), 128 + SIGTERM);
    EXPECT_EQ(FShared->Ecr, EcpEcr);
}

// The heartbeat's thread takes signals like any other: one aimed at it alone (tgkill)
// ends the transfer as one aimed at the process does.
TEST_F(EndingSignals, ASignalToTheHeartbeatsThreadPutsBackTheModeFound)
{
    FWithHeartbeat = true;
    const pid_t Child = StartSending();
    ASSERT_EQ(tgkill(Child, ThreadCalled(Child, "heartbeat"), SIGTERM), 0);
    EXPECT_EQ(Status(Child), 128 + SIGTERM);
    EXPECT_EQ(FShared->Ecr, EcpEcr);
}

// The window that reads the progress lines is killed: the next line fails with EPIPE,
// not SIGPIPE, and the transfer ends as a failure with the mode put back.
TEST_F(EndingSignals, AReaderThatHasGoneFailsTheTransferWithTheModePutBack)
{
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = StartSending(Pipe[1], Pipe[0]);
    close(Pipe[1]);
    close(Pipe[0]);
    EXPECT_EQ(Status(Child), 1);
    EXPECT_EQ(FShared->Ecr, EcpEcr);
}

// Says on stderr which thread writes the port.
class TThreadReportingPort : public TPortAccess {
public:
    std::uint8_t ReadByte(std::uint16_t) override { return EcpEcr; }
    void WriteByte(std::uint16_t, std::uint8_t Value) override
    {
        std::fprintf(stderr, "0x%02X on %s\n", Value, gettid() == FOwner ? "its thread" : "another");
    }
    const pid_t FOwner = gettid();
};

// ioperm's grants belong to the thread that asked for them (and those it starts after):
// a signal another thread takes has the thread that switched the mode put it back,
// wherever it is waiting, and stop there.
TEST(EndingSignalsDeathTest, ASignalAnotherThreadTakesIsPutBackByTheSwitchsThread)
{
    EXPECT_EXIT(
        {
            HandleEndingSignals();
            TThreadReportingPort Port;
            const TPortModeSwitch Mode(Port, Ecr);
            std::thread([] { raise(SIGTERM); }).join();
            pause();
        },
        ::testing::KilledBySignal(SIGTERM), "^0x34 on its thread\n0x75 on its thread\n$");
}

// A switch's thread stuck in the kernel, where a handled signal does not reach it (a
// read from a FUSE file whose server never answers; here, all its signals blocked),
// cannot put the mode back: the thread that took the signal, started after the switch,
// does it for it, and the program ends as the signal would.
TEST(EndingSignalsDeathTest, TheModeOfAThreadStuckInTheKernelIsPutBackForIt)
{
    const auto StuckWhileAnotherTakesSigterm = [] {
        HandleEndingSignals();
        TThreadReportingPort Port;
        const TPortModeSwitch Mode(Port, Ecr);
        std::thread Other([] {
            usleep(50'000);
            raise(SIGTERM);
        });
        sigset_t All;
        sigfillset(&All);
        pthread_sigmask(SIG_BLOCK, &All, nullptr);
        for (;;) pause();
    };
    EXPECT_EXIT(StuckWhileAnotherTakesSigterm(), ::testing::KilledBySignal(SIGTERM),
                "^0x34 on its thread\n0x75 on another\n$");
}

// A real fault keeps its default action: nothing in memory can be trusted after one,
// so the port is left as it is. A sanitizer's own report would take the fault here.
TEST(EndingSignalsDeathTest, ARealFaultKeepsItsDefaultAction)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers take real faults";
#endif
    class TReportingPort : public TPortAccess {
    public:
        std::uint8_t ReadByte(std::uint16_t) override { return EcpEcr; }
        void WriteByte(std::uint16_t, std::uint8_t Value) override
        {
            std::fprintf(stderr, "0x%02X\n", Value);
        }
    };
    static volatile int Zero = 0, Seven = 7;
    const struct {
        int Signal;
        void (*Fault)();
    } Faults[] = {
        {SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
        {SIGFPE, [] { Zero = Seven / Zero; }},
        {SIGILL, [] { __builtin_trap(); }},
        {SIGBUS,
         [] {
             // A page of a mapping that lies beyond the end of its (empty) file.
             FILE* File = tmpfile();
             auto* Page =
                 static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(File), 0));
             Zero = *Page;
         }},
    };
    for (const auto& Case : Faults) {
        SCOPED_TRACE(strsignal(Case.Signal));
        const auto FaultWhileSwitched = [&Case] {
            const rlimit NoCore{};
            setrlimit(RLIMIT_CORE, &NoCore);
            HandleEndingSignals();
            TReportingPort Port;
            const TPortModeSwitch Mode(Port, Ecr);
            Case.Fault();
        };
        EXPECT_EXIT(FaultWhileSwitched(), ::testing::KilledBySignal(Case.Signal), "^0x34\n$");
    }
}

}  // namespace
}  // namespace zorvek::testing
