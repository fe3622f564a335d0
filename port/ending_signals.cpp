#include "ending_signals.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>

#include "port_mode.h"

namespace zorvek {
namespace {

constexpr std::array<int, 4> Faults{SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void (*volatile BeforeEndingHook)() noexcept = nullptr;

// What each fault signal did before the handler came: a real fault goes back to it.
std::array<struct sigaction, Faults.size()> ActionsBefore{};

sigset_t EndingSignalSet()
{
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : EndingSignals()) sigaddset(&Set, Signal);
    for (const int Signal : Faults) sigaddset(&Set, Signal);
    return Set;
}

// The kernel gives the signals it raises for an instruction a positive si_code; those
// a process sends have SI_USER (kill), SI_TKILL (tgkill), SI_QUEUE (sigqueue) or
// another code of 0 or less.
bool SentByAProcess(const siginfo_t& Info)
{
    return Info.si_code <= 0;
}

// Async-signal-safe only: one port write, the hook, sigaction and raise. The handler
// stays installed until the mode is back, so that the signal that stops the mode's
// thread still finds it. The raised signal, blocked while the handler runs, ends the
// program as soon as the handler returns. A real fault gets its earlier action back and
// returns: the instruction runs again and faults again.
extern "C" void PutBackAndEnd(int Signal, siginfo_t* Info, void*)
{
    const auto Fault = std::ranges::find(Faults, Signal);
    if (Fault != Faults.end() && !SentByAProcess(*Info)) {
        sigaction(Signal, &ActionsBefore[static_cast<std::size_t>(Fault - Faults.begin())], nullptr);
        return;
    }
    PutBackPortMode(Signal);
    if (BeforeEndingHook) BeforeEndingHook();
    struct sigaction Default {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    sigaction(Signal, &Default, nullptr);
    raise(Signal);
}

// Installs Action for Signal unless the program was started with it ignored; the action
// it had, unless it was this one already, is kept in Before.
bool Handle(int Signal, const struct sigaction& Action, struct sigaction& Before)
{
    struct sigaction Now {};
    if (sigaction(Signal, nullptr, &Now) != 0 || Now.sa_handler == SIG_IGN) return false;
    if (!(Now.sa_flags & SA_SIGINFO) || Now.sa_sigaction != PutBackAndEnd) Before = Now;
    return sigaction(Signal, &Action, nullptr) == 0;
}

}  // namespace

std::vector<int> EndingSignals()
{
    std::vector<int> Signals{SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,   SIGABRT,   SIGUSR1,
                             SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGVTALRM, SIGPROF,
                             SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,    SIGSYS};
    for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal) Signals.push_back(Signal);
    return Signals;
}

std::vector<int> FaultSignals()
{
    return {Faults.begin(), Faults.end()};
}

void PutBackBeforeEnding() noexcept
{
    PutBackPortMode(SIGTERM);
    if (BeforeEndingHook) BeforeEndingHook();
}

void TakeWaitingEndingSignals() noexcept
{
    const sigset_t Ending = EndingSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &Ending, nullptr);
}

void HandleEndingSignals(void (*BeforeEnding)() noexcept)
{
    BeforeEndingHook = BeforeEnding;
    struct sigaction Action {};
    Action.sa_sigaction = PutBackAndEnd;
    Action.sa_flags = SA_SIGINFO;
    // One ending at a time: a second signal waits while the first puts the mode back.
    Action.sa_mask = EndingSignalSet();
    sigset_t Handled;
    sigemptyset(&Handled);
    for (const int Signal : EndingSignals())
        if (struct sigaction Before{}; Handle(Signal, Action, Before)) sigaddset(&Handled, Signal);
    for (std::size_t Index = 0; Index < Faults.size(); ++Index)
        if (Handle(Faults[Index], Action, ActionsBefore[Index])) sigaddset(&Handled, Faults[Index]);
    // The mask is inherited: a parent that waits for its signals through signalfd leaves
    // them blocked, and a blocked SIGTERM would wait until the SIGKILL that follows it.
    pthread_sigmask(SIG_UNBLOCK, &Handled, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace zorvek
