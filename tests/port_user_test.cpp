// Who the user is, as the port policy sees it: the user namespace as the kernel tells
// it, in namespaces a forger made for real, and the group lookup.
#include "port/port_user.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/fake_proc.h"
#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

bool RunsInTheSystemsNamespace()
{
    return fs::read_symlink("/proc/self/ns/user") == "user:[4026531837]";
}

// What CurrentPortUser says, in words a test can compare.
std::string Outcome()
{
    try {
        const TPortUser User = CurrentPortUser();
        return User.InInitialNamespace ? "the system's namespace" : "a namespace of its own";
    } catch (const EPortNotAllowed& Error) {
        return std::string("refused: ") + Error.what();
    } catch (const Exception& Error) {
        return std::string("failed: ") + Error.what();
    }
}

bool WriteFile(const std::string& Path, const std::string& Text)
{
    const int Fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool Written = Fd >= 0 && write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    if (Fd >= 0) close(Fd);
    return Written;
}

// Runs Forge, then CurrentPortUser, in a child that made a user and mount namespace of
// its own as an unprivileged user does (unshare -Urm; nobody's, where the tests run as
// root), and a pid namespace too where NewPids: the child is then its pid 1. Returns
// the outcome, or "no namespace" where this system makes none.
std::string OutcomeInANamespace(const std::function<void()>& Forge, bool NewPids = false)
{
    int Pipe[2];
    if (pipe(Pipe) != 0) return "no pipe";
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        const auto Report = [&](const std::string& Text) {
            [[maybe_unused]] const auto Written = write(Pipe[1], Text.data(), Text.size());
            _exit(0);
        };
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
                               setresuid(Nobody, Nobody, Nobody) != 0))
            Report("cannot become nobody");
        // The change of user made the process non-dumpable, and its /proc files root's.
        prctl(PR_SET_DUMPABLE, 1);
        const uid_t User = getuid();
        const gid_t Group = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS | (NewPids ? CLONE_NEWPID : 0)) != 0) Report("no namespace");
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(User) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(Group) + " 1"))
            Report(std::string("cannot map the ids: ") + std::strerror(errno));
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            Report("cannot make mounts private");
        if (NewPids) {
            const pid_t First = fork();
            if (First != 0) {
                int Status = 0;
                waitpid(First, &Status, 0);
                _exit(0);
            }
        }
        Forge();
        Report(Outcome());
    }
    close(Pipe[1]);
    std::string Text = ReadToEnd(Pipe[0]);
    waitpid(Child, nullptr, 0);
    return Text;
}

void Mount(const std::string& Source, const std::string& Target, const char* Type, unsigned long Flags)
{
    if (mount(Source.c_str(), Target.c_str(), Type, Flags, nullptr) != 0)
        throw std::runtime_error("cannot mount " + Source + " on " + Target + ": " + std::strerror(errno));
}

TEST(InSystemUserNamespace, HoldsForAProcessOfTheSystemsOwn)
{
    if (!RunsInTheSystemsNamespace()) GTEST_SKIP() << "the tests run in a user namespace of their own";
    EXPECT_TRUE(InSystemUserNamespace());
    EXPECT_EQ(CurrentPortUser().Root, getuid() == 0);
}

// A user in a user and mount namespace of their own may mount what they like over
// /proc, and set up any map there: none of it passes for the system's namespace.
TEST(InSystemUserNamespace, NothingAUserCanMountPassesForTheSystemsNamespace)
{
    const TScratchFolder Folder;
    fs::permissions(Folder.Path(""), fs::perms(0755));
    const std::string ForgedMap = Folder.Write("uid_map", {});
    std::ofstream(ForgedMap) << "         0          0 4294967295\n";
    fs::create_directory(Folder.Path("ns"));
    fs::create_symlink("user:[4026531837]", Folder.Path("ns/user"));
    const std::string Refused =
        "refused: Refused where /proc is not the system's own (another file system mounted there, or "
        "something mounted over a part of it): which user namespace this is cannot be told; run zorvek-send "
        "outside that mount namespace";
    const struct {
        const char* Name;
        std::function<void()> Forge;
        bool NewPids;
        std::string Outcome;
    } Cases[] = {
        {"no mount", [] {}, false, "a namespace of its own"},
        {"the identity map bind-mounted over /proc/PID/uid_map",
         [&] { Mount(ForgedMap, "/proc/self/uid_map", nullptr, MS_BIND); }, false, "a namespace of its own"},
        {"a folder whose user link names the system's namespace, bind-mounted over /proc/PID/ns",
         [&] { Mount(Folder.Path("ns"), "/proc/self/ns", nullptr, MS_BIND); }, false, Refused},
        {"PID 1's folder, which names the system's namespace, bind-mounted over /proc/PID",
         [] { Mount("/proc/1", "/proc/" + std::to_string(getpid()), nullptr, MS_BIND); }, false, Refused},
        {"a tmpfs over /proc holding the forged link",
         [&] {
             Mount("none", "/proc", "tmpfs", 0);
             fs::create_directories("/proc/self/ns");
             fs::create_symlink("user:[4026531837]", "/proc/self/ns/user");
         },
         false, Refused},
        {"a fresh procfs in a new pid namespace", [] { Mount("proc", "/proc", "proc", 0); }, true,
         "a namespace of its own"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string Outcome = OutcomeInANamespace(
            [&Case] {
                try {
                    Case.Forge();
                } catch (const std::exception& Error) {
                    std::fprintf(stderr, "%s\n", Error.what());
                    _exit(1);
                }
            },
            Case.NewPids);
        if (Outcome == "no namespace") GTEST_SKIP() << "this system makes no user namespace for a user";
        EXPECT_EQ(Outcome, Case.Outcome);
    }
}

// The fake /proc of the other tests is a folder like any other: whatever it holds, it
// is not the kernel's.
TEST(InSystemUserNamespace, RefusesAProcThatIsNotProcfs)
{
    const TFakeProc Proc{{{"self/uid_map", "         0          0 4294967295\n"}}};
    EXPECT_THROW(InSystemUserNamespace(Proc.Root()), EPortNotAllowed);
    ExpectError<Exception>([&] { InSystemUserNamespace(Proc.Root() / "missing"); },
                           "Cannot tell whether zorvek-send runs in the system's own user namespace: No such "
                           "file or directory");
}

// A lookup that fails is not a missing group: with no descriptor left, it says so.
TEST(GroupId, TellsAFailedLookupFromAMissingGroup)
{
    EXPECT_TRUE(GroupId("lp").has_value());
    EXPECT_FALSE(GroupId("zorvek-no-such-group").has_value());
    const auto LookUpWithNoDescriptorLeft = [] {
        const int Lowest = open("/dev/null", O_RDONLY);
        close(Lowest);
        rlimit Limit{};
        getrlimit(RLIMIT_NOFILE, &Limit);
        const rlim_t Usual = Limit.rlim_cur;
        Limit.rlim_cur = static_cast<rlim_t>(Lowest);
        setrlimit(RLIMIT_NOFILE, &Limit);
        try {
            GroupId("lp");
        } catch (const Exception& Error) {
            // Descriptors again before the error is read: the sanitizers check an object
            // through a pipe, and take one they cannot open for a bad object.
            Limit.rlim_cur = Usual;
            setrlimit(RLIMIT_NOFILE, &Limit);
            std::fprintf(stderr, "%s\n", Error.what());
        }
        _exit(0);
    };
    EXPECT_EXIT(
        LookUpWithNoDescriptorLeft(), ::testing::ExitedWithCode(0),
        "^Cannot tell whether the user is in group lp: looking the group up failed: Too many open files\n$");
}

}  // namespace
}  // namespace zorvek::testing
