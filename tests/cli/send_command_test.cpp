// Runs the built zorvek-send as a user would: exit status, stdout and stderr.
// Every transfer goes to the simulator, or is refused before any port access.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/cli/pseudo_terminal.h"
#include "tests/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zorvek::testing::Image;
using zorvek::testing::N64Head;
using zorvek::testing::Pattern;
using zorvek::testing::TPseudoTerminal;
using zorvek::testing::TScratchFolder;
using zorvek::testing::Z64Head;

struct TResult {
    int Status = -1;  // as a shell gives it: 128 + the signal that ended the program
    std::string Out;
    std::string Err;
};

enum class TStdout { Captured, Full, Closed };

// How the program is started: behind the command words of Prefix (such as setpriv),
// with stdout captured, on /dev/full or closed, with stderr on the descriptor Stderr
// if one is given (a terminal), and with TERM set to Term, or unset if it is null.
struct THow {
    std::vector<std::string> Prefix = {};
    TStdout Stdout = TStdout::Captured;
    int Stderr = -1;
    const char* Term = "dumb";
};

std::string ReadWhole(const fs::path& Path)
{
    std::ifstream File(Path, std::ios::binary);
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

// Runs the program with four descriptors at most: whatever the test's runner leaves
// open, the shell closes all but 0 to 2 first.
const std::vector<std::string> WithFourDescriptors = {
    "bash", "-c",
    "for Fd in /proc/self/fd/*; do Fd=${Fd##*/}; [ \"$Fd\" -gt 2 ] && eval \"exec $Fd>&-\"; "
    "done; ulimit -n 4 && exec \"$0\" \"$@\""};

std::vector<std::string> EnvironmentWithTerm(const char* Term)
{
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry != nullptr; ++Entry)
        if (!std::string_view(*Entry).starts_with("TERM=")) Environment.emplace_back(*Entry);
    if (Term != nullptr) Environment.push_back(std::string("TERM=") + Term);
    return Environment;
}

std::vector<char*> Pointers(std::vector<std::string>& Words)
{
    std::vector<char*> Result;
    for (auto& Word : Words) Result.push_back(Word.data());
    Result.push_back(nullptr);
    return Result;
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

    pid_t Start(const std::vector<std::string>& Args, THow How)
    {
        std::vector<std::string> Words = How.Prefix;
        Words.push_back(FProgram);
        Words.insert(Words.end(), Args.begin(), Args.end());
        std::vector<std::string> Environment = EnvironmentWithTerm(How.Term);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        if (How.Stdout == TStdout::Closed)
            posix_spawn_file_actions_addclose(&Actions, 1);
        else
            posix_spawn_file_actions_addopen(&Actions, 1,
                                             How.Stdout == TStdout::Full ? "/dev/full" : OutPath().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (How.Stderr >= 0)
            posix_spawn_file_actions_adddup2(&Actions, How.Stderr, 2);
        else
            posix_spawn_file_actions_addopen(&Actions, 2, ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        pid_t Child = -1;
        if (posix_spawnp(&Child, Words[0].c_str(), &Actions, nullptr, Pointers(Words).data(),
                         Pointers(Environment).data()) != 0)
            Child = -1;
        posix_spawn_file_actions_destroy(&Actions);
        return Child;
    }

    TResult Wait(pid_t Child)
    {
        TResult Result;
        int WaitStatus = 0;
        if (Child > 0 && waitpid(Child, &WaitStatus, 0) == Child)
            Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
        Result.Out = ReadWhole(OutPath());
        Result.Err = ReadWhole(ErrPath());
        return Result;
    }

    TResult Run(const std::vector<std::string>& Args, THow How = {}) { return Wait(Start(Args, How)); }

    fs::path OutPath() const { return FFolder.Path("stdout"); }
    fs::path ErrPath() const { return FFolder.Path("stderr"); }

    TScratchFolder FFolder;
    std::string FProgram = ZORVEK_SEND;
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

// Too few descriptors to open the file a second time, as the simulated device's report
// does to compare it: the report says it could not compare, and nothing says "sent".
TEST_F(SendCommand, SaysWhenTheSimulatedDeviceCouldNotCompareAFile)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    const std::string Game = File("game.v64", 262144);
    const TResult Result = Run({"--simulate", Game}, {WithFourDescriptors});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Out,
              "[GAME    V64] 262144 bytes: not compared (cannot read " + Game + ": Too many open files)\n");
    EXPECT_THAT(Result.Err,
                EndsWith("zorvek-send: The simulated Doctor64 did not confirm the transfer: " + Result.Out));
    EXPECT_THAT(Result.Err, Not(HasSubstr("sent")));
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
        {{"--simulate", "--quiet=yes", Game}, "zorvek-send: option '--quiet' takes no value\n"},
        {{"--simulate", "--bo\x1b[2Jgus", Game}, "zorvek-send: unknown option '--bo'$'\\033''[2Jgus'\n"},
        {{"--simulate", "-p", "1\n", Game}, "zorvek-send: invalid port '1'$'\\n': use 1"},
        {{"--list-ports", Game}, "--list-ports takes no FILE"},
        {{"--check", Game}, "--check takes no FILE"},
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
        {"--help", "With --check:\n  0        the device answered the sync\n  2        usage error\n"},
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

// No raw control character reaches stdout or stderr: a name can neither forge a line
// nor drive the terminal.
TEST_F(SendCommand, QuotesNamesThatHoldControlCharacters)
{
    const std::string Folder = FFolder.Path("").string();
    struct TCase {
        std::string Name;
        bool Exists;
        std::string Out;
        std::string Err;  // a part of it
    };
    const std::vector<TCase> Cases = {
        {"a\nb.v64", true, "['A'$'\\n''B     V64'] 1000 bytes: match\n",
         "'A'$'\\n''B     V64' '" + Folder + "a'$'\\n''b.v64': 1000 bytes sent in "},
        {"\x1b]0;title\a.v64", true, "[$'\\033'']0;TITLE'$'\\a''V'] 1000 bytes: match\n",
         "$'\\033'']0;TITLE'$'\\a''V' '" + Folder + "'$'\\033'']0;title'$'\\a''.v64': 1000 bytes sent in "},
        {"x\nzorvek-send: all files sent OK", false, "[ ALL FILES ] not received\n",
         "zorvek-send: Cannot open file '" + Folder +
             "x'$'\\n''zorvek-send: all files sent OK': No such file or directory\n"},
        {"bad\xff\xc2\x9b.v64", false, "['BAD'$'\\377\\302\\233''  V64'] not received\n",
         "zorvek-send: Cannot open file '" + Folder +
             "bad'$'\\377\\302\\233''.v64': No such file or directory\n"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Out);
        const std::string Path = Case.Exists ? File(Case.Name, 1000) : FFolder.Path(Case.Name).string();
        const TResult Result = Run({"--simulate", Path});
        EXPECT_EQ(Result.Status, Case.Exists ? 0 : 1);
        EXPECT_EQ(Result.Out, Case.Out);
        EXPECT_THAT(Result.Err, HasSubstr(Case.Err));
        const auto RawControl = [](unsigned char Byte) { return Byte != '\n' && std::iscntrl(Byte); };
        for (const std::string& Shown : {Result.Out, Result.Err})
            EXPECT_TRUE(std::ranges::none_of(Shown, RawControl)) << Shown;
    }
}

// Outside a UTF-8 locale every byte from 0x80 on is quoted: 0x9B is a control to a
// terminal that takes 8-bit controls.
TEST_F(SendCommand, QuotesNamesForTheLocalesCharacterSet)
{
    const std::string Path = File("\xc3\x9b.v64", 1000);
    const std::string Folder = FFolder.Path("").string();
    const TResult InC = Run({"--simulate", Path}, {.Prefix = {"env", "LC_ALL=C"}});
    EXPECT_EQ(InC.Out, "[$'\\303\\233''      V64'] 1000 bytes: match\n");
    EXPECT_THAT(InC.Err, HasSubstr(" '" + Folder + "'$'\\303\\233''.v64': 1000 bytes sent in "));
    const TResult InUtf8 = Run({"--simulate", Path}, {.Prefix = {"env", "LC_ALL=C.UTF-8"}});
    EXPECT_EQ(InUtf8.Out, "[\xc3\x9b      V64] 1000 bytes: match\n");
    EXPECT_THAT(InUtf8.Err, HasSubstr(" " + Path + ": 1000 bytes sent in "));
}

// An N64 image in another order goes to the device in .v64 order, said once for each on
// stderr before the transfer, even with --quiet; --as-is sends them as they are, saying
// nothing.
TEST_F(SendCommand, SendsImagesInTheDevicesOrderAndSaysSo)
{
    const std::string Z64 = FFolder.Write("rom.z64", Image(40000, Z64Head));
    const std::string N64 = FFolder.Write("rom.n64", Image(40000, N64Head));
    const TResult Converted = Run({"--simulate", "--quiet", Z64, N64});
    EXPECT_EQ(Converted.Status, 0);
    EXPECT_EQ(Converted.Out,
              "[ROM     Z64] 40000 bytes: match, an N64 image in .v64 order\n"
              "[ROM     N64] 40000 bytes: match, an N64 image in .v64 order\n");
    EXPECT_EQ(Converted.Err, "zorvek-send: " + Z64 +
                                 ": an N64 image in .z64 order, sent in .v64 order, the Doctor64's\n" +
                                 "zorvek-send: " + N64 +
                                 ": an N64 image in .n64 order, sent in .v64 order, the Doctor64's\n");
    const TResult AsIs = Run({"--simulate", "--quiet", "--as-is", Z64, N64});
    EXPECT_EQ(AsIs.Status, 0);
    EXPECT_EQ(AsIs.Out,
              "[ROM     Z64] 40000 bytes: match, an N64 image in .z64 order\n"
              "[ROM     N64] 40000 bytes: match, an N64 image in .n64 order\n");
    EXPECT_EQ(AsIs.Err, "");
}

// A file whose size cannot be known (one under /proc says 0, yet holds bytes), or an
// image to convert that does not end on a whole group of four, is refused, saying why,
// before any byte of its record, so the device receives none.
TEST_F(SendCommand, RefusesWhatItCannotSendBeforeItsRecord)
{
    const std::string Odd = FFolder.Write("odd.z64", Image(1026, Z64Head));
    struct TCase {
        std::string Path, Message, Report;
    };
    const std::vector<TCase> Cases = {
        {"/proc/self/status",
         "File size cannot be known (it says 0 bytes, yet has bytes to read): /proc/self/status\n",
         "[STATUS     ] not received\n"},
        {Odd,
         "N64 image in .z64 order whose length (1026 bytes) is not a multiple of 4, so it cannot be sent in "
         ".v64 order: " +
             Odd + "; zorvek-send --as-is sends it unchanged\n",
         "[ODD     Z64] not received\n"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Path);
        const TResult Result = Run({"--simulate", "-q", "--", Case.Path});
        EXPECT_EQ(Result.Status, 1);
        EXPECT_EQ(Result.Err, "zorvek-send: " + Case.Message);
        EXPECT_EQ(Result.Out, Case.Report);
    }
}

// As coreutils do: what cannot be written to stdout fails the run, with the reason.
TEST_F(SendCommand, FailsWhenStdoutCannotBeWritten)
{
    const std::string Game = File("game.v64", 1000);
    const std::vector<std::vector<std::string>> Commands = {
        {"--help"}, {"--version"}, {"--list-ports"}, {"--simulate", "-q", Game}};
    const std::vector<std::pair<TStdout, std::string>> Outputs = {{TStdout::Full, "No space left on device"},
                                                                  {TStdout::Closed, "Bad file descriptor"}};
    for (const auto& Command : Commands) {
        for (const auto& [Stdout, Reason] : Outputs) {
            SCOPED_TRACE(Command.front() + ": " + Reason);
            const TResult Result = Run(Command, {.Stdout = Stdout});
            EXPECT_EQ(Result.Status, 1);
            EXPECT_EQ(Result.Err, "zorvek-send: write error: " + Reason + "\n");
        }
    }
}

// Lines as the terminal shows them: each redrawn line, up to what erases the rest.
std::vector<std::string> ShownLines(const std::string& Written)
{
    std::vector<std::string> Lines;
    std::string Line;
    for (const char Byte : Written + '\r') {
        if (Byte != '\r' && Byte != '\n') {
            Line += Byte;
            continue;
        }
        if (!Line.empty()) Lines.push_back(Line.substr(0, Line.find("\x1b[K")));
        Line.clear();
    }
    return Lines;
}

TEST_F(SendCommand, RedrawsItsLineOnlyOnATerminalThatCan)
{
    const std::string Game = File("game.v64", 100000);
    struct TCase {
        const char* Term;
        unsigned short Columns;
        bool Redrawn;
    };
    for (const TCase Case : {TCase{"dumb", 100, false}, TCase{nullptr, 100, false}, TCase{"xterm", 100, true},
                             TCase{"xterm", 30, true}}) {
        SCOPED_TRACE(std::string(Case.Term ? Case.Term : "unset") + " " + std::to_string(Case.Columns));
        TPseudoTerminal Terminal(Case.Columns);
        const pid_t Child = Start({"--simulate", Game}, {.Stderr = Terminal.Slave(), .Term = Case.Term});
        Terminal.Detach();
        EXPECT_TRUE(Terminal.ReadUntil());
        EXPECT_EQ(Wait(Child).Status, 0);
        const std::string& Written = Terminal.Read();
        EXPECT_EQ(Written.find("\x1b[K") != std::string::npos, Case.Redrawn) << Written;
        const auto Lines = ShownLines(Written);
        for (const std::string& Line : Lines)  // "…" takes one column
            EXPECT_LT(Line.size() - (Line.find("\u2026") != std::string::npos ? 2 : 0), Case.Columns) << Line;
        const std::string Last = Case.Redrawn ? "GAME    V64 [==========] 100%  97.7 KiB  " : "GAME    V64 ";
        EXPECT_THAT(Lines.back(), ::testing::StartsWith(Last.substr(0, Case.Columns - 1)));
        if (Case.Columns == 100) {
            EXPECT_THAT(Lines.back(), HasSubstr(Case.Redrawn ? " done in 0:0" : " bytes sent in 0:0"));
        }
    }
}

// The line left open on the terminal is ended, and the program ends as the signal
// would end it, reporting nothing as sent.
TEST_F(SendCommand, EndsItsLineWhenInterruptedOrTerminated)
{
    const std::string Large = File("large.v64", 0);
    ASSERT_EQ(truncate(Large.c_str(), 256 << 20), 0);
    for (const int Signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(Signal));
        TPseudoTerminal Terminal(80);
        const pid_t Child = Start({"--simulate", Large}, {.Stderr = Terminal.Slave(), .Term = "xterm"});
        Terminal.Detach();
        ASSERT_TRUE(Terminal.ReadUntil("%"));
        kill(Child, Signal);
        Terminal.ReadUntil();
        const TResult Result = Wait(Child);
        EXPECT_EQ(Result.Status, 128 + Signal);
        EXPECT_EQ(Result.Out, "");
        EXPECT_THAT(Terminal.Read(), ::testing::EndsWith("\n"));
        EXPECT_THAT(Terminal.Read(), Not(HasSubstr("done")));
    }
}

// The window that reads the progress lines is killed mid-transfer: the next line fails
// as a write error, and the program ends as a failed transfer (unwinding, so a port mode
// would be put back), not killed by SIGPIPE.
TEST_F(SendCommand, FailsWhenTheProgressReaderHasGone)
{
    const std::string Large = File("large.v64", 0);
    ASSERT_EQ(truncate(Large.c_str(), 256 << 20), 0);
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(Pipe[1], F_SETFD, 0), 0);  // only the write end reaches the program
    const pid_t Child = Start({"--simulate", "-q", "--progress-fd=" + std::to_string(Pipe[1]), Large}, {});
    close(Pipe[1]);
    char First = 0;
    ASSERT_EQ(read(Pipe[0], &First, 1), 1);
    close(Pipe[0]);
    const TResult Result = Wait(Child);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err, "zorvek-send: Cannot report progress: the progress reader has gone\n");
}

// The threads a transfer starts take the ending signals as its own does: one aimed at
// any of them ends the program as the signal would.
TEST_F(SendCommand, EndsOnASignalToAnyOfItsThreads)
{
    const std::string Large = File("large.v64", 0);
    ASSERT_EQ(truncate(Large.c_str(), 256 << 20), 0);
    for (const std::string Thread : {"heartbeat", "stall watch"}) {
        SCOPED_TRACE(Thread);
        int Pipe[2];
        ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(Pipe[1], F_SETFD, 0), 0);  // only the write end reaches the program
        const pid_t Child =
            Start({"--simulate", "-q", "--progress-fd=" + std::to_string(Pipe[1]), Large}, {});
        close(Pipe[1]);
        ASSERT_EQ(tgkill(Child, zorvek::testing::ThreadCalled(Child, Thread), SIGTERM), 0);
        const TResult Result = Wait(Child);
        close(Pipe[0]);
        EXPECT_EQ(Result.Status, 128 + SIGTERM);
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
        // A copy in the scratch folder: the build tree may lie where nobody cannot enter.
        FProgram = FFolder.Path("zorvek-send").string();
        fs::copy_file(ZORVEK_SEND, FProgram);
        fs::permissions(FProgram, fs::perms(0755));
        if (Run({"--version"}, {AsNobody}).Status != 0)
            GTEST_SKIP() << "user nobody cannot run " << FProgram << " (" << FFolder.Path("")
                         << " closed to it, or mounted noexec)";
    }

    const std::vector<std::string> AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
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
        const TResult Allowed = Run({"--simulate", "-q", Open}, {Case.Prefix});
        EXPECT_EQ(Allowed.Status, 0) << Allowed.Err;
        const TResult Result = Run({"--simulate", "-q", Others}, {Case.Prefix});
        if (Case.SendsOthers) {
            EXPECT_EQ(Result.Status, 0) << Result.Err;
            EXPECT_EQ(Result.Out, "[OTHERS  V64] 3000 bytes: match\n");
        } else {
            EXPECT_EQ(Result.Status, 1);
            EXPECT_EQ(Result.Err, "zorvek-send: Cannot open file " + Others + ": Permission denied\n");
        }
    }
}

// A user other than root drives a port only as a member of group lp, and never one the
// kernel does not list: refused before any port is opened, so this test reaches none.
TEST_F(SendCommandPrivileges, RefusesAUserThePortsTheSystemDoesNotLetThemUse)
{
    const std::vector<std::string> AsLpMember = {"setpriv", "--reuid=65534", "--regid=65534", "--groups=lp"};
    // User 0 of a user namespace of its own is called root there, but is not root here.
    const std::vector<std::string> AsNamespaceRoot = {"unshare", "--user", "--map-root-user"};
    // There, a user may mount the map of the system's own namespace over the program's.
    const std::string Map = FFolder.Write("uid_map", {});
    std::ofstream(Map) << "         0          0 4294967295\n";
    std::vector<std::string> WithForgedMap = AsNobody;
    WithForgedMap.insert(WithForgedMap.end(),
                         {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                          "mount --bind " + Map + " /proc/$$/uid_map && exec \"$0\" \"$@\""});
    // A lookup that fails for want of a descriptor says so, rather than call a member of
    // lp none.
    std::vector<std::string> FewDescriptors = AsLpMember;
    FewDescriptors.insert(FewDescriptors.end(), WithFourDescriptors.begin(), WithFourDescriptors.end());
    const struct {
        std::vector<std::string> Prefix;
        const char* Message;
    } Cases[] = {
        {AsNobody, "zorvek-send: Only root and the members of group lp may drive a printer port"},
        {AsLpMember,
         "zorvek-send: Port 0xFFFC is not a parallel port the kernel knows, and only root may "
         "drive other I/O"},
        {FewDescriptors,
         "zorvek-send: Cannot tell whether zorvek-send runs in the system's own user "
         "namespace: Too many open files\n"},
        {AsNamespaceRoot, "zorvek-send: Refused in a user namespace of its own"},
        {WithForgedMap, "zorvek-send: Refused in a user namespace of its own"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Prefix.back());
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers need descriptors of their own to check an object.
        if (Case.Prefix == FewDescriptors) continue;
#endif
        if (Case.Prefix.front() == "unshare" && Run({"--version"}, {AsNamespaceRoot}).Status != 0)
            GTEST_SKIP() << "this system makes no user namespace";
        const TResult Result = Run({"--port", "0xFFFC", File("game.v64", 100)}, {Case.Prefix});
        EXPECT_EQ(Result.Status, 1);
        EXPECT_THAT(Result.Err, ::testing::StartsWith(Case.Message));
        EXPECT_EQ(Result.Out, "");
    }
}

}  // namespace
