#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "parallel_ports.h"
#include "transfer/exception.h"
#include "transfer/printer_port.h"

namespace zorvek {

// Another driver or program kept the printer port for longer than a claim waits.
class EPortBusy : public Exception {
public:
    using Exception::Exception;
};

// The ppdev calls that holding a port makes, so tests can stand in for them.
class TParportSystem {
public:
    virtual ~TParportSystem() = default;
    // Opens a ppdev node: the descriptor, or -errno.
    virtual int Open(const std::string& Path) = 0;
    // PPCLAIM, which waits while another holder has the port: 0 once claimed,
    // ETIMEDOUT when Deadline passed first, or another errno (EINTR when some other
    // signal broke the wait). A descriptor whose claim failed must be closed, not reused:
    // the kernel may still hand it the port later.
    virtual int Claim(int Fd, std::chrono::steady_clock::time_point Deadline) = 0;
    // Closing a claimed descriptor releases the port. PPRELEASE would not do: ppdev
    // runs every ioctl under one lock, which a PPCLAIM waiting for the port keeps, so
    // the release would wait for the waiter and the waiter for the release.
    virtual void Close(int Fd) = 0;
};

// The running kernel's ppdev.
TParportSystem& LinuxParportSystem();

// The kernel's hold on a printer port for one transfer: while it lives, the kernel's
// printer driver (lp), spoolers probing through it and other ppdev programs leave the
// port alone. Empty when there was nothing to hold.
class TPortClaim {
public:
    TPortClaim() = default;
    // Takes over Fd, a ppdev node's descriptor, and closes it at the end.
    TPortClaim(TParportSystem& System, int Fd) : FSystem(&System), FFd(Fd) {}
    ~TPortClaim();
    TPortClaim(TPortClaim&& Other) noexcept : FSystem(Other.FSystem), FFd(std::exchange(Other.FFd, -1)) {}
    TPortClaim& operator=(TPortClaim&&) = delete;

    bool Held() const noexcept { return FFd >= 0; }

private:
    TParportSystem* FSystem = nullptr;
    int FFd = -1;
};

// Whether a transfer may go on without the claim: only root's may (Optional), since
// anyone else may drive a port only while the kernel keeps all others off it.
enum class TClaimNeed { Required, Optional };

// Claims printer ports for one program, through the ppdev node of the port the kernel
// knows at a base (the same ports --list-ports shows).
class TPortClaimer {
public:
    using TWarn = std::function<void(const std::string& Message)>;

    TPortClaimer(TWarn Warn, TClaimNeed Need, std::filesystem::path ProcRoot = "/proc",
                 TParportSystem& System = LinuxParportSystem());

    // Holds the port at Base, as Known (the kernel's ports, as read once for the port
    // policy) lists it, until the claim ends; call it before the transfer begins. Where
    // Known lists no port at Base it holds nothing if the claim is Optional, and is
    // refused (EPortNotAllowed) if it is Required. A port another driver
    // or program holds now is refused at once, naming it (EPortBusy), before any claim.
    // Where the node cannot be opened (ppdev not loaded, the user not in group lp) the
    // claim is refused, saying how to allow it, unless it is Optional: then the transfer
    // goes on without a hold, and the first such claim warns. Throws EPortBusy when
    // another holder takes the port first and keeps it past PortClaimTimeout, and
    // Exception when the kernel refuses the claim.
    TPortClaim Claim(std::uint16_t Base, const std::vector<TKnownPort>& Known);

private:
    TPortClaim Hold(const TKnownPort& Port);
    void WarnOnce(const std::string& Message);

    [[noreturn]] void RefuseHeld(const TKnownPort& Port, const std::string& Holder) const;

    TWarn FWarn;
    TClaimNeed FNeed;
    std::filesystem::path FProcRoot;
    TParportSystem& FSystem;
    bool FWarned = false;
};

}  // namespace zorvek
