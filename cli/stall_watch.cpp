/*
 * Ends the process when a transfer moves no bytes for the given limit. A thread started by the
 * constructor samples the transfer's byte counter once per tick, and any change restarts the
 * count. On a stall that same thread reports to standard error, then to the progress pipe if there
 * is one, and exits with the failure status. Otherwise the destructor stops and joins it, so the
 * doctor must outlive the watch.
 */
#include "stall_watch.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "failure_status.h"
#include "port/ending_signals.h"
#include "process/program_names.h"

namespace zorvek::cli {

EFileError StallError(const std::string& FileName, std::chrono::milliseconds Limit, TGameDoctor::TWork Work)
{
    // Rounded up to whole seconds: a limit of 2500 ms reads as 3 s.
    const std::string For =
        " for " + std::to_string(std::chrono::ceil<std::chrono::seconds>(Limit).count()) + " s";
    switch (Work) {
    case TGameDoctor::TWork::FileAccess:
        return EFileError(
            "Transfer stalled: the file system ", FileName,
            " lies on stopped answering; nothing came from it" + For + ", so the transfer was stopped");
    case TGameDoctor::TWork::Progress:
        return EFileError(
            "Transfer stalled: no byte of ", FileName,
            " was sent" + For +
                ", so it was stopped; its progress could not be written (a terminal on hold, or a "
                "pipe that nobody reads)");
    case TGameDoctor::TWork::Other: break;
    }
    return EFileError("Transfer stalled: no byte of ", FileName,
                      " was read or sent" + For + ", so it was stopped");
}

// The thread runs as soon as FThread is initialised, so FThread must be declared after every
// member that Watch uses.
TStallWatch::TStallWatch(const TGameDoctor& Doctor, std::vector<std::string> Files, TProgressWriter* Pipe,
                         std::chrono::milliseconds Limit)
    : FDoctor(Doctor), FFiles(std::move(Files)), FPipe(Pipe), FLimit(Limit), FThread([this] { Watch(); })
{}

TStallWatch::~TStallWatch()
{
    {
        // Setting the flag under the lock keeps the notification from falling between the
        // watcher's check of FStop and its sleep.
        const std::lock_guard Held(FLock);
        FStop = true;
    }
    FStopped.notify_one();
    FThread.join();
}

void TStallWatch::Watch()
{
    pthread_setname_np(pthread_self(), "stall watch");
    // Rounds up, so a limit that is no multiple of Tick still gets its last, partial tick.
    const auto QuietTicks = (FLimit + Tick - std::chrono::milliseconds(1)) / Tick;
    std::unique_lock Held(FLock);
    std::uint64_t Moved = FDoctor.BytesMoved();
    // The predicate makes a spurious wakeup go back to waiting, so a turn of the loop means a full
    // Tick passed without a stop.
    for (std::int64_t Quiet = 0; !FStopped.wait_for(Held, Tick, [this] { return FStop; });) {
        TakeWaitingEndingSignals();
        const std::uint64_t Now = FDoctor.BytesMoved();
        Quiet = Now == Moved ? Quiet + 1 : 0;
        Moved = Now;
        if (Quiet < QuietTicks) continue;
        Held.unlock();
        EndStalled();
    }
}

// What it writes is made before the port's thread stops, which may hold a lock they
// need. Writing may still wait (a terminal stopped with Ctrl+S, a full pipe): SIGALRM,
// at its default, bounds it.
void TStallWatch::EndStalled() const
{
    const std::size_t File = FDoctor.FileAtWork();
    // FileAtWork counts from 1, so 3 picks index 2; 0 falls back to the first file.
    const EFileError Error = StallError(FFiles.at(File == 0 ? 0 : File - 1), FLimit, FDoctor.WorkAtHand());
    const std::string Said = std::string(SendProgramName) + ": " + DescribeFailure(Error) + '\n';
    const TProgressLine Line{TProgressLine::Failed, gdaWaiting, 0, 0, ShownFailure(Error)};
    PutBackBeforeEnding();
    std::signal(SIGALRM, SIG_DFL);
    sigset_t Alarm;
    sigemptyset(&Alarm);
    sigaddset(&Alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &Alarm, nullptr);
    alarm(EndGuardSeconds);
    for (std::size_t Done = 0; Done < Said.size();) {
        const ssize_t Count = write(STDERR_FILENO, Said.data() + Done, Said.size() - Done);
        if (Count <= 0) break;
        Done += static_cast<std::size_t>(Count);
    }
    try {
        // Given up well before the guard, so that the status stays a failure's.
        if (FPipe)
            FPipe->Write(Line, TProgressWriter::TClock::now() + std::chrono::seconds(EndGuardSeconds) / 2);
    } catch (const Exception&) {
        // The reader has gone: the status says it all.
    }
    // Skips static destructors and exit handlers, which could wait for the stalled work.
    _exit(ExitFailed);
}

}  // namespace zorvek::cli
