/*
 * Tells whether and how wide a progress line can be drawn, with signal handlers that share two
 * flags with the normal code: a resize only raises one, leaving the ioctl to the next width query,
 * and the other tells the ending handler to finish an open line.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <string_view>

#include "port/ending_signals.h"

namespace zorvek::cli {
namespace {

constexpr std::size_t DefaultColumns = 80;

volatile std::sig_atomic_t LineOpen = 0;
volatile std::sig_atomic_t Resized = 1;  // nothing read yet

extern "C" void NoteResize(int)
{
    Resized = 1;
}

// Async-signal-safe only: write(2).
void EndOpenLine() noexcept
{
    if (LineOpen) {
        const char NewLine = '\n';
        [[maybe_unused]] const auto Written = write(STDERR_FILENO, &NewLine, 1);
    }
}

}  // namespace

bool CanRedraw(int Fd, const char* Term)
{
    return isatty(Fd) == 1 && Term != nullptr && *Term != '\0' && std::string_view(Term) != "dumb";
}

std::size_t TerminalColumns(int Fd)
{
    static std::size_t Columns = DefaultColumns;
    if (Resized) {
        // Cleared before the ioctl, so that a resize arriving during it is picked up by the next
        // call instead of being lost.
        Resized = 0;
        winsize Size{};
        Columns = ioctl(Fd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0 ? Size.ws_col : DefaultColumns;
    }
    return Columns;
}

void HandleEndingSignalsForTerminal()
{
    zorvek::HandleEndingSignals(EndOpenLine);
}

void HandleTerminalSignals()
{
    struct sigaction Action {};
    Action.sa_handler = NoteResize;
    Action.sa_flags = SA_RESTART;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGWINCH, &Action, nullptr);
}

void MarkLineOpen(bool Open) noexcept
{
    LineOpen = Open ? 1 : 0;
}

}  // namespace zorvek::cli
