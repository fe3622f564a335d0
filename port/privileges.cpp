#include "privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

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

bool HasEffective(int Capability)
{
    const TCapabilitySets Sets = ReadCapabilitySets();
    return (Sets[Capability / 32].effective >> (Capability % 32)) & 1U;
}

// Shrinking the bounding set takes CAP_SETPCAP; without it (a binary given only
// CAP_SYS_RAWIO) the set cannot be emptied, and empty permitted and inheritable sets
// with no-new-privileges leave nothing it could grant. Returns whether it was emptied.
bool EmptyBoundingSet(int Last)
{
    if (!HasEffective(CAP_SETPCAP)) return false;
    for (int Capability = 0; Capability <= Last; ++Capability)
        if (prctl(PR_CAPBSET_DROP, Capability, 0, 0, 0) != 0)
            RefuseWithErrno("dropping capability " + std::to_string(Capability) +
                            " from the bounding set");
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
void SwitchToRealIds()
{
    const TIds Ids = ReadIds();
    if (!Ids.GidsAgree() && setresgid(Ids.RealGid, Ids.RealGid, Ids.RealGid) != 0)
        RefuseWithErrno("setresgid");
    if (!Ids.UidsAgree() && setresuid(Ids.RealUid, Ids.RealUid, Ids.RealUid) != 0)
        RefuseWithErrno("setresuid");
}

void EmptyCapabilitySets()
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    TCapabilitySets None{};
    if (syscall(SYS_capset, &Header, None.data()) != 0) RefuseWithErrno("capset");
}

void ForbidNewPrivileges()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) RefuseWithErrno("PR_SET_NO_NEW_PRIVS");
}

void VerifyIds()
{
    const TIds Ids = ReadIds();
    if (!Ids.GidsAgree() || !Ids.UidsAgree())
        Refuse("the user or group id is still not the real one");
}

void VerifyCapabilities(int Last, bool BoundingSetEmptied)
{
    for (const auto& Word : ReadCapabilitySets())
        if (Word.effective || Word.permitted || Word.inheritable)
            Refuse("capabilities are still held");
    for (int Capability = 0; Capability <= Last; ++Capability) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, Capability, 0, 0) != 0)
            Refuse("ambient capability " + std::to_string(Capability) + " is still set");
        if (BoundingSetEmptied && prctl(PR_CAPBSET_READ, Capability, 0, 0, 0) != 0)
            Refuse("capability " + std::to_string(Capability) + " is still in the bounding set");
    }
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) Refuse("no-new-privileges is not set");
}

}  // namespace

void DropPrivileges()
{
    const int Last = LastCapability();
    // The bounding set goes first, while a set-user-ID root start still has CAP_SETPCAP.
    const bool BoundingSetEmptied = EmptyBoundingSet(Last);
    EmptyAmbientSet();
    SwitchToRealIds();
    EmptyCapabilitySets();
    ForbidNewPrivileges();
    VerifyIds();
    VerifyCapabilities(Last, BoundingSetEmptied);
}

}  // namespace zorvek
