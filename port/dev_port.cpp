#include "dev_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io_address.h"
#include "lockdown.h"

namespace zorvek {

namespace {

std::string AccessFailure(const char* Operation, std::uint16_t Address)
{
    return std::string("Port ") + Operation + " at " + FormatIoAddress(Address) +
           " through /dev/port failed: " + std::strerror(errno);
}

}  // namespace

std::string DescribePortOpenFailure(int Error, const std::string& LockdownState)
{
    // The kernel refuses a missing capability, and lockdown, with EPERM; the node's own
    // permissions (root:kmem 0640 on Debian) with EACCES.
    if (Error == EPERM && LockdownActive(LockdownState)) return DescribeLockdownRefusal("/dev/port");
    if (Error == EPERM)
        return "Not permitted to open /dev/port: run as root, or give the program the "
               "CAP_SYS_RAWIO capability";
    if (Error == EACCES)
        return "Permission denied opening /dev/port: run as root, or give the program write "
               "access to /dev/port as well as the CAP_SYS_RAWIO capability";
    if (Error == ENOENT) return "This kernel has no /dev/port, so the printer port cannot be reached";
    return std::string("Cannot open /dev/port: ") + std::strerror(Error);
}

TDevPort::TDevPort(const std::string& Path, const std::string& LockdownPath)
    : FFd(open(Path.c_str(), O_RDWR | O_CLOEXEC))
{
    if (FFd < 0) {
        const int Error = errno;
        FOpenFailure = DescribePortOpenFailure(Error, ReadLockdownState(LockdownPath));
    }
}

TDevPort::~TDevPort()
{
    if (FFd >= 0) close(FFd);
}

void TDevPort::FailAccess(const char* Operation) const
{
    if (FFd < 0) throw EPortAccess(FOpenFailure);
    throw EPortAccess(AccessFailure(Operation, FAddress));
}

// Each access is the one system call and its check, nothing more: a descriptor that
// failed to open fails the call itself.
std::uint8_t TDevPort::ReadByte(std::uint16_t Address)
{
    FAddress = Address;
    if (pread(FFd, &FByte, 1, Address) != 1) [[unlikely]]
        FailAccess("read");
    return FByte;
}

void TDevPort::WriteByte(std::uint16_t Address, std::uint8_t Value)
{
    FAddress = Address;
    FByte = Value;
    if (pwrite(FFd, &FByte, 1, Address) != 1) [[unlikely]]
        FailAccess("write");
}

}  // namespace zorvek
