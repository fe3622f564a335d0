/*
 * Opens the way by which the program reaches its I/O ports: the processor's port instructions,
 * once ioperm has granted the registers, or /dev/port. OpenPortAccess makes the choice from the
 * requested path and asks a TPortSystem for everything that touches the kernel. The automatic path
 * turns to /dev/port only where the instructions or ioperm do not exist, not where permission is
 * refused. A refusal is handed back as a TRefusedPort that carries the reason, not thrown from
 * here.
 */
#include "port_open.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dev_port.h"
#include "io_address.h"
#include "lockdown.h"
#include "transfer/game_doctor.h"

#ifdef ZORVEK_PORT_INSTRUCTIONS
#include <sys/io.h>

#include <system_error>

#include "port_instructions.h"
#endif

namespace zorvek {
namespace {

const char* const UseDevPort = "use /dev/port instead (--port-access=dev-port)";

class TLinuxPortSystem : public TPortSystem {
public:
#ifdef ZORVEK_PORT_INSTRUCTIONS
    std::unique_ptr<TPortAccess> PortInstructions() override
    {
        return std::make_unique<TPortInstructions>();
    }
    int GrantPort(std::uint16_t Address) override
    {
        // Grants a single port to the calling thread; threads it starts later inherit the grant,
        // those already running do not get it.
        return ioperm(Address, 1, 1) == 0 ? 0 : errno;
    }
    int RevokePort(std::uint16_t Address) override
    {
        return ioperm(Address, 1, 0) == 0 ? 0 : errno;
    }
#else
    // Null tells the callers that the build has no instructions; they test it before they ask for
    // a grant.
    std::unique_ptr<TPortAccess> PortInstructions() override
    {
        return nullptr;
    }
    int GrantPort(std::uint16_t) override
    {
        return ENOSYS;
    }
    int RevokePort(std::uint16_t) override
    {
        return ENOSYS;
    }
#endif
    std::unique_ptr<TPortAccess> OpenDevPort() override
    {
        return std::make_unique<TDevPort>();
    }
    bool HasDevPort() override
    {
        // With an error code the check does not throw: a path that cannot be examined counts as
        // absent.
        std::error_code Error;
        return std::filesystem::exists("/dev/port", Error);
    }
    std::string LockdownState() override
    {
        return ReadLockdownState();
    }
};

// The first grant that failed, with its errno; Error 0 when every register was granted.
struct TGrantResult {
    int Error = 0;
    std::uint16_t Address = 0;
};

TGrantResult GrantRegisters(std::span<const std::uint16_t> Bases, std::span<const std::uint16_t> EcrAddresses,
                            TPortSystem& System)
{
    // Stops at the first refusal, and the registers granted before it stay granted.
    for (const std::uint16_t Register : PortRegisters(Bases, EcrAddresses))
        if (const int Error = System.GrantPort(Register)) return {Error, Register};
    return {};
}

// The reason to give when ioperm refused Address with Error.
std::string DescribeGrantFailure(int Error, std::uint16_t Address, const std::string& LockdownState)
{
    // The kernel answers both a missing capability and lockdown with EPERM.
    if (Error == EPERM && LockdownActive(LockdownState))
        return DescribeLockdownRefusal("the port instructions");
    // Lockdown was ruled out above, so EPERM here leaves the missing capability as the cause. The
    // order of the two tests matters: under lockdown this advice would not help.
    if (Error == EPERM)
        return "Not permitted to use the printer port's registers: run as root, or give the program "
               "the CAP_SYS_RAWIO capability (setcap cap_sys_rawio+ep)";
    if (Error == ENOSYS)
        return std::string(
                   "This kernel does not allow the port instructions (it was built without "
                   "CONFIG_X86_IOPL_IOPERM): ") +
               UseDevPort;
    return "Cannot turn on access to I/O port " + FormatIoAddress(Address) + ": " + std::strerror(Error);
}

// Auto's way out where the instructions are unavailable for Why: /dev/port, unless the
// kernel has none either.
std::unique_ptr<TPortAccess> FallBackToDevPort(TPortSystem& System, const std::string& Why)
{
    if (System.HasDevPort()) return System.OpenDevPort();
    return std::make_unique<TRefusedPort>(
        "No way to reach I/O ports on this machine: the port instructions are unavailable (" + Why +
            "), and /dev/port is absent (the kernel was built without CONFIG_DEVPORT). No program can drive "
            "a printer port here, as on many virtual and non-x86 machines: use a PC whose kernel "
            "offers one of the two",
        true);
}

}  // namespace

std::vector<std::uint16_t> PortRegisters(std::span<const std::uint16_t> Bases,
                                         std::span<const std::uint16_t> EcrAddresses)
{
    // Each base gives two registers, data and control, and each ECR address gives itself: two
    // bases and one ECR make 2 x 2 + 1 = 5. Ports outside this list are not granted, so an
    // instruction on one of them faults. A register the program starts to use must be added here.
    std::vector<std::uint16_t> Registers;
    for (const std::uint16_t Base : Bases)
        for (const std::uint16_t Offset : {DataOffset, ControlOffset})
            Registers.push_back(static_cast<std::uint16_t>(Base + Offset));
    Registers.insert(Registers.end(), EcrAddresses.begin(), EcrAddresses.end());
    return Registers;
}

TPortSystem& LinuxPortSystem()
{
    static TLinuxPortSystem System;
    return System;
}

bool PortInstructionsAvailable(TPortSystem& System)
{
    // Revoking needs no privilege, so this probe works for ordinary users, and ENOSYS shows that
    // the kernel lacks ioperm. It also takes away a grant the thread already has on that register,
    // so it belongs before OpenPortAccess.
    return System.PortInstructions() && System.RevokePort(StandardPorts[ppLPT1].Base) != ENOSYS;
}

std::unique_ptr<TPortAccess> OpenPortAccess(std::span<const std::uint16_t> Bases, TAccessPath Path,
                                            TPortSystem& System, std::span<const std::uint16_t> EcrAddresses)
{
    // This path asks for no grants, so Bases and EcrAddresses play no part in it.
    if (Path == TAccessPath::DevPort) return System.OpenDevPort();
    auto Instructions = System.PortInstructions();
    if (!Instructions && Path == TAccessPath::Auto)
        return FallBackToDevPort(System, "they exist only on x86");
    if (!Instructions)
        return std::make_unique<TRefusedPort>(
            std::string("This build has no port instructions (they exist only on x86): ") + UseDevPort);
    const TGrantResult Grant = GrantRegisters(Bases, EcrAddresses, System);
    // The grants belong to the calling thread, so OpenPortAccess must run on the thread that will
    // drive the port, or on one that starts it afterwards.
    if (Grant.Error == 0) return Instructions;
    // A kernel built without ioperm still has /dev/port.
    if (Grant.Error == ENOSYS && Path == TAccessPath::Auto)
        return FallBackToDevPort(System, "the kernel was built without CONFIG_X86_IOPL_IOPERM");
    // EPERM ends here even on the automatic path: /dev/port asks for the same capability and is
    // closed by lockdown too, so the reason helps more than a second attempt. The lockdown state
    // is read only now, when a grant has failed.
    return std::make_unique<TRefusedPort>(
        DescribeGrantFailure(Grant.Error, Grant.Address, System.LockdownState()));
}

}  // namespace zorvek
