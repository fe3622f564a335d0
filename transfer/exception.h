#pragma once

#include <stdexcept>
#include <string>

namespace zorvek {

// Base of every failure the system reports: one message, shown to the user as it stands.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened for sending. The message is the window's text as it
// stands; the reason (such as "Permission denied") is kept apart for a caller that has
// room to show it.
class EFOpenError : public Exception {
public:
    EFOpenError(const std::string& FileName, std::string Reason)
        : Exception("Cannot open file " + FileName), FReason(std::move(Reason))
    {}
    const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FReason;
};

}  // namespace zorvek
