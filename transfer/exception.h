#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zorvek {

// Base of every failure the system reports: one message, shown to the user as it stands.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure about one file. Its message names the file as given; MessageWith puts
// another form of the name in its place, for a caller that shows names quoted.
class EFileError : public Exception {
public:
    EFileError(std::string Before, const std::string& FileName, std::string After = {})
        : Exception(Before + FileName + After),
          FBefore(std::move(Before)),
          FFileName(FileName),
          FAfter(std::move(After))
    {}
    const std::string& FileName() const noexcept { return FFileName; }
    std::string MessageWith(std::string_view ShownName) const
    {
        return FBefore + std::string(ShownName) + FAfter;
    }

private:
    std::string FBefore, FFileName, FAfter;
};

// A file that cannot be opened for sending. The message is the window's text as it
// stands; the reason (such as "Permission denied") is kept apart for a caller that has
// room to show it.
class EFOpenError : public EFileError {
public:
    EFOpenError(const std::string& FileName, std::string Reason)
        : EFileError("Cannot open file ", FileName), FReason(std::move(Reason))
    {}
    const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FReason;
};

}  // namespace zorvek
