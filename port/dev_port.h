#pragma once

#include <cstdint>
#include <string>

#include "lockdown.h"
#include "transfer/exception.h"
#include "transfer/port_access.h"

namespace zorvek {

// /dev/port refused, or an access through it failed.
class EPortAccess : public Exception {
public:
    using Exception::Exception;
};

// What to tell the user when /dev/port cannot be opened: Error is the open's errno,
// LockdownState the text of the kernel's lockdown file ("" if it has none).
std::string DescribePortOpenFailure(int Error, const std::string& LockdownState);

// Port access through /dev/port: one pread or pwrite of one byte at offset = address
// is exactly one inb or outb. Opening needs CAP_SYS_RAWIO; the descriptor keeps
// working after privileges are dropped. An open that failed is reported, as
// EPortAccess, at the first access, so a program can start without port rights.
class TDevPort : public TPortAccess {
public:
    explicit TDevPort(const std::string& Path = "/dev/port", const std::string& LockdownPath = LockdownFile);
    ~TDevPort() override;
    TDevPort(const TDevPort&) = delete;
    TDevPort& operator=(const TDevPort&) = delete;

    bool IsOpen() const noexcept { return FFd >= 0; }
    std::uint8_t ReadByte(std::uint16_t Address) override;
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override;

private:
    // Why the access at FAddress failed: the open's failure where there was one, else
    // the call's.
    [[noreturn, gnu::cold]] void FailAccess(const char* Operation) const;

    int FFd;
    // The access in progress, kept here rather than across the call: the byte's local
    // would give each access a stack guard to set and check, and the address a register
    // to save, for a failure that almost never comes.
    std::uint16_t FAddress = 0;
    std::uint8_t FByte = 0;
    std::string FOpenFailure;
};

}  // namespace zorvek
