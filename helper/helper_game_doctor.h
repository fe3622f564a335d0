#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "channel/progress_channel.h"
#include "transfer/component.h"
#include "transfer/exception.h"
#include "transfer/game_doctor.h"

namespace zorvek {

// A transfer ended because the program asked for it (THelperGameDoctor::Stop).
class ETransferStopped : public Exception {
public:
    ETransferStopped();
};

// The window's transfer component. It has TGameDoctor's Port, OnProgress and SendFile,
// but runs each transfer in a child process, the helper program zorvek-send, which alone
// may hold port rights: the window holds none, so nothing it loads can reach a port.
// SendFile returns only once the transfer has ended, as TGameDoctor's does, raising
// OnProgress for each event the child reports on its progress channel
// (channel/progress_channel.h), and throws the child's error with its message as it
// stands. Between the child's news it sleeps in its Wait, a seam the window fills with its
// event loop, so that it stays alive. The child's lines must come in their order; a child
// that breaks the channel's rules, falls silent or does not end is stopped: SIGTERM (and
// SIGCONT, on which a stopped child acts on it), then SIGKILL. It waits for the child's
// end within bounds alone, never for a child stuck in the kernel.
class THelperGameDoctor : public TComponent {
public:
    // How long the child may take to end once its channel has closed.
    static constexpr std::chrono::milliseconds EndBound{2000};
    // How long a child that is stopped gets after SIGTERM, on which it puts the port back,
    // before SIGKILL.
    static constexpr std::chrono::milliseconds StopBound{1000};
    // How long a child that has reported its failure may take to end before it is
    // stopped, and one sent SIGKILL before it is left: that one is stuck in the kernel (a
    // read from a file system that stopped answering), where no signal reaches it. It ends
    // when the kernel lets it go, with the port put back by its own stall watch, and a
    // later SendFile reaps it. So SendFile ends within 2 s of a stop or of a failure.
    static constexpr std::chrono::milliseconds KillBound{150};
    // The descriptor on which the child writes its progress lines.
    static constexpr int ProgressFd = 3;

    // A descriptor a Wait watches, and whether the Wait found that it can be read.
    struct TWatched {
        int Fd;
        bool Ready = false;
    };
    // Sleeps until one of Watched can be read, or Timeout has passed, and marks those that
    // can. It may return sooner, with none marked.
    using TWait = std::function<void(std::span<TWatched> Watched, std::chrono::milliseconds Timeout)>;
    // The default Wait: poll(2).
    static void PollWait(std::span<TWatched> Watched, std::chrono::milliseconds Timeout) noexcept;

    struct THelper {
        std::string Path;       // the program to run: zorvek-send
        bool Simulate = false;  // a simulated device stands on LPT1
        // How long the child may stay silent before it is taken for hung and stopped.
        std::chrono::milliseconds SilenceLimit = ProgressSilenceLimit;
        std::chrono::milliseconds EndBound = THelperGameDoctor::EndBound;
        std::chrono::milliseconds StopBound = THelperGameDoctor::StopBound;
    };

    // zorvek-send in the folder of the running program: never searched for in PATH.
    static std::string HelperBesideThisProgram();

    THelperGameDoctor(TComponent* AOwner, THelper Helper);
    ~THelperGameDoctor() override;

    // As TGameDoctor's: an ordinal that names no port is kept, and the port stays.
    TParallelPort Port() const noexcept { return FSelectedPort; }
    void SetPort(TParallelPort Value) noexcept;
    std::uint16_t PortBase() const noexcept { return FStandardPort->Base; }

    const TProgressEvent& OnProgress() const noexcept { return FProgressHandler; }
    void SetOnProgress(TProgressEvent Handler) { FProgressHandler = std::move(Handler); }

    // Wait must not throw.
    void SetWait(TWait Wait) { FWait = std::move(Wait); }

    void SendFile(const std::string& FileName);
    // Asks a running SendFile, from its Wait or its OnProgress, to end the transfer: the
    // Wait returns, zorvek-send is stopped as above, SIGTERM first, on which it puts the
    // port back, and SendFile throws ETransferStopped. Nothing happens when no transfer
    // runs.
    void Stop() noexcept;
    bool Sending() const noexcept { return FSending; }

private:
    pid_t StartHelper(const std::string& FileName, int ProgressWriteFd) const;
    // Passes on one line of the child's; remembers its failure or its success.
    void Take(const TProgressLine& Line, const std::string& FileName);
    // How the child ended: its wait status, or nothing where another part of the program
    // reaped it first (SIGCHLD ignored).
    void Finish(const std::optional<int>& Status) const;
    void ThrowAnyFailure() const;
    // Reaps the children left behind that have ended since.
    void ReapLeftBehind() noexcept;

    struct TOutcome {
        std::optional<std::string> Failure;
        bool Sent = false;
    };

    THelper FHelper;
    TParallelPort FSelectedPort = ppLPT1;
    const TStandardPort* FStandardPort = &StandardPorts[ppLPT1];
    TProgressEvent FProgressHandler;
    TWait FWait = PollWait;
    TOutcome FOutcome;
    bool FSending = false;
    bool FStopWanted = false;
    int FWakeFd = -1;  // while sending: written by Stop, so that the Wait returns
    // The pidfds of children that had not ended within their bound, stuck in the kernel.
    std::vector<int> FLeftBehind;
};

}  // namespace zorvek
