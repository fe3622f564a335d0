#include "interrupt_timer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "transfer/exception.h"

// glibc names the thread-id field of struct sigevent only from 2.37 on.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace zorvek {
namespace {

void Ignore(int) {}

sigset_t OnlyAlarm()
{
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGALRM);
    return Set;
}

timespec ToTimespec(std::chrono::nanoseconds Time)
{
    const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Time);
    return {static_cast<time_t>(Seconds.count()), static_cast<long>((Time - Seconds).count())};
}

}  // namespace

TInterruptTimer::TInterruptTimer(std::chrono::steady_clock::time_point Deadline)
{
    struct sigaction Action {};
    Action.sa_handler = Ignore;  // no SA_RESTART: the interrupted call returns EINTR
    sigemptyset(&Action.sa_mask);
    sigaction(SIGALRM, &Action, &FOldAction);
    const sigset_t Alarm = OnlyAlarm();
    pthread_sigmask(SIG_UNBLOCK, &Alarm, &FOldMask);

    sigevent Event{};
    Event.sigev_notify = SIGEV_THREAD_ID;
    Event.sigev_signo = SIGALRM;
    Event.sigev_notify_thread_id = gettid();
    // steady_clock is CLOCK_MONOTONIC, so the deadline can be set as an absolute time.
    const itimerspec When{ToTimespec(RepeatEvery), ToTimespec(Deadline.time_since_epoch())};
    if (timer_create(CLOCK_MONOTONIC, &Event, &FTimer) != 0) {
        if (errno != EAGAIN) Fail();
        StartProcessTimer(Deadline);
        return;
    }
    if (timer_settime(FTimer, TIMER_ABSTIME, &When, nullptr) != 0) {
        const int Error = errno;
        timer_delete(FTimer);
        errno = Error;
        Fail();
    }
}

// The interval timer counts from now, so the deadline becomes a delay (at least 1 us:
// zero would turn it off).
void TInterruptTimer::StartProcessTimer(std::chrono::steady_clock::time_point Deadline)
{
    const auto Delay = std::max<std::chrono::microseconds>(
        std::chrono::ceil<std::chrono::microseconds>(Deadline - std::chrono::steady_clock::now()),
        std::chrono::microseconds(1));
    const auto Interval = std::chrono::duration_cast<std::chrono::microseconds>(RepeatEvery);
    const auto ToTimeval = [](std::chrono::microseconds Time) {
        return timeval{static_cast<time_t>(Time.count() / 1'000'000),
                       static_cast<suseconds_t>(Time.count() % 1'000'000)};
    };
    const itimerval When{ToTimeval(Interval), ToTimeval(Delay)};
    if (setitimer(ITIMER_REAL, &When, &FOldProcessTimer) != 0) Fail();
    FProcessTimer = true;
}

TInterruptTimer::~TInterruptTimer()
{
    if (FProcessTimer)
        setitimer(ITIMER_REAL, &FOldProcessTimer, nullptr);
    else
        timer_delete(FTimer);
    // A signal the timer sent may still be pending; take it while the harmless
    // handler is in place, so the old handler never sees it.
    const sigset_t Alarm = OnlyAlarm();
    pthread_sigmask(SIG_BLOCK, &Alarm, nullptr);
    const timespec Now{};
    while (sigtimedwait(&Alarm, nullptr, &Now) == SIGALRM) {
    }
    RestoreSignals();
}

void TInterruptTimer::RestoreSignals()
{
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    sigaction(SIGALRM, &FOldAction, nullptr);
}

void TInterruptTimer::Fail()
{
    const std::string Reason = std::strerror(errno);
    RestoreSignals();
    throw Exception("Cannot set a time limit on a wait: " + Reason);
}

}  // namespace zorvek
