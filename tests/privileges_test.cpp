#include "port/privileges.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "test_support.h"

namespace zorvek::testing {
namespace {

constexpr unsigned Nobody = 65534;
const std::string NoCapabilities = "0000000000000000";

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
// its /proc/self/status fields, "Error" if the drop threw, and whether a root-only file
// it opened before the drop can still be read ("KeptOpen") and opened again ("Reopen").
std::map<std::string, std::string> AfterDrop(const std::function<void()>& Start,
                                             const std::string& RootOnly)
{
    int Pipe[2];
    if (pipe(Pipe) != 0) return {{"Error", "pipe"}};
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        Start();
        const int Before = open(RootOnly.c_str(), O_RDONLY);
        std::ostringstream Out;
        try {
            DropPrivileges();
        } catch (const std::exception& Error) {
            Out << "Error:\t" << Error.what() << '\n';
        }
        char Byte;
        Out << "KeptOpen:\t" << (pread(Before, &Byte, 1, 0) == 1 ? "yes" : "no") << '\n';
        Out << "Reopen:\t" << (open(RootOnly.c_str(), O_RDONLY) >= 0 ? "yes" : "no") << '\n';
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

TEST(DropPrivileges, LeavesNothingToUse)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the children privileged";
    const TScratchFolder Folder;
    const std::string RootOnly = Folder.Write("root-only", {1, 2, 3});
    chmod(RootOnly.c_str(), 0600);
    struct TCase {
        const char* Name;
        std::function<void()> Start;
        const char* Ids;       // real, effective, saved, filesystem
        bool BoundingEmptied;  // only with CAP_SETPCAP can the bounding set be emptied
        const char* Reopen;    // root may still open its own file; nobody may not
    };
    const std::vector<TCase> Cases = {
        {"root", [] {}, "0\t0\t0\t0", true, "yes"},
        {"set-user-ID root", StartSetUserIdRoot, "65534\t65534\t65534\t65534", true, "no"},
        {"user given capabilities", StartWithCapability, "65534\t65534\t65534\t65534", false, "no"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Fields = AfterDrop(Case.Start, RootOnly);
        EXPECT_EQ(Fields["Error"], "");
        EXPECT_EQ(Fields["Uid"], Case.Ids);
        EXPECT_EQ(Fields["Gid"], Case.Ids);
        for (const char* Set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(Fields[Set], NoCapabilities) << Set;
        if (Case.BoundingEmptied)
            EXPECT_EQ(Fields["CapBnd"], NoCapabilities);
        else
            EXPECT_NE(Fields["CapBnd"], NoCapabilities);
        EXPECT_EQ(Fields["NoNewPrivs"], "1");
        EXPECT_EQ(Fields["KeptOpen"], "yes");
        EXPECT_EQ(Fields["Reopen"], Case.Reopen);
    }
}

}  // namespace
}  // namespace zorvek::testing
