#include "ending_signals.h"

#include <pthread.h>

#include <csignal>

#include "port_mode.h"

namespace zorvek {
namespace {

void (*volatile BeforeEndingHook)() noexcept = nullptr;

sigset_t EndingSignalSet()
{
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : EndingSignals()) sigaddset(&Set, Signal);
    return Set;
}

// Async-signal-safe only: one port write, the hook, sigaction and raise. The handler
// stays installed until the mode is back, so that a signal a thread passes on to the
// mode's thread still finds it. The raised signal, blocked while the handler runs,
// ends the program as soon as the handler returns.
extern "C" void PutBackAndEnd(int Signal)
{
    if (RestorePortModeFromSignal(Signal) == TSignalRestore::PassedOn) return;
    if (BeforeEndingHook) BeforeEndingHook();
    struct sigaction Default {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    sigaction(Signal, &Default, nullptr);
    raise(Signal);
}

bool StartedIgnored(int Signal)
{
    struct sigaction Action {};
    return sigaction(Signal, nullptr, &Action) == 0 && Action.sa_handler == SIG_IGN;
}

}  // namespace

std::vector<int> EndingSignals()
{
    std::vector<int> Signals{SIGHUP,    SIGINT,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                             SIGSTKFLT, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR};
    for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal) Signals.push_back(Signal);
    return Signals;
}

void HandleEndingSignals(void (*BeforeEnding)() noexcept)
{
    BeforeEndingHook = BeforeEnding;
    struct sigaction Action {};
    Action.sa_handler = PutBackAndEnd;
    // One ending at a time: a second signal waits while the first puts the mode back.
    Action.sa_mask = EndingSignalSet();
    sigset_t Handled;
    sigemptyset(&Handled);
    for (const int Signal : EndingSignals())
        if (!StartedIgnored(Signal)) {
            sigaction(Signal, &Action, nullptr);
            sigaddset(&Handled, Signal);
        }
    // The mask is inherited: a parent that waits for its signals through signalfd leaves
    // them blocked, and a blocked SIGTERM would wait until the SIGKILL that follows it.
    pthread_sigmask(SIG_UNBLOCK, &Handled, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace zorvek
