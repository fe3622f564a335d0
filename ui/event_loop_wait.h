#pragma once

#include <chrono>
#include <span>

namespace zorvek {

// The window's Wait for its transfer component: sleeps in the application's event loop
// until one of Fds can be read or Timeout has passed, so that the window paints, answers
// the desktop and takes input meanwhile, and costs nothing while nothing happens.
void WaitInEventLoop(std::span<const int> Fds, std::chrono::milliseconds Timeout) noexcept;

}  // namespace zorvek
