#pragma once

#include <cstddef>

namespace zorvek::cli {

// Whether a line may be redrawn in place on Fd: a terminal, and TERM names one that
// understands it (not unset, empty or "dumb").
bool CanRedraw(int Fd, const char* Term);

// The width of the terminal on Fd in columns (TIOCGWINSZ), read again only after the
// window was resized (SIGWINCH); 80 when the terminal does not say.
std::size_t TerminalColumns(int Fd);

// From now on every signal that ends the program puts back a port mode a transfer
// switched, ends an open progress line on stderr, and then ends the program as the
// signal would by default (the shell sees 128 + the signal); SIGPIPE is ignored (see
// port/ending_signals.h). Nothing else is done in the handlers: the transfer busy-waits
// on the port and would not notice a flag.
void HandleEndingSignalsForTerminal();

// SIGWINCH marks the width for reading again.
void HandleTerminalSignals();

// Whether a progress line on stderr lacks its newline, for the handlers above.
void MarkLineOpen(bool Open) noexcept;

}  // namespace zorvek::cli
