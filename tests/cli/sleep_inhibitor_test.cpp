// The sleep inhibitor against a stand-in for systemd-logind on a private system bus
// (dbus-daemon with a configuration of the test's own): what is asked for, that
// zorvek-send holds it around a send, and that no bus, no logind or a refusal never
// fails a send.
#include "cli/sleep_inhibitor.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/port_check.h"
#include "tests/test_support.h"

extern char** environ;

namespace zorvek::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TScratchFolder;

const std::string Asked = "inhibit sleep:idle|zorvek-send|Sending to the Doctor64|block\n";

// A child whose stdout, and stderr where asked, the test reads, and whose end it waits
// for.
class TChild {
public:
    TChild(std::vector<std::string> Words, int KeepFd = -1, bool WithStderr = false)
    {
        int Pipe[2];
        if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
        if (WithStderr) posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDERR_FILENO);
        if (KeepFd >= 0) posix_spawn_file_actions_adddup2(&Actions, KeepFd, KeepFd);
        std::vector<char*> Pointers;
        for (auto& Word : Words) Pointers.push_back(Word.data());
        Pointers.push_back(nullptr);
        const int Error = posix_spawnp(&FPid, Pointers[0], &Actions, nullptr, Pointers.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        close(Pipe[1]);
        FOut = Pipe[0];
        if (Error != 0) throw std::runtime_error("cannot start " + Words[0]);
    }
    ~TChild()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            Wait();
        }
        close(FOut);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // What it wrote until now, waiting up to Within for the first byte.
    std::string Read(std::chrono::milliseconds Within = 0ms)
    {
        std::string Text;
        pollfd Out{FOut, POLLIN, 0};
        for (int Wait = static_cast<int>(Within.count()); poll(&Out, 1, Wait) > 0; Wait = 0) {
            char Buffer[4096];
            const ssize_t Count = read(FOut, Buffer, sizeof Buffer);
            if (Count <= 0) break;
            Text.append(Buffer, static_cast<std::size_t>(Count));
        }
        return Text;
    }
    // Reads until Text has come, for at most Within; all it read.
    std::string ReadUntil(const std::string& Text, std::chrono::seconds Within = 5s)
    {
        std::string Read;
        const auto Deadline = std::chrono::steady_clock::now() + Within;
        while (Read.find(Text) == std::string::npos && std::chrono::steady_clock::now() < Deadline)
            Read += this->Read(100ms);
        return Read;
    }
    int Wait()
    {
        int Status = 0;
        waitpid(FPid, &Status, 0);
        FPid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
};

// A system bus that misbehaves at its socket Path, which anyone may connect to, as to the
// system's own: it accepts every connection, writes Said on it, and then neither reads,
// writes nor closes it while it lives.
class TMuteBus {
public:
    TMuteBus(const std::filesystem::path& Path, std::string Said) : FSaid(std::move(Said))
    {
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strncpy(Address.sun_path, Path.c_str(), sizeof Address.sun_path - 1);
        FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FListener < 0 ||
            bind(FListener, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 ||
            chmod(Path.c_str(), 0666) != 0 || listen(FListener, 16) != 0 || pipe2(FStop, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the bus's socket");
        FThread = std::thread([this] { Serve(); });
    }
    ~TMuteBus()
    {
        close(FStop[1]);
        FThread.join();
        for (const int Client : FClients) close(Client);
        close(FStop[0]);
        close(FListener);
    }
    TMuteBus(const TMuteBus&) = delete;
    TMuteBus& operator=(const TMuteBus&) = delete;

private:
    void Serve()
    {
        for (;;) {
            pollfd Ready[] = {{FListener, POLLIN, 0}, {FStop[0], POLLIN, 0}};
            if (poll(Ready, 2, -1) < 0 || Ready[1].revents) return;
            const int Client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (Client < 0) continue;
            FClients.push_back(Client);
            if (write(Client, FSaid.data(), FSaid.size()) < 0) ADD_FAILURE() << "cannot write to the client";
        }
    }

    std::string FSaid;
    int FListener = -1;
    int FStop[2] = {-1, -1};
    std::vector<int> FClients;
    std::thread FThread;
};

// A system bus of the test's own, named to everything the test starts by
// DBUS_SYSTEM_BUS_ADDRESS, and a stand-in logind on it where one is asked for.
class SleepInhibitor : public ::testing::Test {
protected:
    SleepInhibitor()
    {
        std::filesystem::permissions(FFolder.Path(""), std::filesystem::perms(0755));
        const std::string Config = FFolder.Path("bus.conf");
        std::ofstream(Config)
            << "<busconfig><listen>unix:path=" << FFolder.Path("bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "</policy></busconfig>\n";
        FBus.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + Config, "--nofork",
                                              "--print-address=1"});
        const std::string Address = FBus->ReadUntil("\n");
        EXPECT_THAT(Address, ::testing::StartsWith("unix:path="));
        FAddress = Address.substr(0, Address.find('\n'));
        setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
    }
    ~SleepInhibitor() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    void NameBus(const std::string& Name) const
    {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + FFolder.Path(Name).string()).c_str(), 1);
    }
    void NameNoBus() const { NameBus("none"); }

    TChild& StartLogind(bool Refuse = false)
    {
        std::vector<std::string> Words{ZORVEK_STAND_IN_LOGIND};
        if (Refuse) Words.push_back("refuse");
        FLogind.emplace(Words);
        EXPECT_EQ(FLogind->ReadUntil("ready\n"), "ready\n");
        return *FLogind;
    }

    TScratchFolder FFolder;
    std::string FAddress;
    std::optional<TChild> FBus;
    std::optional<TChild> FLogind;
};

TEST_F(SleepInhibitor, AsksLogindForItsLockAndLetsItGoAtTheEnd)
{
    TChild& Logind = StartLogind();
    {
        const TSleepInhibitor Awake;
        EXPECT_TRUE(Awake.Held()) << Awake.Failure();
        EXPECT_EQ(Awake.Failure(), "");
        EXPECT_EQ(Logind.Read(1000ms), Asked);
        EXPECT_EQ(Logind.Read(), "");  // held
    }
    EXPECT_EQ(Logind.Read(2000ms), "released\n");
}

TEST_F(SleepInhibitor, WithoutOneSaysWhy)
{
    const struct {
        const char* Name;
        std::function<void()> Arrange;
        std::string Failure;
    } Cases[] = {
        {"no logind on the bus", [] {}, "org.freedesktop.login1"},
        {"logind refuses", [this] { StartLogind(true); }, "Refused by the stand-in for systemd-logind"},
        {"no bus", [this] { NameNoBus(); }, "cannot reach the system bus: No such file or directory"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Arrange();
        const TSleepInhibitor Awake;
        EXPECT_FALSE(Awake.Held());
        EXPECT_THAT(Awake.Failure(), HasSubstr(Case.Failure));
    }
}

// zorvek-send holds it from before the sync ("waiting") until the transfer has ended.
TEST_F(SleepInhibitor, IsHeldBySendFromBeforeTheSyncToTheEnd)
{
    TChild& Logind = StartLogind();
    const std::string Game = FFolder.Write("game.v64", testing::Pattern(16 << 20));
    int Progress[2];
    ASSERT_EQ(pipe2(Progress, O_CLOEXEC), 0);
    TChild Send({ZORVEK_SEND, "--simulate", "-q", "--progress-fd=" + std::to_string(Progress[1]), Game},
                Progress[1]);
    close(Progress[1]);
    std::string Lines, Said;
    char Byte;
    while (read(Progress[0], &Byte, 1) == 1) {
        Lines += Byte;
        if (Lines.ends_with("waiting\n")) Said += Logind.Read();
        if (Lines.ends_with("sending 1 50\n")) Said += Logind.Read();
    }
    close(Progress[0]);
    EXPECT_EQ(Said, Asked);  // taken before the sync; still held halfway
    EXPECT_THAT(Lines, ::testing::EndsWith("sent\n"));
    EXPECT_EQ(Send.Wait(), 0);
    EXPECT_EQ(Logind.Read(2000ms), "released\n");
}

// No bus, or no logind on it, is no failure, and no news: machines without them never
// kept themselves awake.
TEST_F(SleepInhibitor, AMissingBusOrLogindDoesNotFailTheSendNorWarns)
{
    const std::string Game = FFolder.Write("game.v64", testing::Pattern(1000));
    for (const bool WithBus : {false, true}) {
        SCOPED_TRACE(WithBus ? "no logind" : "no bus");
        if (WithBus)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
        else
            NameNoBus();
        TChild Send({ZORVEK_SEND, "--simulate", "-q", Game}, -1, true);
        EXPECT_EQ(Send.ReadUntil("\n"), "[GAME    V64] 1000 bytes: match\n");
        EXPECT_EQ(Send.Wait(), 0);
    }
}

// A bus that accepts and then hangs (silent from the start, silent after authentication,
// or talking garbage) delays the send by the exchange's bound at most, and the user is
// told once that the computer may sleep. Without the bound, sd-bus waits up to 90 s.
TEST_F(SleepInhibitor, ABusThatHangsDelaysTheSendByItsBoundAtMost)
{
    const std::string Game = FFolder.Write("game.v64", testing::Pattern(1000));
    const struct {
        const char* Name;
        std::string Said;
    } Cases[] = {
        {"silent", ""},
        {"silent after authentication", "OK 0123456789abcdef0123456789abcdef\r\nAGREE_UNIX_FD\r\n"},
        {"garbage", std::string(4096, '\x7f')},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string Name = std::string("bus ") + Case.Name;
        const TMuteBus Bus(FFolder.Path(Name), Case.Said);
        NameBus(Name);
        const auto Start = std::chrono::steady_clock::now();
        TChild Send({ZORVEK_SEND, "--simulate", "-q", Game}, -1, true);
        const std::string Said = Send.ReadUntil("match\n", 10s);
        // The bound plus a loaded machine's start; far below what sd-bus waits alone.
        ASSERT_LT(std::chrono::steady_clock::now() - Start, TSleepInhibitor::ExchangeTimeout + 8s);
        EXPECT_EQ(Said,
                  "zorvek-send: the computer may sleep during the transfer: no answer from the system "
                  "bus within 1.5 s\n[GAME    V64] 1000 bytes: match\n");
        EXPECT_EQ(Send.Wait(), 0);
    }
}

// zorvek-send --check takes its inhibitor as a send does: its line comes within 3 s.
TEST_F(SleepInhibitor, TheChecksInhibitorLineComesWithinItsBoundFromASilentBus)
{
    NameBus("silent");
    EXPECT_EXIT(
        {
            const TMuteBus Bus(FFolder.Path("silent"), "");
            alarm(3);  // at its default, SIGALRM ends an exchange that overruns the bound
            std::fputs(TCheckSystem().InhibitSleep().c_str(), stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^no answer from the system bus within 1.5 s$");
}

// Started privileged (here: effective user root, real user nobody, as a set-user-ID
// start leaves it), zorvek-send reads no bus address from its environment, which its
// user chose: it goes to the system's own bus, or none.
TEST_F(SleepInhibitor, APrivilegedStartTakesNoBusFromItsEnvironment)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program privileged";
    TChild& Logind = StartLogind();
    const std::string Program = FFolder.Path("zorvek-send");
    std::filesystem::copy_file(ZORVEK_SEND, Program);
    TChild Send({"setpriv", "--ruid=65534", "--rgid=65534", "--clear-groups", Program, "--simulate", "-q",
                 FFolder.Write("game.v64", testing::Pattern(1000))});
    EXPECT_EQ(Send.ReadUntil("\n"), "[GAME    V64] 1000 bytes: match\n");
    EXPECT_EQ(Send.Wait(), 0);
    EXPECT_EQ(Logind.Read(500ms), "");
}

// The system's own bus hung (a silent socket put over its path, in a mount namespace of
// the child's own): a privileged start, which only that bus reaches, is held no longer
// than any other. The environment names a bus without logind, which would be no news.
TEST_F(SleepInhibitor, APrivilegedStartIsNotHeldByAHungSystemBus)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program privileged";
    const TMuteBus Bus(FFolder.Path("system_bus"), "");
    const std::string Program = FFolder.Path("zorvek-send");
    std::filesystem::copy_file(ZORVEK_SEND, Program);
    const auto Start = std::chrono::steady_clock::now();
    TChild Send({"unshare", "--mount", "sh", "-c",
                 "mount -t tmpfs none /run && mkdir /run/dbus && touch /run/dbus/system_bus_socket && "
                 "mount --bind \"$0\" /run/dbus/system_bus_socket && "
                 "exec setpriv --ruid=65534 --rgid=65534 --clear-groups \"$@\"",
                 FFolder.Path("system_bus"), Program, "--simulate", "-q",
                 FFolder.Write("game.v64", testing::Pattern(1000))},
                -1, true);
    const std::string Said = Send.ReadUntil("match\n", 10s);
    if (Said.starts_with("unshare:") || Said.starts_with("mount:"))
        GTEST_SKIP() << "this system makes no mount namespace: " << Said;
    ASSERT_LT(std::chrono::steady_clock::now() - Start, TSleepInhibitor::ExchangeTimeout + 8s);
    EXPECT_EQ(Said,
              "zorvek-send: the computer may sleep during the transfer: no answer from the system bus within "
              "1.5 s\n[GAME    V64] 1000 bytes: match\n");
    EXPECT_EQ(Send.Wait(), 0);
}

}  // namespace
}  // namespace zorvek::cli
