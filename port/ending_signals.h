#pragma once

#include <vector>

namespace zorvek {

// The signals that end a program by default and can be caught: HUP, INT, QUIT, TRAP,
// ABRT, USR1, USR2, ALRM, TERM, STKFLT, VTALRM, PROF, XCPU, XFSZ, POLL, PWR, SYS and the
// real-time ones. SIGKILL cannot be caught; SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU stop
// rather than end. The faults (FaultSignals) are handled apart.
std::vector<int> EndingSignals();

// SEGV, BUS, ILL and FPE: raised by the kernel for a faulting instruction, after which
// nothing in memory can be trusted (and the sanitizers report them), but also sent by
// anyone with kill, like any other signal.
std::vector<int> FaultSignals();

// From now on each ending signal, and a fault signal a process sent, puts back a port
// mode a transfer switched (PutBackPortMode), runs BeforeEnding (which must be
// async-signal-safe) and ends the program as the signal would, so that no way of ending
// it leaves the port switched. A real fault keeps its action, signals started ignored
// stay ignored and SIGPIPE is ignored. Call it before any other thread starts; any
// thread may then take the signal. Each case: docs/port-session.md, "Signals".
void HandleEndingSignals(void (*BeforeEnding)() noexcept = nullptr);

// For a thread that ends the program other than by a signal (the end of a stalled
// transfer): puts back the port mode as an ending signal would, the port's thread
// stopped with SIGTERM, and runs BeforeEnding. The program must end right after it.
void PutBackBeforeEnding() noexcept;

// Has an ending signal that waits in the process's queue come to the calling thread,
// which must not block it. The kernel aims a signal sent to the process at one thread,
// and one stuck in the kernel (see PutBackPortMode) takes it only when it returns; the
// others see it only when they next change their signal mask. Call it now and then
// from a thread that wakes for reasons of its own.
void TakeWaitingEndingSignals() noexcept;

}  // namespace zorvek
