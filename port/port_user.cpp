/*
 * Works out who ran the process, as the port policy needs it. CurrentPortUser first asks
 * InSystemUserNamespace, because ids read in another namespace would prove nothing, then checks
 * for root, and only then looks up group lp through GroupId. A question that cannot be answered
 * ends in an exception, never in a guessed yes or no.
 */
#include "port_user.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "process/descriptor.h"

namespace zorvek {
namespace {

// The inode of procfs's root.
constexpr ino_t ProcRootInode = 1;
// The link's name for the initial user namespace, whose inode in nsfs the kernel fixes
// (PROC_USER_INIT_INO, 0xEFFFFFFD).
constexpr std::string_view SystemUserNamespace = "user:[4026531837]";

[[noreturn]] void CannotTell(int Error)
{
    throw Exception(std::string("Cannot tell whether zorvek-send runs in the system's own user namespace: ") +
                    std::strerror(Error));
}

[[noreturn]] void RefuseForgedProc()
{
    throw EPortNotAllowed(
        "Refused where /proc is not the system's own (another file system mounted there, or something "
        "mounted over a part of it): which user namespace this is cannot be told; run zorvek-send outside "
        "that mount namespace");
}

}  // namespace

bool InSystemUserNamespace(const std::filesystem::path& ProcRoot)
{
    // One byte more than the 17 expected, because readlinkat cuts a long name without an error: a
    // longer one then yields 18 and fails the comparison instead of passing as its first 17.
    std::string Name(SystemUserNamespace.size() + 1, '\0');
    ssize_t Length;
    {
        const TDescriptor Proc(open(ProcRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct statfs FileSystem {};
        struct stat Root {};
        if (!Proc.Open() || fstatfs(Proc.Get(), &FileSystem) != 0 || fstat(Proc.Get(), &Root) != 0)
            CannotTell(errno);
        // The type alone would let through a procfs subdirectory bind-mounted at ProcRoot; its
        // inode is not that of the root.
        if (FileSystem.f_type != PROC_SUPER_MAGIC || Root.st_ino != ProcRootInode) RefuseForgedProc();
        // The link itself, not where it leads.
        open_how How{};
        // O_NOFOLLOW concerns the last component only, so "self" is still followed to this
        // process's directory.
        How.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        How.resolve = RESOLVE_NO_XDEV;
        const TDescriptor Link(
            static_cast<int>(syscall(SYS_openat2, Proc.Get(), "self/ns/user", &How, sizeof How)));
        if (!Link.Open() && errno == EXDEV) RefuseForgedProc();
        if (!Link.Open()) CannotTell(errno);
        // The empty path reads the link already held open, so no second lookup by name can lead
        // elsewhere.
        Length = readlinkat(Link.Get(), "", Name.data(), Name.size());
        if (Length < 0) CannotTell(errno);
    }
    return std::string_view(Name.data(), static_cast<std::size_t>(Length)) == SystemUserNamespace;
}

std::optional<gid_t> GroupId(const std::string& Name)
{
    // sysconf may return -1 for no fixed limit; the maximum turns that into 1024.
    std::vector<char> Buffer(std::max(sysconf(_SC_GETGR_R_SIZE_MAX), 1024L));
    for (;;) {
        group Entry{};
        group* Found = nullptr;
        const int Error = getgrnam_r(Name.c_str(), &Entry, Buffer.data(), Buffer.size(), &Found);
        if (Found) return Found->gr_gid;
        // No entry with either result means the group does not exist, which is an answer and not a
        // failure.
        if (Error == 0 || Error == ENOENT) return std::nullopt;
        if (Error != ERANGE)
            throw Exception("Cannot tell whether the user is in group " + Name +
                            ": looking the group up failed: " + std::strerror(Error));
        // ERANGE means the entry did not fit, so the lookup repeats with twice the room: 1024,
        // 2048, 4096 and so on.
        Buffer.resize(Buffer.size() * 2);
    }
}

TPortUser CurrentPortUser(const std::filesystem::path& ProcRoot)
{
    TPortUser User;
    User.InInitialNamespace = InSystemUserNamespace(ProcRoot);
    if (!User.InInitialNamespace) return User;
    // The real id, because a set-user-ID start makes the effective one 0 for everybody.
    User.Root = getuid() == 0;
    if (User.Root) return User;
    const auto Lp = GroupId("lp");
    if (!Lp) return User;
    const int Count = getgroups(0, nullptr);
    std::vector<gid_t> Groups(static_cast<std::size_t>(std::max(Count, 0)));
    // A list that changed size between the two calls is refused too. With no supplementary groups
    // both calls return 0 and this passes.
    if (Count < 0 || getgroups(Count, Groups.data()) != Count)
        throw Exception(
            std::string("Cannot tell whether the user is in group lp: reading the user's groups failed: ") +
            std::strerror(errno));
    // getgroups need not include the primary group, so a user whose primary group is lp could
    // otherwise be missed.
    Groups.push_back(getgid());
    User.InGroupLp = std::ranges::find(Groups, *Lp) != Groups.end();
    return User;
}

}  // namespace zorvek
