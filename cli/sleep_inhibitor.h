#pragma once

#include <chrono>
#include <string>

#include "process/program_names.h"

namespace zorvek::cli {

// While it lives, systemd-logind keeps the computer from suspending or going idle, so
// that a send that takes minutes is not cut off: an inhibitor lock ("sleep:idle", mode
// "block", who "zorvek-send", why "Sending to the Doctor64") taken on the system bus
// with sd-bus, which logind holds while the descriptor it hands out stays open. Take it
// after the privilege drop: the bus, logind and polkit then see the user who ran the
// program. A process started privileged (set-user-ID, file capabilities) reads no bus
// address from its environment (sd-bus uses secure_getenv), so its user cannot point
// it at a bus of their own.
// No bus, no logind or a refusal is no error: nothing is held, and Failure says why.
class TSleepInhibitor {
public:
    static constexpr const char* What = "sleep:idle";
    static constexpr const char* Who = SendProgramName;
    static constexpr const char* Why = "Sending to the Doctor64";
    static constexpr const char* Mode = "block";
    // How long logind may take to answer; the send waits for it.
    static constexpr std::chrono::milliseconds AnswerTimeout{2000};

    TSleepInhibitor();
    ~TSleepInhibitor();
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    bool Held() const noexcept { return FFd >= 0; }
    // Why nothing is held; empty while the lock is held.
    const std::string& Failure() const noexcept { return FFailure; }

private:
    int FFd = -1;
    std::string FFailure;
};

}  // namespace zorvek::cli
