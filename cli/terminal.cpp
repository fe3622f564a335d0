#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <string_view>

#include "port/port_mode.h"

namespace zorvek::cli {
namespace {

constexpr std::size_t DefaultColumns = 80;

volatile std::sig_atomic_t LineOpen = 0;
volatile std::sig_atomic_t Resized = 1;  // nothing read yet

extern "C" void NoteResize(int)
{
    Resized = 1;
}

// Async-signal-safe only: the port mode's one port write, write(2) and raise(3).
// SA_RESETHAND has put the default action back, so the raised signal ends the program
// once this handler returns.
extern "C" void EndLineAndTerminate(int Signal)
{
    RestorePortModeFromSignal();
    if (LineOpen) {
        const char NewLine = '\n';
        [[maybe_unused]] const auto Written = write(STDERR_FILENO, &NewLine, 1);
    }
    raise(Signal);
}

// A signal the program was started with ignored (a background job's SIGINT) stays so.
void Install(int Signal, void (*Handler)(int), int Flags)
{
    struct sigaction Action {};
    if (sigaction(Signal, nullptr, &Action) == 0 && Action.sa_handler == SIG_IGN) return;
    Action.sa_handler = Handler;
    Action.sa_flags = Flags;
    sigemptyset(&Action.sa_mask);
    sigaction(Signal, &Action, nullptr);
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
        Resized = 0;
        winsize Size{};
        Columns = ioctl(Fd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0 ? Size.ws_col : DefaultColumns;
    }
    return Columns;
}

void HandleEndingSignals()
{
    Install(SIGINT, EndLineAndTerminate, SA_RESETHAND);
    Install(SIGTERM, EndLineAndTerminate, SA_RESETHAND);
}

void HandleTerminalSignals()
{
    Install(SIGWINCH, NoteResize, SA_RESTART);
    HandleEndingSignals();
}

void MarkLineOpen(bool Open) noexcept
{
    LineOpen = Open ? 1 : 0;
}

}  // namespace zorvek::cli
