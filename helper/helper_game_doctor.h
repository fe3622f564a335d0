#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "channel/progress_channel.h"
#include "transfer/component.h"
#include "transfer/game_doctor.h"

namespace zorvek {

// The window's transfer component. It has TGameDoctor's Port, OnProgress and SendFile,
// but runs each transfer in a child process, the helper program zorvek-send, which alone
// may hold port rights: the window holds none, so nothing it loads can reach a port.
// SendFile blocks until the child ends, as TGameDoctor's does, raising OnProgress for
// each event the child reports on its progress channel (channel/progress_channel.h), and throws
// the child's error with its message as it stands. A child that breaks the channel's
// rules, falls silent or does not end is stopped: SIGTERM, then SIGKILL.
class THelperGameDoctor : public TComponent {
public:
    // How long the child may take to end once its channel has closed, and again after
    // SIGTERM (on which it puts the port back) before SIGKILL.
    static constexpr std::chrono::milliseconds EndBound{2000};
    // The descriptor on which the child writes its progress lines.
    static constexpr int ProgressFd = 3;

    struct THelper {
        std::string Path;       // the program to run: zorvek-send
        bool Simulate = false;  // a simulated device stands on LPT1
        // How long the child may stay silent before it is taken for hung and stopped.
        std::chrono::milliseconds SilenceLimit = ProgressSilenceLimit;
        std::chrono::milliseconds EndBound = THelperGameDoctor::EndBound;
    };

    // zorvek-send in the folder of the running program: never searched for in PATH.
    static std::string HelperBesideThisProgram();

    THelperGameDoctor(TComponent* AOwner, THelper Helper);

    // As TGameDoctor's: an ordinal that names no port is kept, and the port stays.
    TParallelPort Port() const noexcept { return FSelectedPort; }
    void SetPort(TParallelPort Value) noexcept;
    std::uint16_t PortBase() const noexcept { return FStandardPort->Base; }

    const TProgressEvent& OnProgress() const noexcept { return FProgressHandler; }
    void SetOnProgress(TProgressEvent Handler) { FProgressHandler = std::move(Handler); }

    void SendFile(const std::string& FileName);

private:
    pid_t StartHelper(const std::string& FileName, int ProgressWriteFd) const;
    // Passes on one line of the child's; remembers its failure or its success.
    void Take(const TProgressLine& Line, const std::string& FileName);
    void Finish(int Status) const;

    struct TOutcome {
        std::optional<std::string> Failure;
        bool Sent = false;
    };

    THelper FHelper;
    TParallelPort FSelectedPort = ppLPT1;
    const TStandardPort* FStandardPort = &StandardPorts[ppLPT1];
    TProgressEvent FProgressHandler;
    TOutcome FOutcome;
};

}  // namespace zorvek
