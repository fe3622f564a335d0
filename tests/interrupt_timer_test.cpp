// The time limit on a blocking wait, tried on a pipe that never delivers.
#include "port/interrupt_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace zorvek::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int> OldHandlerCalls{0};
void CountCall(int)
{
    ++OldHandlerCalls;
}

// Each case runs twice: with a timer of the thread's own, and with none to be had, as
// under ulimit -i 0 (no queued signal may be pending), where the process timer stands in.
class InterruptTimer : public ::testing::TestWithParam<bool> {
protected:
    InterruptTimer()
    {
        getrlimit(RLIMIT_SIGPENDING, &FSavedLimit);
        if (GetParam()) {
            const rlimit None{0, FSavedLimit.rlim_max};
            EXPECT_EQ(setrlimit(RLIMIT_SIGPENDING, &None), 0);
            EXPECT_FALSE(OwnTimerAvailable()) << "the limit did not take the thread's timer away";
        }
        struct sigaction Counting {};
        Counting.sa_handler = CountCall;
        sigemptyset(&Counting.sa_mask);
        sigaction(SIGALRM, &Counting, &FSaved);
        OldHandlerCalls = 0;
        EXPECT_EQ(pipe(FPipe), 0);
    }
    ~InterruptTimer() override
    {
        close(FPipe[0]);
        close(FPipe[1]);
        sigaction(SIGALRM, &FSaved, nullptr);
        setrlimit(RLIMIT_SIGPENDING, &FSavedLimit);
    }

    static bool OwnTimerAvailable()
    {
        sigevent Event{};
        Event.sigev_notify = SIGEV_NONE;
        timer_t Timer;
        if (timer_create(CLOCK_MONOTONIC, &Event, &Timer) != 0) return false;
        timer_delete(Timer);
        return true;
    }

    // A read that blocks until a signal breaks it: its errno.
    int BlockingRead()
    {
        char Byte;
        return read(FPipe[0], &Byte, 1) < 0 ? errno : 0;
    }

    int FPipe[2];
    struct sigaction FSaved;
    rlimit FSavedLimit{};
};

INSTANTIATE_TEST_SUITE_P(, InterruptTimer, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "NoTimerLeft" : "OwnTimer"; });

TEST_P(InterruptTimer, BreaksABlockingCallAtTheDeadline)
{
    const auto Start = Clock::now();
    {
        const TInterruptTimer Timer(Start + 200ms);
        EXPECT_EQ(BlockingRead(), EINTR);
        EXPECT_GE(Clock::now() - Start, 200ms);
        EXPECT_LT(Clock::now() - Start, 2s);
    }
    EXPECT_EQ(OldHandlerCalls, 0);
}

// Signals keep coming, so a call that starts after the first one is broken too.
TEST_P(InterruptTimer, BreaksACallThatStartsAfterTheDeadline)
{
    const TInterruptTimer Timer(Clock::now());
    usleep(50'000);  // the first signal lands here, and breaks only the sleep
    EXPECT_EQ(BlockingRead(), EINTR);
    EXPECT_EQ(OldHandlerCalls, 0);
}

// Afterwards the program's own handler and mask are back, and no signal of the timer
// is left to reach them.
TEST_P(InterruptTimer, LeavesNothingBehind)
{
    sigset_t Alarm, Before, After, Pending;
    sigemptyset(&Alarm);
    sigaddset(&Alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &Alarm, &Before);
    {
        const TInterruptTimer Timer(Clock::now());
        EXPECT_EQ(BlockingRead(), EINTR);  // delivered although the thread had it blocked
        usleep(300'000);                   // more signals arrive, some maybe while it ends
    }
    pthread_sigmask(SIG_SETMASK, &Before, &After);
    EXPECT_TRUE(sigismember(&After, SIGALRM));
    sigpending(&Pending);
    EXPECT_FALSE(sigismember(&Pending, SIGALRM));
    usleep(300'000);
    EXPECT_EQ(OldHandlerCalls, 0);
    struct sigaction Now;
    sigaction(SIGALRM, nullptr, &Now);
    EXPECT_EQ(Now.sa_handler, CountCall);
}

}  // namespace
}  // namespace zorvek::testing
