#pragma once

#include <vector>

namespace zorvek {

// The signals that end a program by default and can be caught: HUP, INT, QUIT, ABRT,
// USR1, USR2, ALRM, TERM, STKFLT, VTALRM, PROF, XCPU, XFSZ, POLL, PWR and the real-time
// ones. SIGKILL cannot be caught; SIGSTOP and SIGTSTP stop rather than end. Faults
// (SEGV, BUS, ILL, FPE) are left to their default: after one, nothing in memory can be
// trusted, and the sanitizers report them.
std::vector<int> EndingSignals();

// From now on each ending signal puts back a port mode a transfer switched
// (RestorePortModeFromSignal), runs BeforeEnding (which must be async-signal-safe), and
// ends the program as the signal would by default (the shell sees 128 + the signal).
// A signal the program was started with ignored (nohup's SIGHUP, a background job's
// SIGINT) stays ignored; one it was started with blocked is unblocked on the calling
// thread (call it before any other thread starts). SIGPIPE is ignored: a reader that
// has gone shows as EPIPE at the write, an error that unwinds the transfer like any other.
// Any thread may take the signal: where it is not the one that switched the mode (the
// one ioperm granted the registers to), the signal is passed on to that thread.
void HandleEndingSignals(void (*BeforeEnding)() noexcept = nullptr);

}  // namespace zorvek
