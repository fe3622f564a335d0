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

EFileError StallError(const std::string& FileName, std::chrono::milliseconds Limit)
{
    const auto Seconds = std::chrono::ceil<std::chrono::seconds>(Limit).count();
    return EFileError("Transfer stalled: no byte of ", FileName,
                      " was read or sent for " + std::to_string(Seconds) +
                          " s, so it was stopped; the file system it lies on may have stopped answering");
}

TStallWatch::TStallWatch(const TGameDoctor& Doctor, std::vector<std::string> Files, TProgressWriter* Pipe,
                         std::chrono::milliseconds Limit)
    : FDoctor(Doctor), FFiles(std::move(Files)), FPipe(Pipe), FLimit(Limit), FThread([this] { Watch(); })
{}

TStallWatch::~TStallWatch()
{
    {
        const std::lock_guard Held(FLock);
        FStop = true;
    }
    FStopped.notify_one();
    FThread.join();
}

void TStallWatch::Watch()
{
    pthread_setname_np(pthread_self(), "stall watch");
    const auto QuietTicks = (FLimit + Tick - std::chrono::milliseconds(1)) / Tick;
    std::unique_lock Held(FLock);
    std::uint64_t Moved = FDoctor.BytesMoved();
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
    const EFileError Error = StallError(FFiles.at(File == 0 ? 0 : File - 1), FLimit);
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
    _exit(ExitFailed);
}

}  // namespace zorvek::cli
