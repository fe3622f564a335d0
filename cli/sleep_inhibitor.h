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
// address from its environment (secure_getenv, as sd-bus does), so its user cannot
// point it at a bus of their own.
// The whole exchange (connect, authentication, Hello, Inhibit) is bounded by
// ExchangeTimeout, whatever the bus does: the send waits for it. No bus, no logind, a
// refusal or a bus that does not answer in time is no error: nothing is held, and
// Failure says why.
class TSleepInhibitor {
public:
    static constexpr const char* What = "sleep:idle";
    static constexpr const char* Who = SendProgramName;
    static constexpr const char* Why = "Sending to the Doctor64";
    static constexpr const char* Mode = "block";
    static constexpr std::chrono::milliseconds ExchangeTimeout{1500};

    TSleepInhibitor();
    ~TSleepInhibitor();
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    bool Held() const noexcept { return FFd >= 0; }
    // Why nothing is held; empty while the lock is held.
    const std::string& Failure() const noexcept { return FFailure; }
    // Nothing is held because there is no system bus or no logind on it, as on machines
    // without them: no news to a user.
    bool Unavailable() const noexcept { return FUnavailable; }

private:
    void Ask();
    void FailWith(std::string Failure, bool Unavailable = false);

    int FFd = -1;
    std::string FFailure;
    bool FUnavailable = false;
};

}  // namespace zorvek::cli
