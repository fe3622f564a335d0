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

// From now on each ending signal puts back a port mode a transfer switched
// (RestorePortModeFromSignal), runs BeforeEnding (which must be async-signal-safe), and
// ends the program as the signal would by default (the shell sees 128 + the signal).
// So does a fault signal that a process sent (kill, tgkill, sigqueue: si_code 0 or
// less); a real fault (si_code above 0) gets the action it had before, the default or
// a sanitizer's, as the faulting instruction runs again.
// A signal the program was started with ignored (nohup's SIGHUP, a background job's
// SIGINT) stays ignored; one it was started with blocked is unblocked on the calling
// thread (call it before any other thread starts). SIGPIPE is ignored: a reader that
// has gone shows as EPIPE at the write, an error that unwinds the transfer like any other.
// Any thread may take the signal: where it is not the one that switched the mode (the
// one ioperm granted the registers to), the signal is passed on to that thread.
void HandleEndingSignals(void (*BeforeEnding)() noexcept = nullptr);

}  // namespace zorvek
