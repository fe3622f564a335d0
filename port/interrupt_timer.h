#pragma once

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>

namespace zorvek {

// Breaks a blocking system call of the calling thread at a deadline: from Deadline on,
// a timer signals this thread (SIGALRM, with a handler that does nothing and does not
// restart calls) every RepeatEvery until the object ends, so a signal that lands just
// before the call starts cannot leave it blocked. The thread's old SIGALRM handler and
// signal mask come back at the end, with no signal of this timer left pending.
// Where no timer of its own can be made for the thread (timer_create reserves a queued
// signal, which RLIMIT_SIGPENDING, ulimit -i, may forbid) the process's real-time
// interval timer stands in: its SIGALRM is never refused, and reaches this thread in a
// process where no other thread takes SIGALRM, as in zorvek-send.
class TInterruptTimer {
public:
    static constexpr std::chrono::milliseconds RepeatEvery{100};

    explicit TInterruptTimer(std::chrono::steady_clock::time_point Deadline);
    ~TInterruptTimer();
    TInterruptTimer(const TInterruptTimer&) = delete;
    TInterruptTimer& operator=(const TInterruptTimer&) = delete;

private:
    void RestoreSignals();
    void StartProcessTimer(std::chrono::steady_clock::time_point Deadline);
    [[noreturn]] void Fail();

    struct sigaction FOldAction;
    sigset_t FOldMask;
    timer_t FTimer;
    bool FProcessTimer = false;
    itimerval FOldProcessTimer{};
};

}  // namespace zorvek
