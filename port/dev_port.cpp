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

void TDevPort::RequireOpen() const
{
    if (FFd < 0) throw EPortAccess(FOpenFailure);
}

std::uint8_t TDevPort::ReadByte(std::uint16_t Address)
{
    RequireOpen();
    std::uint8_t Value;
    if (pread(FFd, &Value, 1, Address) != 1) throw EPortAccess(AccessFailure("read", Address));
    return Value;
}

void TDevPort::WriteByte(std::uint16_t Address, std::uint8_t Value)
{
    RequireOpen();
    if (pwrite(FFd, &Value, 1, Address) != 1) throw EPortAccess(AccessFailure("write", Address));
}

}  // namespace zorvek
