/*
 * Turns a closing signal into an ordinary closing of the windows. The constructor opens a pipe,
 * has the event loop watch its read end and installs the handler that feeds it; Take then runs
 * outside the handler, where Qt may be called. It keeps the signal's number for EndAsReceived,
 * which raises that signal again.
 */
#include "closing_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zorvek {

namespace {

constexpr std::array ClosingSignals{SIGTERM, SIGHUP, SIGINT};

// The handler only writes the signal's number into the pipe, which the event loop reads.
std::array<int, 2> SignalPipe{-1, -1};

extern "C" void NoteSignal(int Signal)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back.
    const int Saved = errno;
    const auto Byte = static_cast<char>(Signal);
    [[maybe_unused]] const auto Written = write(SignalPipe[1], &Byte, 1);
    errno = Saved;
}

}  // namespace

TClosingSignals::TClosingSignals()
{
    if (pipe2(SignalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("Cannot watch for signals: ") + std::strerror(errno));
    FNotifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TClosingSignals::Take);
    struct sigaction Action {};
    Action.sa_handler = NoteSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    // One the program was started with ignored (nohup's SIGHUP) stays ignored.
    for (const int Signal : ClosingSignals) {
        struct sigaction Before {};
        if (sigaction(Signal, nullptr, &Before) == 0 && Before.sa_handler != SIG_IGN)
            sigaction(Signal, &Action, nullptr);
    }
}

TClosingSignals::~TClosingSignals()
{
    // Only signals still handled by NoteSignal are reset, so an ignored one stays ignored. This
    // precedes closing the pipe, which the handler writes to.
    struct sigaction Handled {};
    for (const int Signal : ClosingSignals)
        if (sigaction(Signal, nullptr, &Handled) == 0 && Handled.sa_handler == NoteSignal)
            signal(Signal, SIG_DFL);
    FNotifier.reset();
    for (int& End : SignalPipe) close(std::exchange(End, -1));
}

void TClosingSignals::Take()
{
    // The pipe does not block, so reading stops once it is empty. SIGTERM followed by SIGINT
    // leaves SIGTERM in FReceived.
    char Byte = 0;
    while (read(SignalPipe[0], &Byte, 1) == 1)
        if (FReceived == 0) FReceived = Byte;
    QApplication::closeAllWindows();
}

void TClosingSignals::EndAsReceived() const
{
    if (FReceived == 0) return;
    signal(FReceived, SIG_DFL);
    sigset_t Signal;
    sigemptyset(&Signal);
    sigaddset(&Signal, FReceived);
    // A blocked signal would stay pending after raise instead of ending the program here.
    pthread_sigmask(SIG_UNBLOCK, &Signal, nullptr);
    raise(FReceived);
}

}  // namespace zorvek
