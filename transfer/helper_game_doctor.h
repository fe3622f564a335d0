#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "component.h"
#include "game_doctor.h"
#include "progress_channel.h"

namespace zorvek {

// The window's transfer component. It has TGameDoctor's Port, OnProgress and SendFile,
// but runs each transfer in a child process, the helper program zorvek-send, which alone
// may hold port rights: the window holds none, so nothing it loads can reach a port.
// SendFile blocks until the child ends, as TGameDoctor's does, raising OnProgress for
// each event the child reports on its progress channel (progress_channel.h), and throws
// the child's error with its message as it stands.
class THelperGameDoctor : public TComponent {
public:
    // How long the child may stay silent before it is taken for hung and killed: its own
    // longest stretch without an event, the port claim (ClaimBound), the sync's seven
    // waits and a byte's wait at their poll limits (a poll takes about 1 us on a real
    // port), and a margin. A block of the file takes far less on any device that answers
    // as the link expects.
    static constexpr std::chrono::seconds ClaimBound{5};
    static constexpr int SyncWaits = 7;
    static constexpr std::chrono::seconds SilenceMargin{30};
    static constexpr std::chrono::milliseconds SilenceLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
        ClaimBound + SyncWaits * std::chrono::microseconds(TGameDoctor::SyncPollLimit) +
        std::chrono::microseconds(TGameDoctor::BytePollLimit) + SilenceMargin);
    // The descriptor on which the child writes its progress lines.
    static constexpr int ProgressFd = 3;

    struct THelper {
        std::string Path;       // the program to run: zorvek-send
        bool Simulate = false;  // a simulated device stands on LPT1
        std::chrono::milliseconds SilenceLimit = THelperGameDoctor::SilenceLimit;
    };

    // zorvek-send in the folder of the running program: never searched for in PATH.
    static std::string HelperBesideThisProgram();

    THelperGameDoctor(TComponent* AOwner, THelper Helper);

    TParallelPort Port() const noexcept { return FSelectedPort; }
    void SetPort(TParallelPort Value) noexcept { FSelectedPort = Value; }
    std::uint16_t PortBase() const noexcept;

    const TProgressEvent& OnProgress() const noexcept { return FProgressHandler; }
    void SetOnProgress(TProgressEvent Handler) { FProgressHandler = std::move(Handler); }

    void SendFile(const std::string& FileName);

private:
    pid_t StartHelper(const std::string& FileName, int ProgressWriteFd) const;
    // Passes on one line of the child's; remembers its failure or its success.
    void Take(const TProgressLine& Line, const std::string& FileName);

    struct TOutcome {
        std::optional<std::string> Failure;
        bool Sent = false;
    };

    THelper FHelper;
    TParallelPort FSelectedPort = ppLPT1;
    TProgressEvent FProgressHandler;
    TOutcome FOutcome;
};

}  // namespace zorvek
