#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <span>

#include "helper/helper_game_doctor.h"

namespace zorvek {

// The window's Wait for its transfer component: sleeps in the application's event loop
// until one of the descriptors can be read or the timeout has passed, so that the window
// paints, answers the desktop and takes input meanwhile, and costs nothing while nothing
// happens. A transfer waits on the same few descriptors again and again: each is watched
// from its first wait until Forget, as watching one afresh wakes the event loop.
class TEventLoopWait {
public:
    using TWatched = THelperGameDoctor::TWatched;

    void Wait(std::span<TWatched> Watched, std::chrono::milliseconds Timeout) noexcept;
    // The descriptors are about to close.
    void Forget() noexcept { FNotifiers.clear(); }

private:
    void Mark(int Fd) noexcept;

    std::map<int, std::unique_ptr<QSocketNotifier>> FNotifiers;
    QTimer FTimeout;
    std::span<TWatched> FWaiting;
};

}  // namespace zorvek
