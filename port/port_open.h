#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dev_port.h"
#include "transfer/port_access.h"

namespace zorvek {

// How the printer port's registers are reached.
// - Instructions: the processor's in and out instructions, after ioperm has granted
//   exactly the registers the link uses (x86 only). Nothing else is reachable.
// - DevPort: /dev/port, a system call per access, and an open descriptor that reaches
//   every I/O port of the machine.
// - Auto: Instructions where the build has them and the kernel allows ioperm, else DevPort.
enum class TAccessPath { Auto, Instructions, DevPort };

// Neither way in exists on this machine: no port instructions, and no /dev/port.
class ENoIoAccess : public EPortAccess {
public:
    using EPortAccess::EPortAccess;
};

// Stands in for a port that could not be opened: every access reports why.
class TRefusedPort : public TPortAccess {
public:
    explicit TRefusedPort(std::string Reason, bool NoWayIn = false)
        : FReason(std::move(Reason)), FNoWayIn(NoWayIn)
    {}
    std::uint8_t ReadByte(std::uint16_t) override { Refuse(); }
    void WriteByte(std::uint16_t, std::uint8_t) override { Refuse(); }

private:
    [[noreturn]] void Refuse() const
    {
        if (FNoWayIn) throw ENoIoAccess(FReason);
        throw EPortAccess(FReason);
    }

    std::string FReason;
    bool FNoWayIn;
};

// The system calls that opening port access makes, so tests can stand in for them.
class TPortSystem {
public:
    virtual ~TPortSystem() = default;
    // The instruction backend, or nullptr where this build has none.
    virtual std::unique_ptr<TPortAccess> PortInstructions() = 0;
    // Turns the port instructions on for one I/O port (ioperm): 0, or the errno.
    virtual int GrantPort(std::uint16_t Address) = 0;
    // Turns them off again (ioperm with 0), which needs no capability: 0, or the errno.
    virtual int RevokePort(std::uint16_t Address) = 0;
    virtual std::unique_ptr<TPortAccess> OpenDevPort() = 0;
    // Whether the kernel has /dev/port at all (it may be built without it).
    virtual bool HasDevPort() = 0;
    virtual std::string LockdownState() = 0;
};

// The running system: ioperm, /dev/port and the kernel's lockdown file.
TPortSystem& LinuxPortSystem();

// Whether this build has the port instructions and the kernel allows them at all
// (ioperm is not ENOSYS). Asks by turning a port off, which needs no privilege.
bool PortInstructionsAvailable(TPortSystem& System = LinuxPortSystem());

// The registers port access is turned on for: data and control of each base, then
// each ECR address.
std::vector<std::uint16_t> PortRegisters(std::span<const std::uint16_t> Bases,
                                         std::span<const std::uint16_t> EcrAddresses);

// Opens access to the data and control registers of each base, and to each of
// EcrAddresses (the extended control registers a transfer may have to switch), by Path.
// Call it before DropPrivileges: the kernel checks the capability only here, and the
// access keeps working after the drop. The ioperm grant belongs to the calling thread
// and the threads it starts afterwards, so call it on the thread that will send.
// Never throws for a refusal: the access returned then raises EPortAccess with the
// reason at its first use, so a program can start without port rights; ENoIoAccess
// where Path is Auto and the machine has neither the instructions nor /dev/port.
std::unique_ptr<TPortAccess> OpenPortAccess(std::span<const std::uint16_t> Bases, TAccessPath Path,
                                            TPortSystem& System = LinuxPortSystem(),
                                            std::span<const std::uint16_t> EcrAddresses = {});

}  // namespace zorvek
