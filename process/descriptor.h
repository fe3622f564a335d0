#pragma once

#include <unistd.h>

#include <utility>

namespace zorvek {

// A file descriptor this owns and closes when it ends, or earlier by Close. It may hold
// a failed open's -1, so that the caller reads errno after it; moving hands it on.
class TDescriptor {
public:
    explicit TDescriptor(int Fd) noexcept : FFd(Fd) {}
    ~TDescriptor() { Close(); }
    TDescriptor(TDescriptor&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    TDescriptor& operator=(TDescriptor&&) = delete;

    int Get() const noexcept { return FFd; }
    bool Open() const noexcept { return FFd >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int Release() noexcept { return std::exchange(FFd, -1); }
    void Close() noexcept
    {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

}  // namespace zorvek
