#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parallel_ports.h"
#include "port_claim.h"
#include "port_mode.h"
#include "port_open.h"
#include "port_user.h"

namespace zorvek {

// What a session reaches the system through, so tests can stand in for it.
struct TSessionSystem {
    std::filesystem::path ProcRoot = "/proc";
    std::function<TPortUser()> ReadUser = [] { return CurrentPortUser(); };
    TPortSystem* Ports = &LinuxPortSystem();
    TParportSystem* Parport = &LinuxParportSystem();
    std::function<void()> ForbidInspection;  // zorvek::ForbidInspection where empty
    std::function<void()> DropPrivileges;    // zorvek::DropPrivileges where empty
};

// The one privileged stretch of zorvek-send, for a transfer and for --check alike. Its
// steps run in this order, each once:
// 1. the user and the user namespace are read;
// 2. the process becomes non-dumpable, for good, so its user cannot take it over; the
//    policy reads the rest of its inputs once (the kernel's ports and /proc/ioports)
//    and refuses what the user may not drive (EPortNotAllowed);
// 3. port access is opened for the port's registers and its ECR, if it has one;
// 4. every privilege is dropped (the process stays non-dumpable throughout);
// 5. Claim: the port is held under that same reading; a claim that is required and
//    cannot be made is a refusal, never "nothing held";
// 6. SwitchMode: an ECR that hides the lines is switched to PS/2.
// It gives back in reverse order on every way out: the mode is put back, the claim
// released, the access closed. Ending signals put the mode back too (see
// ending_signals.h). Use it on one thread: ioperm's grants are that thread's.
class TPortSession {
public:
    using TWarn = TPortClaimer::TWarn;

    // Steps 1 to 4. A refused access is not thrown here: Port() then raises
    // EPortAccess, with the reason, at its first use.
    TPortSession(std::uint16_t Base, TAccessPath Path, TWarn Warn, const TSessionSystem& System = {});
    TPortSession(const TPortSession&) = delete;
    TPortSession& operator=(const TPortSession&) = delete;

    void Claim();
    // Claims first if that is not done yet.
    void SwitchMode();

    TPortAccess& Port() { return *FPort; }
    bool ThroughDevPort() const { return FThroughDevPort; }
    const TPortUser& User() const { return FUser; }
    const std::vector<TKnownPort>& KnownPorts() const { return FKnown; }
    std::optional<std::uint16_t> EcrAddress() const { return FEcr; }
    std::vector<std::uint16_t> GrantedRegisters() const;

private:
    // The ECR's address, where the port has one, as the grant takes it.
    std::span<const std::uint16_t> EcrAddresses() const;

    std::uint16_t FBase;
    TSessionSystem FSystem;
    TWarn FWarn;
    TPortUser FUser;
    std::vector<TKnownPort> FKnown;
    std::vector<TIoOwner> FOwners;
    std::optional<std::uint16_t> FEcr;
    bool FThroughDevPort = false;
    std::unique_ptr<TPortAccess> FPort;
    std::optional<TPortClaim> FClaim;
    std::optional<TPortModeSwitch> FMode;
};

}  // namespace zorvek
