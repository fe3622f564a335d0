#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/exit_status.h"
#include "channel/progress_channel.h"
#include "transfer/exception.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {

// The stall bound: how long a transfer may go without moving a byte before it is ended.
// It lies past the link's own longest quiet stretch, the sync's waits and the first
// byte's (TGameDoctor::LongestQuietReads port reads), at the slowest read a port has:
// one through /dev/port, a system call besides the bus cycle. A quarter more for a
// loaded machine.
constexpr std::chrono::microseconds SlowestPortRead{3};
constexpr std::chrono::seconds StallMargin{12};
constexpr std::chrono::seconds StallLimit =
    std::chrono::duration_cast<std::chrono::seconds>(TGameDoctor::LongestQuietReads * SlowestPortRead) +
    StallMargin;

// The failure a stalled transfer ends with: it names the file, the stall and what the
// transfer's thread stood still in, which is the likely cause.
EFileError StallError(const std::string& FileName, std::chrono::milliseconds Limit, TGameDoctor::TWork Work);

// Ends a transfer that no longer moves, whatever its thread is stuck in (a read from a
// network or FUSE file that never returns, a progress pipe that nobody reads). A thread
// of its own reads Doctor's BytesMoved every Tick; once it has not changed for Limit,
// counted in Ticks so that time the process spends stopped (Ctrl+Z) does not count, it
// ends the transfer as an ending signal would (PutBackBeforeEnding: the port's thread
// stopped, the port mode put back), writes StallError for the file and the work at hand
// (Doctor's FileAtWork and WorkAtHand) on stderr and, where there is
// one, on the progress channel, and ends the program with ExitFailed. Make it on the
// thread that drives the port, after port access was opened, so that its thread shares
// the grants. Each Tick it also takes an ending signal the kernel aimed at a thread
// stuck in the kernel (TakeWaitingEndingSignals).
class TStallWatch {
public:
    static constexpr std::chrono::milliseconds Tick{250};
    // How long the end may take to write its messages before SIGALRM ends the program.
    static constexpr unsigned EndGuardSeconds = 2;

    TStallWatch(const TGameDoctor& Doctor, std::vector<std::string> Files, TProgressWriter* Pipe,
                std::chrono::milliseconds Limit = StallLimit);
    ~TStallWatch();
    TStallWatch(const TStallWatch&) = delete;
    TStallWatch& operator=(const TStallWatch&) = delete;

private:
    void Watch();
    [[noreturn]] void EndStalled() const;

    const TGameDoctor& FDoctor;
    std::vector<std::string> FFiles;
    TProgressWriter* FPipe;
    std::chrono::milliseconds FLimit;
    std::mutex FLock;
    std::condition_variable FStopped;
    bool FStop = false;
    std::thread FThread;
};

}  // namespace zorvek::cli
