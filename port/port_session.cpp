/*
 * Carries one port from policy check to claimed and switched, keeping the privileged work inside
 * the constructor. That reads the user and the kernel's lists, checks the policy, opens access and
 * drops privileges; Claim and SwitchMode then run without them. The lists read at the start serve
 * the policy, the ECR lookup and the claim alike, so all three judge the same snapshot.
 */
#include "port_session.h"

#include <utility>

#include "port_policy.h"
#include "process/privileges.h"

namespace zorvek {
namespace {

// Passes every call on, noting whether /dev/port was opened: the path the access takes.
class TPathRecorder : public TPortSystem {
public:
    explicit TPathRecorder(TPortSystem& System) : FSystem(System) {}
    std::unique_ptr<TPortAccess> PortInstructions() override { return FSystem.PortInstructions(); }
    int GrantPort(std::uint16_t Address) override { return FSystem.GrantPort(Address); }
    int RevokePort(std::uint16_t Address) override { return FSystem.RevokePort(Address); }
    std::unique_ptr<TPortAccess> OpenDevPort() override
    {
        // Set before the call, so an attempt that fails counts as the /dev/port path too.
        DevPortOpened = true;
        return FSystem.OpenDevPort();
    }
    bool HasDevPort() override { return FSystem.HasDevPort(); }
    std::string LockdownState() override { return FSystem.LockdownState(); }

    bool DevPortOpened = false;

private:
    TPortSystem& FSystem;
};

void RunOr(const std::function<void()>& Step, void (*Default)())
{
    if (Step)
        Step();
    else
        Default();
}

}  // namespace

TPortSession::TPortSession(std::uint16_t Base, TAccessPath Path, TWarn Warn, const TSessionSystem& System)
    : FBase(Base), FSystem(System), FWarn(std::move(Warn))
{
    // Read first, before anything is opened or changed.
    FUser = FSystem.ReadUser();
    RunOr(FSystem.ForbidInspection, ForbidInspection);
    // In another namespace both lists stay empty, as CheckPortAllowed refuses on the namespace
    // before it looks at them.
    if (FUser.InInitialNamespace) {
        FKnown = ListParallelPorts(FSystem.ProcRoot);
        FOwners = ReadIoOwners(FSystem.ProcRoot);
    }
    // The instructions are asked about only for DevPort, the one path for which the policy reads
    // the answer.
    CheckPortAllowed(Base, FUser, FKnown, Path,
                     Path == TAccessPath::DevPort && PortInstructionsAvailable(*FSystem.Ports));
    // Must precede OpenPortAccess, since EcrAddresses() builds its span from FEcr. The qualifier
    // is needed because the member EcrAddress hides the free function.
    FEcr = zorvek::EcrAddress(Base, FKnown, FOwners);
    TPathRecorder Recorder(*FSystem.Ports);
    FPort = OpenPortAccess(std::span(&FBase, 1), Path, Recorder, EcrAddresses());
    FThroughDevPort = Recorder.DevPortOpened;
    RunOr(FSystem.DropPrivileges, DropPrivileges);
}

void TPortSession::Claim()
{
    if (FClaim) return;
    TPortClaimer Claimer(FWarn, FUser.Root ? TClaimNeed::Optional : TClaimNeed::Required, FSystem.ProcRoot,
                         *FSystem.Parport);
    FClaim.emplace(Claimer.Claim(FBase, FKnown));
}

void TPortSession::SwitchMode()
{
    Claim();
    // FMode is declared after FClaim and FPort, so it is destroyed first, while the claim and the
    // access it was given still exist. Reordering those members would break that.
    if (!FMode) FMode.emplace(*FPort, FEcr);
}

std::vector<std::uint16_t> TPortSession::GrantedRegisters() const
{
    // Built from the same base and ECR as the constructor's grant, so the two agree: base 0x378
    // with an ECR at 0x778 gives 0x378, 0x37A and 0x778.
    return PortRegisters(std::span(&FBase, 1), EcrAddresses());
}

std::span<const std::uint16_t> TPortSession::EcrAddresses() const
{
    // The span points into FEcr itself, so it is valid only as long as the session.
    return FEcr ? std::span(&*FEcr, 1) : std::span<const std::uint16_t>();
}

}  // namespace zorvek
