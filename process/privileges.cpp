#include "privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "program_names.h"
#include "transfer/exception.h"

namespace zorvek {
namespace {

using TCapabilitySets = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

[[noreturn]] void Refuse(const std::string& What)
{
    throw Exception("Cannot drop privileges: " + What);
}

[[noreturn]] void RefuseWithErrno(const std::string& Step)
{
    Refuse(Step + " failed: " + std::strerror(errno));
}

// The highest capability number this kernel knows (it may know more than our headers).
int LastCapability()
{
    int Last = 0;
    while (prctl(PR_CAPBSET_READ, Last + 1, 0, 0, 0) >= 0) ++Last;
    return Last;
}

TCapabilitySets ReadCapabilitySets()
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    TCapabilitySets Sets{};
    if (syscall(SYS_capget, &Header, Sets.data()) != 0) RefuseWithErrno("capget");
    return Sets;
}

std::uint32_t Bit(int Capability)
{
    return 1U << (Capability % 32);
}

bool HasEffective(int Capability)
{
    return ReadCapabilitySets()[Capability / 32].effective & Bit(Capability);
}

bool SameSets(const TCapabilitySets& A, const TCapabilitySets& B)
{
    for (std::size_t Word = 0; Word < A.size(); ++Word)
        if (A[Word].effective != B[Word].effective || A[Word].permitted != B[Word].permitted ||
            A[Word].inheritable != B[Word].inheritable)
            return false;
    return true;
}

// Shrinking the bounding set takes CAP_SETPCAP; without it (a binary given only
// CAP_SYS_RAWIO) the set cannot be emptied, and empty permitted and inheritable sets
// with no-new-privileges leave nothing it could grant. Returns whether it was emptied.
bool EmptyBoundingSet(int Last)
{
    if (!HasEffective(CAP_SETPCAP)) return false;
    for (int Capability = 0; Capability <= Last; ++Capability)
        if (prctl(PR_CAPBSET_DROP, Capability, 0, 0, 0) != 0)
            RefuseWithErrno("dropping capability " + std::to_string(Capability) + " from the bounding set");
    return true;
}

void EmptyAmbientSet()
{
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        RefuseWithErrno("clearing the ambient capabilities");
}

struct TIds {
    uid_t RealUid, EffectiveUid, SavedUid;
    gid_t RealGid, EffectiveGid, SavedGid;
    bool UidsAgree() const { return RealUid == EffectiveUid && RealUid == SavedUid; }
    bool GidsAgree() const { return RealGid == EffectiveGid && RealGid == SavedGid; }
};

TIds ReadIds()
{
    TIds Ids{};
    if (getresuid(&Ids.RealUid, &Ids.EffectiveUid, &Ids.SavedUid) != 0 ||
        getresgid(&Ids.RealGid, &Ids.EffectiveGid, &Ids.SavedGid) != 0)
        RefuseWithErrno("reading the user and group ids");
    return Ids;
}

// Group first: once the user is switched, the right to change the group may be gone.
// A change of user or group sets the dumpable flag to fs.suid_dumpable, 1 where a system
// is set up to debug such programs. The permitted capabilities are therefore kept across
// it (PR_SET_KEEPCAPS), so that the user, who lacks them, cannot attach, and a process
// found non-dumpable is made so again before they go.
void SwitchToRealIds()
{
    const TIds Ids = ReadIds();
    if (Ids.GidsAgree() && Ids.UidsAgree()) return;
    const bool Inspectable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) RefuseWithErrno("PR_SET_KEEPCAPS");
    if (!Ids.GidsAgree() && setresgid(Ids.RealGid, Ids.RealGid, Ids.RealGid) != 0)
        RefuseWithErrno("setresgid");
    if (!Ids.UidsAgree() && setresuid(Ids.RealUid, Ids.RealUid, Ids.RealUid) != 0)
        RefuseWithErrno("setresuid");
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) RefuseWithErrno("PR_SET_KEEPCAPS");
    if (!Inspectable) ForbidInspection();
}

// Run as root (real user 0, as under sudo), the program may read every file root could:
// it keeps CAP_DAC_READ_SEARCH, effective and permitted, if it was started with it, and
// nothing else. Started set-user-ID or with a file capability, the real user is someone
// else, whose rights alone must decide which files are read: nothing is kept.
TCapabilitySets CapabilitiesToKeep()
{
    constexpr int ReadAny = CAP_DAC_READ_SEARCH;
    TCapabilitySets Keep{};
    if (ReadIds().RealUid == 0 && (ReadCapabilitySets()[ReadAny / 32].permitted & Bit(ReadAny)))
        Keep[ReadAny / 32].effective = Keep[ReadAny / 32].permitted = Bit(ReadAny);
    return Keep;
}

void SetCapabilitySets(TCapabilitySets Sets)
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &Header, Sets.data()) != 0) RefuseWithErrno("capset");
}

void ForbidNewPrivileges()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) RefuseWithErrno("PR_SET_NO_NEW_PRIVS");
}

void VerifyIds()
{
    const TIds Ids = ReadIds();
    if (!Ids.GidsAgree() || !Ids.UidsAgree()) Refuse("the user or group id is still not the real one");
}

void VerifyCapabilities(const TCapabilitySets& Kept, int Last, bool BoundingSetEmptied)
{
    if (!SameSets(ReadCapabilitySets(), Kept)) Refuse("capabilities are still held");
    for (int Capability = 0; Capability <= Last; ++Capability) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, Capability, 0, 0) != 0)
            Refuse("ambient capability " + std::to_string(Capability) + " is still set");
        if (BoundingSetEmptied && prctl(PR_CAPBSET_READ, Capability, 0, 0, 0) != 0)
            Refuse("capability " + std::to_string(Capability) + " is still in the bounding set");
    }
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) Refuse("no-new-privileges is not set");
}

bool HoldsCapabilities(const TCapabilitySets& Sets)
{
    for (const auto& Word : Sets)
        if (Word.effective != 0 || Word.permitted != 0) return true;
    return false;
}

}  // namespace

void RefusePrivileges(const std::string& Program)
{
    const TIds Ids = ReadIds();
    const bool GivenRights =
        !Ids.UidsAgree() || !Ids.GidsAgree() || (Ids.RealUid != 0 && HoldsCapabilities(ReadCapabilitySets()));
    if (GivenRights)
        throw Exception(Program +
                        " must hold no privilege, and was started set-user-ID, set-group-ID or "
                        "with capabilities: only " +
                        SendProgramName +
                        " may have them (take them away with "
                        "chmod u-s,g-s and setcap -r on " +
                        Program + ")");
}

void ForbidInspection()
{
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw Exception(std::string("Cannot make the process non-dumpable: ") + std::strerror(errno));
}

void DropPrivileges()
{
    const int Last = LastCapability();
    const TCapabilitySets Keep = CapabilitiesToKeep();
    // The bounding set goes first, while a set-user-ID root start still has CAP_SETPCAP.
    const bool BoundingSetEmptied = EmptyBoundingSet(Last);
    EmptyAmbientSet();
    SwitchToRealIds();
    SetCapabilitySets(Keep);
    ForbidNewPrivileges();
    VerifyIds();
    VerifyCapabilities(Keep, Last, BoundingSetEmptied);
}

}  // namespace zorvek
