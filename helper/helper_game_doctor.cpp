#include "helper_game_doctor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "channel/exit_status.h"

extern char** environ;

namespace zorvek {
namespace {

const std::string HelperName = "zorvek-send";
// Pipe ends are kept above the descriptors the child is given, so that moving the
// progress pipe onto ProgressFd never lands on one of them.
constexpr int LowestPipeFd = 10;

[[noreturn]] void FailSystemCall(const std::string& What, int Error)
{
    throw Exception(What + ": " + std::strerror(Error));
}

class TDescriptor {
public:
    explicit TDescriptor(int Fd) : FFd(Fd) {}
    ~TDescriptor() { Close(); }
    TDescriptor(TDescriptor&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const noexcept { return FFd; }
    void Close()
    {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

// A pipe whose ends the child does not inherit unless they are moved for it.
std::pair<TDescriptor, TDescriptor> OpenPipe()
{
    std::array<int, 2> Ends{};
    if (pipe2(Ends.data(), O_CLOEXEC) != 0) FailSystemCall("Cannot make a pipe for " + HelperName, errno);
    const TDescriptor Low[] = {TDescriptor(Ends[0]), TDescriptor(Ends[1])};
    const int Read = fcntl(Low[0].Get(), F_DUPFD_CLOEXEC, LowestPipeFd);
    const int Write = fcntl(Low[1].Get(), F_DUPFD_CLOEXEC, LowestPipeFd);
    TDescriptor ReadEnd(Read), WriteEnd(Write);
    if (Read < 0 || Write < 0) FailSystemCall("Cannot make a pipe for " + HelperName, errno);
    return {std::move(ReadEnd), std::move(WriteEnd)};
}

// The helper while it runs. Stopped and reaped if it is still running when this ends,
// so that no failure of the window leaves it driving the port: SIGTERM first, so that
// it puts the port back, and SIGKILL if it has not ended within the bound.
class TChild {
public:
    TChild(pid_t Pid, std::chrono::milliseconds EndBound) : FPid(Pid), FEndBound(EndBound) {}
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Its wait status once it has ended, or nullopt if it has not within Bound.
    std::optional<int> WaitFor(std::chrono::milliseconds Bound)
    {
        const auto Deadline = std::chrono::steady_clock::now() + Bound;
        for (;;) {
            int Status = 0;
            const pid_t Ended = waitpid(FPid, &Status, WNOHANG);
            if (Ended == FPid) {
                FPid = -1;
                return Status;
            }
            // Reaped elsewhere (SIGCHLD ignored): its end is unknown, so never a success.
            if (Ended < 0 && errno != EINTR) {
                FPid = -1;
                return W_EXITCODE(UnknownEnd, 0);
            }
            if (std::chrono::steady_clock::now() >= Deadline) return std::nullopt;
            std::this_thread::sleep_for(ReapPoll);
        }
    }

    void Stop()
    {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        if (WaitFor(FEndBound)) return;
        kill(FPid, SIGKILL);
        WaitFor(std::chrono::hours(1));
    }

private:
    static constexpr std::chrono::milliseconds ReapPoll{5};
    static constexpr int UnknownEnd = 255;
    pid_t FPid;
    std::chrono::milliseconds FEndBound;
};

std::string DescribeEnd(int Status)
{
    if (WIFSIGNALED(Status))
        return HelperName + " was ended by signal " + std::to_string(WTERMSIG(Status)) + " (" +
               strsignal(WTERMSIG(Status)) + ")";
    const std::string_view Meaning = ExitStatusMeaning(TExitContext::Send, WEXITSTATUS(Status));
    return HelperName + " failed with exit status " + std::to_string(WEXITSTATUS(Status)) +
           (Meaning.empty() ? "" : " (" + std::string(Meaning) + ")");
}

// posix_spawn's attributes and file actions, freed on every path.
struct TSpawnSetup {
    posix_spawnattr_t Attributes;
    posix_spawn_file_actions_t Actions;
    TSpawnSetup()
    {
        posix_spawnattr_init(&Attributes);
        posix_spawn_file_actions_init(&Actions);
    }
    ~TSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

// The child starts with no signal blocked and the signals that end it by default, whatever
// the window's threads set; it reads nothing, its report goes nowhere, and its warnings
// reach the window's stderr. It inherits no other descriptor than the progress pipe.
void PrepareChild(TSpawnSetup& Setup, int ProgressWriteFd)
{
    sigset_t Signals;
    sigemptyset(&Signals);
    posix_spawnattr_setsigmask(&Setup.Attributes, &Signals);
    for (const int Signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&Signals, Signal);
    posix_spawnattr_setsigdefault(&Setup.Attributes, &Signals);
    posix_spawnattr_setflags(&Setup.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&Setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Setup.Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&Setup.Actions, ProgressWriteFd, THelperGameDoctor::ProgressFd);
    posix_spawn_file_actions_addclosefrom_np(&Setup.Actions, THelperGameDoctor::ProgressFd + 1);
}

// Passes what arrives on Fd to Take as it comes, until the pipe ends (true) or no whole
// line came for Limit (false): Take answers whether the bytes ended one, so that a line
// written a byte at a time cannot hold the window for long.
template <typename TTake>
bool ReadChunks(int Fd, std::chrono::milliseconds Limit, TTake&& Take)
{
    using Clock = std::chrono::steady_clock;
    std::array<char, 4096> Buffer;
    auto Deadline = Clock::now() + Limit;
    for (;;) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now());
        if (Left.count() <= 0) return false;
        pollfd Wait{Fd, POLLIN, 0};
        const int Ready = poll(&Wait, 1, static_cast<int>(Left.count()));
        if (Ready < 0 && errno != EINTR) FailSystemCall("Cannot read the progress of " + HelperName, errno);
        if (Ready <= 0) continue;
        const ssize_t Count = read(Fd, Buffer.data(), Buffer.size());
        if (Count < 0 && errno == EINTR) continue;
        if (Count < 0) FailSystemCall("Cannot read the progress of " + HelperName, errno);
        if (Count == 0) return true;
        if (Take(std::string_view(Buffer.data(), static_cast<std::size_t>(Count))))
            Deadline = Clock::now() + Limit;
    }
}

}  // namespace

std::string THelperGameDoctor::HelperBesideThisProgram()
{
    std::error_code Error;
    const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
    if (Error)
        throw Exception("Cannot find the folder of this program, where " + HelperName +
                        " is: " + Error.message());
    return (Self.parent_path() / HelperName).string();
}

THelperGameDoctor::THelperGameDoctor(TComponent* AOwner, THelper Helper)
    : TComponent(AOwner), FHelper(std::move(Helper))
{}

void THelperGameDoctor::SetPort(TParallelPort Value) noexcept
{
    FSelectedPort = Value;
    if (const TStandardPort* Standard = FindStandardPort(Value)) FStandardPort = Standard;
}

void THelperGameDoctor::SendFile(const std::string& FileName)
{
    auto [ReadEnd, WriteEnd] = OpenPipe();
    TChild Child(StartHelper(FileName, WriteEnd.Get()), FHelper.EndBound);
    WriteEnd.Close();  // so that the pipe ends when the child does
    FOutcome = {};
    TProgressReader Reader;
    const bool Ended = ReadChunks(ReadEnd.Get(), FHelper.SilenceLimit, [&](std::string_view Bytes) {
        const auto Lines = Reader.Feed(Bytes);
        for (const TProgressLine& Line : Lines) Take(Line, FileName);
        return !Lines.empty();
    });
    if (!Ended) {
        Child.Stop();
        throw Exception(
            HelperName + " gave no sign of progress for " +
            std::to_string(std::chrono::ceil<std::chrono::seconds>(FHelper.SilenceLimit).count()) +
            " s, so it was stopped");
    }
    Reader.End();
    const auto Status = Child.WaitFor(FHelper.EndBound);
    if (!Status) {
        Child.Stop();
        throw Exception(HelperName + " closed its progress channel but did not end, so it was stopped");
    }
    Finish(*Status);
}

// Its own failure comes first: the status of a failed send says no more.
void THelperGameDoctor::Finish(int Status) const
{
    if (FOutcome.Failure) throw Exception(*FOutcome.Failure);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw Exception(DescribeEnd(Status));
    if (!FOutcome.Sent) throw Exception(HelperName + " ended without reporting the end of the transfer");
}

pid_t THelperGameDoctor::StartHelper(const std::string& FileName, int ProgressWriteFd) const
{
    std::vector<std::string> Arguments{HelperName, "--quiet", "--progress-fd=" + std::to_string(ProgressFd),
                                       "--port=" + std::string(FStandardPort->Choice)};
    if (FHelper.Simulate)
        Arguments.insert(Arguments.end(),
                         {"--simulate", "--simulate-at=" + std::string(StandardPorts[ppLPT1].Choice)});
    Arguments.insert(Arguments.end(), {"--", FileName});
    std::vector<char*> Argv;
    for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
    Argv.push_back(nullptr);

    TSpawnSetup Setup;
    PrepareChild(Setup, ProgressWriteFd);
    pid_t Pid = -1;
    if (const int Error =
            posix_spawn(&Pid, FHelper.Path.c_str(), &Setup.Actions, &Setup.Attributes, Argv.data(), environ))
        FailSystemCall("Cannot run " + FHelper.Path, Error);
    return Pid;
}

void THelperGameDoctor::Take(const TProgressLine& Line, const std::string& FileName)
{
    switch (Line.Kind) {
    case TProgressLine::Failed: FOutcome.Failure = Line.Message; return;
    case TProgressLine::Sent: FOutcome.Sent = true; return;
    case TProgressLine::Alive: return;
    case TProgressLine::Event: break;
    }
    // The window sends one file at a time.
    if (Line.Action == gdaSending && Line.FileNumber != 1)
        throw EProgressProtocol("it reported file number " + std::to_string(Line.FileNumber) + " of 1");
    if (FProgressHandler) FProgressHandler(Line.Action, FileName, 1, Line.Progress);
}

}  // namespace zorvek
