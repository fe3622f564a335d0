// The time limit on a blocking wait, tried on a pipe that never delivers.
#include "port/interrupt_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zorvek::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int> OldHandlerCalls{0};
void CountCall(int) { ++OldHandlerCalls; }

class InterruptTimer : public ::testing::Test {
protected:
    InterruptTimer()
    {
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
    }

    // A read that blocks until a signal breaks it: its errno.
    int BlockingRead()
    {
        char Byte;
        return read(FPipe[0], &Byte, 1) < 0 ? errno : 0;
    }

    int FPipe[2];
    struct sigaction FSaved;
};

TEST_F(InterruptTimer, BreaksABlockingCallAtTheDeadline)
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
TEST_F(InterruptTimer, BreaksACallThatStartsAfterTheDeadline)
{
    const TInterruptTimer Timer(Clock::now());
    usleep(50'000);  // the first signal lands here, and breaks only the sleep
    EXPECT_EQ(BlockingRead(), EINTR);
    EXPECT_EQ(OldHandlerCalls, 0);
}

// Afterwards the program's own handler and mask are back, and no signal of the timer
// is left to reach them.
TEST_F(InterruptTimer, LeavesNothingBehind)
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
