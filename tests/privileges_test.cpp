#include "process/privileges.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zorvek::testing {
namespace {

constexpr unsigned Nobody = 65534;
constexpr unsigned OtherUser = 65533;
const std::string NoCapabilities = "0000000000000000";
const std::string ReadAny = "0000000000000004";  // CAP_DAC_READ_SEARCH alone

// Root, but started without the capability that reads any file (it keeps
// CAP_DAC_OVERRIDE, so it can still open one before the drop).
void StartRootWithoutReadAny()
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Sets[2] = {};
    if (syscall(SYS_capget, &Header, Sets) != 0) _exit(3);
    Sets[0].effective &= ~(1U << CAP_DAC_READ_SEARCH);
    Sets[0].permitted &= ~(1U << CAP_DAC_READ_SEARCH);
    if (syscall(SYS_capset, &Header, Sets) != 0) _exit(3);
}

// Starts the way a set-user-ID root program does: real user nobody, effective root.
void StartSetUserIdRoot()
{
    if (setresgid(Nobody, 0, 0) != 0 || setresuid(Nobody, 0, 0) != 0) _exit(3);
}

// Starts as user nobody holding CAP_SYS_RAWIO, and CAP_DAC_READ_SEARCH to read any
// file, in every set, ambient too.
void StartWithCapability()
{
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
        setresuid(Nobody, Nobody, Nobody) != 0)
        _exit(3);
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Sets[2] = {};
    Sets[0].effective = Sets[0].permitted = Sets[0].inheritable =
        1U << CAP_SYS_RAWIO | 1U << CAP_DAC_READ_SEARCH;
    if (syscall(SYS_capset, &Header, Sets) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0)
        _exit(3);
}

// What a child that started with Start and then dropped its privileges says about itself:
// its /proc/self/status fields, "Error" if the drop threw, and whether a file of another
// user it opened before the drop can still be read ("KeptOpen"), opened again for
// reading ("Reopen") and opened for writing ("Write").
std::map<std::string, std::string> AfterDrop(const std::function<void()>& Start, const std::string& Others)
{
    int Pipe[2];
    if (pipe(Pipe) != 0) return {{"Error", "pipe"}};
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        Start();
        const int Before = open(Others.c_str(), O_RDONLY);
        std::ostringstream Out;
        try {
            DropPrivileges();
        } catch (const std::exception& Error) {
            Out << "Error:\t" << Error.what() << '\n';
        }
        char Byte;
        Out << "KeptOpen:\t" << (pread(Before, &Byte, 1, 0) == 1 ? "yes" : "no") << '\n';
        Out << "Reopen:\t" << (open(Others.c_str(), O_RDONLY) >= 0 ? "yes" : "no") << '\n';
        Out << "Write:\t" << (open(Others.c_str(), O_WRONLY) >= 0 ? "yes" : "no") << '\n';
        Out << std::ifstream("/proc/self/status").rdbuf();
        const std::string Text = Out.str();
        _exit(write(Pipe[1], Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()) ? 0 : 4);
    }
    close(Pipe[1]);
    std::string Text;
    char Buffer[4096];
    for (ssize_t Count; (Count = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, Count);
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "child status " << Status;
    std::map<std::string, std::string> Fields;
    std::istringstream Lines(Text);
    for (std::string Line; std::getline(Lines, Line);) {
        const auto Colon = Line.find(":\t");
        if (Colon != std::string::npos) Fields[Line.substr(0, Colon)] = Line.substr(Colon + 2);
    }
    return Fields;
}

// Root keeps the right to read any file, and nothing else; a set-user-ID or capability
// start keeps nothing, so the real user's rights alone decide what is read.
TEST(DropPrivileges, KeepsOnlyWhatRootNeedsToReadAnyFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the children privileged";
    const TScratchFolder Folder;
    ASSERT_EQ(chmod(Folder.Path("").c_str(), 0755), 0);
    // A file of another user, 0600 in a folder of theirs that is 0700.
    const auto Private = Folder.Path("private");
    ASSERT_EQ(mkdir(Private.c_str(), 0700), 0);
    const std::string Others = Folder.Write("private/game.v64", {1, 2, 3});
    ASSERT_EQ(chmod(Others.c_str(), 0600), 0);
    ASSERT_EQ(chown(Others.c_str(), OtherUser, OtherUser), 0);
    ASSERT_EQ(chown(Private.c_str(), OtherUser, OtherUser), 0);
    struct TCase {
        const char* Name;
        std::function<void()> Start;
        const char* Ids;          // real, effective, saved, filesystem
        const std::string& Kept;  // permitted and effective capabilities
        bool BoundingEmptied;     // only with CAP_SETPCAP can the bounding set be emptied
        const char* Reopen;
    };
    const std::vector<TCase> Cases = {
        {"root", [] {}, "0\t0\t0\t0", ReadAny, true, "yes"},
        {"root without the right to read any file", StartRootWithoutReadAny, "0\t0\t0\t0", NoCapabilities,
         true, "no"},
        {"set-user-ID root", StartSetUserIdRoot, "65534\t65534\t65534\t65534", NoCapabilities, true, "no"},
        {"user given capabilities", StartWithCapability, "65534\t65534\t65534\t65534", NoCapabilities, false,
         "no"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Fields = AfterDrop(Case.Start, Others);
        EXPECT_EQ(Fields["Error"], "");
        EXPECT_EQ(Fields["Uid"], Case.Ids);
        EXPECT_EQ(Fields["Gid"], Case.Ids);
        EXPECT_EQ(Fields["CapPrm"], Case.Kept);
        EXPECT_EQ(Fields["CapEff"], Case.Kept);
        for (const char* Set : {"CapInh", "CapAmb"}) EXPECT_EQ(Fields[Set], NoCapabilities) << Set;
        if (Case.BoundingEmptied)
            EXPECT_EQ(Fields["CapBnd"], NoCapabilities);
        else
            EXPECT_NE(Fields["CapBnd"], NoCapabilities);
        EXPECT_EQ(Fields["NoNewPrivs"], "1");
        EXPECT_EQ(Fields["KeptOpen"], "yes");
        EXPECT_EQ(Fields["Reopen"], Case.Reopen);
        EXPECT_EQ(Fields["Write"], "no");
    }
}

// The window must never run with rights: started set-user-ID, set-group-ID or with
// capabilities by another user, it refuses to start; run plainly, or by root, it starts.
TEST(RefusePrivileges, RefusesAnyStartWithRightsButRoots)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the children privileged";
    const auto StartAsNobody = [] {
        if (setresgid(Nobody, Nobody, Nobody) != 0 || setresuid(Nobody, Nobody, Nobody) != 0) _exit(3);
    };
    const auto StartSetGroupId = [] {
        if (setresgid(Nobody, 0, 0) != 0 || setresuid(Nobody, Nobody, Nobody) != 0) _exit(3);
    };
    const struct {
        const char* Name;
        std::function<void()> Start;
        bool Refused;
    } Cases[] = {
        {"root", [] {}, false},
        {"a plain user", StartAsNobody, false},
        {"set-user-ID root", StartSetUserIdRoot, true},
        {"set-group-ID", StartSetGroupId, true},
        {"a user given capabilities", StartWithCapability, true},
    };
    for (const auto& Case : Cases) {
        const pid_t Child = fork();
        if (Child == 0) {
            Case.Start();
            try {
                RefusePrivileges("zorvek-sender");
            } catch (const Exception& Error) {
                _exit(std::string(Error.what()).starts_with("zorvek-sender must hold no privilege") ? 1 : 4);
            }
            _exit(0);
        }
        int Status = 0;
        waitpid(Child, &Status, 0);
        EXPECT_TRUE(WIFEXITED(Status)) << Case.Name;
        EXPECT_EQ(WEXITSTATUS(Status), Case.Refused ? 1 : 0) << Case.Name;
    }
}

}  // namespace
}  // namespace zorvek::testing
