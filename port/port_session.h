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

// The one privileged stretch of zorvek-send, for a transfer and for --check alike: it
// reads the user, makes the process non-dumpable, applies the port policy, opens
// access, drops every privilege, claims the port and switches its mode, each once and
// in that order, which docs/port-session.md explains. It gives all back in reverse on
// every way out. Use it on one thread: ioperm's grants are that thread's.
class TPortSession {
public:
    using TWarn = TPortClaimer::TWarn;

    // Up to the privilege drop. A refused access is not thrown here: Port() then raises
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
