/*
 * Holds a kernel-listed parallel port for the length of a transfer by claiming it through its
 * ppdev node. A claim looks the base up among the known ports, turns away a port that already has
 * a holder, then opens the node and waits in PPCLAIM until a deadline. The open descriptor is the
 * hold itself, and the TPortClaim handed back closes it. Refusals leave as exceptions, except that
 * an optional claim comes back empty where no port is listed or the node cannot be opened.
 */
#include "port_claim.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interrupt_timer.h"
#include "io_address.h"
#include "port_user.h"

namespace zorvek {

namespace {

class TLinuxParportSystem : public TParportSystem {
public:
    int Open(const std::string& Path) override
    {
        // O_CLOEXEC keeps a program started during the transfer from inheriting the descriptor,
        // which would keep the port held after Close here.
        const int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
        return Fd >= 0 ? Fd : -errno;
    }

    // PPCLAIM sleeps until the holder lets go and is not restarted after a signal:
    // the timer's signal ends it with EINTR.
    int Claim(int Fd, std::chrono::steady_clock::time_point Deadline) override
    {
        const TInterruptTimer Timer(Deadline);
        if (ioctl(Fd, PPCLAIM) == 0) return 0;
        // Copied at once: the clock call below and the timer's destructor may change errno.
        const int Error = errno;
        // EINTR alone does not tell whose signal came. Past Deadline it counts as the timeout;
        // before it, EINTR goes back to Hold, which tries again.
        return Error == EINTR && std::chrono::steady_clock::now() >= Deadline ? ETIMEDOUT : Error;
    }

    void Close(int Fd) override { close(Fd); }
};

// "parport0 (0xD010)"
std::string Describe(const TKnownPort& Port)
{
    return Port.Name + " (" + FormatIoAddress(Port.Base) + ")";
}

std::string HowToAllow(int Error)
{
    if (Error == EACCES || Error == EPERM)
        return " (to allow it, add the user to group lp: sudo adduser \"$USER\" lp, then log in again)";
    if (Error == ENOENT || Error == ENODEV || Error == ENXIO)
        return " (to allow it, load ppdev: sudo modprobe ppdev)";
    return "";
}

}  // namespace

TParportSystem& LinuxParportSystem()
{
    static TLinuxParportSystem System;
    return System;
}

TPortClaim::~TPortClaim()
{
    // A claim that was moved from has FFd -1, so the descriptor is closed once, by the claim that
    // ended up with it.
    if (Held()) FSystem->Close(FFd);
}

TPortClaimer::TPortClaimer(TWarn Warn, TClaimNeed Need, std::filesystem::path ProcRoot,
                           TParportSystem& System)
    : FWarn(std::move(Warn)), FNeed(Need), FProcRoot(std::move(ProcRoot)), FSystem(System)
{}

TPortClaim TPortClaimer::Claim(std::uint16_t Base, const std::vector<TKnownPort>& Known)
{
    const auto Port = FindPortAt(Known, Base);
    if (Port) return Hold(*Port);
    if (FNeed == TClaimNeed::Required)
        throw EPortNotAllowed("Cannot hold printer port " + FormatIoAddress(Base) +
                              " for the transfer: the kernel lists no port there, and only root may drive a "
                              "port unheld");
    return {};
}

void TPortClaimer::RefuseHeld(const TKnownPort& Port, const std::string& Holder) const
{
    throw EPortBusy("Printer port " + Describe(Port) + " is held by " + DescribeHolder(Holder) + ": " +
                    HowToFreePort(Holder));
}

// A port held now is refused before the claim, which would wait behind its holder. A
// signal other than the deadline's may break the wait early; the descriptor of a broken
// claim cannot be reused, so each attempt opens the node afresh.
TPortClaim TPortClaimer::Hold(const TKnownPort& Port)
{
    if (const std::string Holder = PortHolder(Port, FProcRoot); !Holder.empty()) RefuseHeld(Port, Holder);
    const std::string Node = "/dev/" + Port.Name;
    // Set once, before the loop, so that all attempts share one wait: a signal halfway through
    // leaves the next attempt only the other half.
    const auto Deadline = std::chrono::steady_clock::now() + PortClaimTimeout;
    for (;;) {
        const int Fd = FSystem.Open(Node);
        if (Fd < 0 && FNeed == TClaimNeed::Required)
            throw EPortNotAllowed("Cannot hold printer port " + Describe(Port) +
                                  " for the transfer, and only root may drive it unheld: cannot open " +
                                  Node + ": " + std::strerror(-Fd) + HowToAllow(-Fd));
        if (Fd < 0) {
            WarnOnce(
                "Not holding printer port " + Describe(Port) +
                " during the transfer, so the kernel's printer driver may use it meanwhile: cannot open " +
                Node + ": " + std::strerror(-Fd) + HowToAllow(-Fd));
            return {};
        }
        // Made inside the loop, so that after EINTR its destructor closes the broken descriptor
        // before the next pass opens a new one.
        TPortClaim Opened(FSystem, Fd);  // closed on every path but success
        const int Error = FSystem.Claim(Fd, Deadline);
        if (Error == 0) return Opened;
        // The holder is looked up again, since the check before the loop found none: whoever has
        // the port now took it after that.
        if (Error == ETIMEDOUT) RefuseHeld(Port, PortHolder(Port, FProcRoot));
        if (Error != EINTR)
            throw Exception("Cannot claim printer port " + Describe(Port) + " through " + Node + ": " +
                            std::strerror(Error));
    }
}

void TPortClaimer::WarnOnce(const std::string& Message)
{
    // The flag is set after the call, so a warning that throws does not count as given.
    if (!FWarned) FWarn(Message);
    FWarned = true;
}

}  // namespace zorvek
