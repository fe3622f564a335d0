#pragma once

#include <chrono>

namespace zorvek {

// How long a program waits for the kernel's claim on a printer port that another driver
// or program holds. zorvek-send claims the port before its transfer begins, so this is
// also the longest it may stay silent on its progress channel before its first line.
constexpr std::chrono::seconds PortClaimTimeout{5};

}  // namespace zorvek
