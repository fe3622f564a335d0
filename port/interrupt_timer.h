#pragma once

#include <signal.h>
#include <time.h>

#include <chrono>

namespace zorvek {

// Breaks a blocking system call of the calling thread at a deadline: from Deadline on,
// a timer signals this thread (SIGALRM, with a handler that does nothing and does not
// restart calls) every RepeatEvery until the object ends, so a signal that lands just
// before the call starts cannot leave it blocked. The thread's old SIGALRM handler and
// signal mask come back at the end, with no signal of this timer left pending.
class TInterruptTimer {
public:
    static constexpr std::chrono::milliseconds RepeatEvery{100};

    explicit TInterruptTimer(std::chrono::steady_clock::time_point Deadline);
    ~TInterruptTimer();
    TInterruptTimer(const TInterruptTimer&) = delete;
    TInterruptTimer& operator=(const TInterruptTimer&) = delete;

private:
    void RestoreSignals();
    [[noreturn]] void Fail();

    struct sigaction FOldAction;
    sigset_t FOldMask;
    timer_t FTimer;
};

}  // namespace zorvek
