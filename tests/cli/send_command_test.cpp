// Runs the built zorvek-send as a user would: exit status, stdout and stderr.
// Every transfer goes to the simulator, or is refused before any port access.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::Not;
using ::testing::StartsWith;
using zorvek::testing::Pattern;
using zorvek::testing::TScratchFolder;

struct TResult {
    int Status = -1;
    std::string Out;
    std::string Err;
};

std::string ReadWhole(const fs::path& Path)
{
    std::ifstream File(Path, std::ios::binary);
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

class SendCommand : public ::testing::Test {
protected:
    SendCommand()
    {
        // Reachable by the other users the privileged tests run as.
        fs::permissions(FFolder.Path(""), fs::perms(0755));
    }

    std::string File(const std::string& Name, std::size_t Size, fs::perms Mode = fs::perms(0644))
    {
        const std::string Path = FFolder.Write(Name, Pattern(Size, static_cast<unsigned>(Name.size())));
        fs::permissions(Path, Mode);
        return Path;
    }

    // Runs zorvek-send with Args, behind the command words of Prefix (such as setpriv).
    TResult Run(const std::vector<std::string>& Args, std::vector<std::string> Prefix = {})
    {
        Prefix.push_back(ZORVEK_SEND);
        Prefix.insert(Prefix.end(), Args.begin(), Args.end());
        std::vector<char*> Argv;
        for (auto& Word : Prefix) Argv.push_back(Word.data());
        Argv.push_back(nullptr);
        const fs::path OutPath = FFolder.Path("stdout"), ErrPath = FFolder.Path("stderr");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t Child = -1;
        TResult Result;
        if (posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ) == 0) {
            int WaitStatus = 0;
            waitpid(Child, &WaitStatus, 0);
            Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
        }
        posix_spawn_file_actions_destroy(&Actions);
        Result.Out = ReadWhole(OutPath);
        Result.Err = ReadWhole(ErrPath);
        return Result;
    }

    TScratchFolder FFolder;
};

TEST_F(SendCommand, SendsToTheSimulatorAndReportsWhatArrived)
{
    const std::string Empty = File("empty.bin", 0), Game = File("game.v64", 40000),
                      Large = File("large.z64", 100000);
    const TResult Result = Run({"--simulate", Empty, Game, Large});
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Result.Out,
              "[EMPTY   BIN] 0 bytes: match\n"
              "[GAME    V64] 40000 bytes: match\n"
              "[LARGE   Z64] 100000 bytes: match\n");
    // Not a terminal: plain lines, one per state and per file, no control characters.
    EXPECT_THAT(Result.Err, HasSubstr("waiting for the device\u2026\nconnected\n"));
    EXPECT_THAT(Result.Err, HasSubstr("1/3 EMPTY   BIN " + Empty + ": 0 bytes sent in "));
    EXPECT_THAT(Result.Err, HasSubstr("2/3 GAME    V64 " + Game + ": 40000 bytes sent in "));
    EXPECT_THAT(Result.Err, HasSubstr("3/3 LARGE   Z64 " + Large + ": 100000 bytes sent in "));
    EXPECT_THAT(Result.Err, AllOf(Not(HasSubstr("\r")), Not(HasSubstr("\x1b"))));
}

TEST_F(SendCommand, ReachesTheSimulatorAtEveryKindOfPort)
{
    const std::string Game = File("game.v64", 33000);
    for (const std::string Port : {"1", "2", "0xd010", "0x100"}) {
        SCOPED_TRACE(Port);
        const TResult Result = Run({"--simulate", "--quiet", "--port", Port, Game});
        EXPECT_EQ(Result.Status, 0);
        EXPECT_EQ(Result.Out, "[GAME    V64] 33000 bytes: match\n");
        EXPECT_EQ(Result.Err, "");  // --quiet
    }
}

// The message is the window's; the command line adds why.
TEST_F(SendCommand, SaysWhyAFileCannotBeOpened)
{
    const std::string Game = File("game.v64", 1000);
    const std::string Held = File("held.v64", 10);
    const int Holder = open(Held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(Holder, LOCK_EX), 0);
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {FFolder.Path("missing.v64").string(), "No such file or directory"},
        {FFolder.Path(std::string(300, 'x')).string(), "File name too long"},
        {FFolder.Path("").string(), "not a regular file"},
        {Held, "locked by another program"},
    };
    for (const auto& [Entry, Reason] : Cases) {
        SCOPED_TRACE(Reason);
        const TResult Result = Run({"--simulate", "-q", Game, Entry});
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err, "zorvek-send: Cannot open file " + Entry + ": " + Reason + "\n");
        EXPECT_THAT(Result.Out,
                    AllOf(StartsWith("[GAME    V64] 1000 bytes: match\n"), EndsWith("] not received\n")));
    }
    close(Holder);
}

TEST_F(SendCommand, RefusesUsageErrorsBeforeAnything)
{
    const std::string Game = File("game.v64", 10);
    std::vector<std::string> TooMany = {"--simulate"};
    TooMany.insert(TooMany.end(), 256, FFolder.Path("absent").string());
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {{"--simulate", "--port", "3", Game},
         "zorvek-send: invalid port '3': use 1 (LPT1, 0x378), 2 (LPT2, 0x278) or an I/O base "
         "address from 0x100 to 0xFFFC that is a multiple of 4\n"},
        {{"--simulate", "-p", "0x37a", Game}, "from 0x100 to 0xFFFC"},
        {{"--simulate"}, "zorvek-send: no FILE given\n"},
        {{"--simulate", "--bogus", Game}, "zorvek-send: unknown option '--bogus'\n"},
        {{"--list-ports", Game}, "--list-ports takes no FILE"},
        {TooMany, "zorvek-send: Too many files: 256 given, at most 255"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        const TResult Result = Run(Case.Args);
        EXPECT_EQ(Result.Status, 2);
        EXPECT_THAT(Result.Err, HasSubstr(Case.Message));
        EXPECT_THAT(Result.Err, HasSubstr("Try 'zorvek-send --help'"));
        EXPECT_THAT(Result.Err, Not(HasSubstr("waiting")));
        EXPECT_EQ(Result.Out, "");
    }
}

TEST_F(SendCommand, AnswersHelpVersionAndListPortsOnStdout)
{
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"--help", "Usage: zorvek-send [OPTIONS] FILE...\n"},
        {"-h", "  -p, --port PORT"},
        {"--version", "zorvek-send " ZORVEK_VERSION "\n"},
        {"--list-ports", "\n"},  // what it lists depends on the machine
    };
    for (const auto& [Option, Expected] : Cases) {
        SCOPED_TRACE(Option);
        const TResult Result = Run({Option});
        EXPECT_EQ(Result.Status, 0);
        EXPECT_THAT(Result.Out, HasSubstr(Expected));
        EXPECT_EQ(Result.Err, "");
    }
}

// Privileged starts, made with setpriv. Run by root, the program reads what root may;
// started set-user-ID or with a capability, it reads only what the real user may.
class SendCommandPrivileges : public SendCommand {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program privileged";
        SendCommand::SetUp();
        if (Run({"--version"}, AsNobody).Status != 0)
            GTEST_SKIP() << "the built program is out of reach of user nobody";
    }

    const std::vector<std::string> AsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
};

TEST_F(SendCommandPrivileges, OpensFilesWithTheRightsOfWhoRanIt)
{
    constexpr unsigned OtherUser = 65533;
    const std::string Open = File("open.v64", 2000);
    // A file of another user, 0600 in a folder of theirs that is 0700.
    const fs::path Private = FFolder.Path("private");
    fs::create_directory(Private);
    fs::permissions(Private, fs::perms::owner_all);
    const std::string Others =
        File("private/others.v64", 3000, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(chown(Others.c_str(), OtherUser, OtherUser), 0);
    ASSERT_EQ(chown(Private.c_str(), OtherUser, OtherUser), 0);
    struct TCase {
        const char* Start;
        std::vector<std::string> Prefix;
        bool SendsOthers;
    };
    const std::vector<TCase> Cases = {
        // As under sudo: the real user is root.
        {"root", {}, true},
        // Set-user-ID root: real user nobody, effective root with every capability.
        {"set-user-ID root", {"setpriv", "--ruid=65534", "--rgid=65534", "--clear-groups"}, false},
        // A user given a capability that would read any file.
        {"capability given",
         {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_read_search",
          "--ambient-caps=+dac_read_search"},
         false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Start);
        const TResult Allowed = Run({"--simulate", "-q", Open}, Case.Prefix);
        EXPECT_EQ(Allowed.Status, 0) << Allowed.Err;
        const TResult Result = Run({"--simulate", "-q", Others}, Case.Prefix);
        if (Case.SendsOthers) {
            EXPECT_EQ(Result.Status, 0) << Result.Err;
            EXPECT_EQ(Result.Out, "[OTHERS  V64] 3000 bytes: match\n");
        } else {
            EXPECT_EQ(Result.Status, 1);
            EXPECT_EQ(Result.Err, "zorvek-send: Cannot open file " + Others + ": Permission denied\n");
        }
    }
}

// A user other than root may not point the port rights at any I/O address: refused
// before any port is opened, so this test reaches none.
TEST_F(SendCommandPrivileges, RefusesAUserAPortTheKernelDoesNotList)
{
    const TResult Result = Run({"--port", "0xFFFC", File("game.v64", 100)}, AsNobody);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_THAT(Result.Err, ::testing::StartsWith("zorvek-send: Port 0xFFFC is not a parallel port the "
                                                  "kernel knows, and only root may drive other I/O"));
    EXPECT_EQ(Result.Out, "");
}

}  // namespace
