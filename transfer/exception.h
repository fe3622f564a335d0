#pragma once

#include <stdexcept>
#include <string>

namespace zorvek {

// Base of every failure the system reports: one message, shown to the user as it stands.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened for sending.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(const std::string& FileName) : Exception("Cannot open file " + FileName) {}
};

}  // namespace zorvek
