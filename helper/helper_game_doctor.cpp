#include "helper_game_doctor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "channel/exit_status.h"
#include "channel/quoting.h"
#include "process/descriptor.h"
#include "process/program_names.h"

extern char** environ;

namespace zorvek {
namespace {

const std::string HelperName = SendProgramName;
// Pipe ends are kept above the descriptors the child is given, so that moving the
// progress pipe onto ProgressFd never lands on one of them.
constexpr int LowestPipeFd = 10;

[[noreturn]] void FailSystemCall(const std::string& What, int Error)
{
    throw Exception(What + ": " + std::strerror(Error));
}

// A pipe whose ends the child does not inherit unless they are moved for it.
std::pair<TDescriptor, TDescriptor> OpenPipe()
{
    std::array<int, 2> Ends{};
    if (pipe2(Ends.data(), O_CLOEXEC) != 0) FailSystemCall("Cannot make a pipe for " + HelperName, errno);
    const TDescriptor Low[] = {TDescriptor(Ends[0]), TDescriptor(Ends[1])};
    const int Read = fcntl(Low[0].Get(), F_DUPFD_CLOEXEC, LowestPipeFd);
    const int Write = fcntl(Low[1].Get(), F_DUPFD_CLOEXEC, LowestPipeFd);
    TDescriptor ReadEnd(Read), WriteEnd(Write);
    // Read only when it has something, never waited on: waiting is the Wait's.
    if (Read < 0 || Write < 0 || fcntl(Read, F_SETFL, O_NONBLOCK) != 0)
        FailSystemCall("Cannot make a pipe for " + HelperName, errno);
    return {std::move(ReadEnd), std::move(WriteEnd)};
}

using TClock = std::chrono::steady_clock;

// The time left until Deadline, in whole milliseconds rounded up; none once it has passed.
std::chrono::milliseconds Left(TClock::time_point Deadline)
{
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()),
                    std::chrono::milliseconds::zero());
}

// The helper while it runs, watched through a pidfd, which can be read once it has ended,
// so that waiting for its end costs nothing. Stopped and reaped if it is still running
// when this ends, so that no failure of the window leaves it driving the port: SIGTERM
// first, so that it puts the port back, with SIGCONT, since a stopped process acts on no
// signal but SIGKILL, and SIGKILL if it has not ended within the stop bound. One that
// SIGKILL does not end within its bound is stuck in the kernel: its pidfd goes into
// LeftBehind, which must have room for it, and it is reaped once it has ended.
class TChild {
public:
    TChild(pid_t Pid, std::chrono::milliseconds StopBound, const THelperGameDoctor::TWait& Wait,
           std::vector<int>& LeftBehind)
        : FPid(Pid),
          FWatch(static_cast<int>(syscall(SYS_pidfd_open, Pid, 0))),
          FStopBound(StopBound),
          FWait(Wait),
          FLeftBehind(LeftBehind)
    {
        // Gone already: reaped by another part of the program, SIGCHLD being ignored.
        if (FWatch.Get() < 0 && errno == ESRCH) FEnded = true;
        if (FWatch.Get() < 0 && !FEnded) {
            const int Error = errno;
            Stop();
            FailSystemCall("Cannot watch " + HelperName, Error);
        }
    }
    ~TChild()
    {
        Stop();
        if (!FEnded) FLeftBehind.push_back(FWatch.Release());
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Readable once the child has ended.
    int Watch() const noexcept { return FWatch.Get(); }

    // Whether it has ended, reaping it if it has. Its end is then End().
    bool Ended() noexcept
    {
        if (FEnded) return true;
        int Status = 0;
        const pid_t Reaped = waitpid(FPid, &Status, WNOHANG);
        if (Reaped == 0 || (Reaped < 0 && errno == EINTR)) return false;
        FEnded = true;
        // Otherwise reaped elsewhere (SIGCHLD ignored): how it ended is not known.
        if (Reaped == FPid) FEnd = Status;
        return true;
    }
    const std::optional<int>& End() const noexcept { return FEnd; }

    // Once: a child that a stop did not end is not stopped again.
    void Stop() noexcept
    {
        if (std::exchange(FStopped, true) || Ended()) return;
        kill(FPid, SIGTERM);
        kill(FPid, SIGCONT);
        if (EndsWithin(FStopBound)) return;
        kill(FPid, SIGKILL);
        EndsWithin(THelperGameDoctor::KillBound);
    }

private:
    bool EndsWithin(std::chrono::milliseconds Bound) noexcept
    {
        const auto Deadline = TClock::now() + Bound;
        while (!Ended()) {
            if (Left(Deadline).count() == 0) return false;
            THelperGameDoctor::TWatched Watched[] = {{FWatch.Get()}};
            FWait(Watched, Left(Deadline));
        }
        return true;
    }

    pid_t FPid;
    TDescriptor FWatch;
    std::chrono::milliseconds FStopBound;
    const THelperGameDoctor::TWait& FWait;
    std::vector<int>& FLeftBehind;
    bool FEnded = false;
    bool FStopped = false;
    std::optional<int> FEnd;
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

// Sets a flag for as long as it lives.
class TRaised {
public:
    explicit TRaised(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TRaised() { FFlag = false; }
    TRaised(const TRaised&) = delete;
    TRaised& operator=(const TRaised&) = delete;

private:
    bool& FFlag;
};

// What a read of the pipe found: whole lines, its end, or that it holds more yet.
struct TRead {
    bool Lines = false;
    bool Ended = false;
    bool More = false;
};

// Passes what the pipe holds now to Take, which answers whether the bytes ended a line,
// without waiting for more. A read short of the buffer took what there was: what comes
// after it makes the pipe readable again. At most MaxChunks at a time, so that a child
// that writes without pause cannot keep the window from its other work.
template <typename TTake>
TRead ReadAvailable(int Fd, TTake&& Take)
{
    constexpr int MaxChunks = 16;
    std::array<char, 4096> Buffer;
    TRead Result{.More = true};
    for (int Chunk = 0; Chunk < MaxChunks; ++Chunk) {
        const ssize_t Count = read(Fd, Buffer.data(), Buffer.size());
        if (Count < 0 && errno == EINTR) continue;
        if (Count < 0 && errno == EAGAIN) return {Result.Lines, false, false};
        if (Count < 0) FailSystemCall("Cannot read the progress of " + HelperName, errno);
        if (Count == 0) return {Result.Lines, true, false};
        if (Take(std::string_view(Buffer.data(), static_cast<std::size_t>(Count)))) Result.Lines = true;
        if (static_cast<std::size_t>(Count) < Buffer.size()) return {Result.Lines, false, false};
    }
    return Result;
}

// The order of a true helper's lines: waiting, connected, then sending with percentages
// that never fall, then sent or failed (with a message), and alive anywhere. A failure
// may come at any point before the end.
class TLineOrder {
public:
    const TProgressLine& Check(const TProgressLine& Line)
    {
        switch (Line.Kind) {
        case TProgressLine::Alive: return Line;
        case TProgressLine::Failed:
            if (Line.Message.empty()) throw EProgressProtocol("it reported a failure without its message");
            return Advance(Line, FStage != TStage::Ended, TStage::Ended);
        case TProgressLine::Sent: return Advance(Line, FStage == TStage::Connected, TStage::Ended);
        case TProgressLine::Event: break;
        }
        switch (Line.Action) {
        case gdaWaiting: return Advance(Line, FStage == TStage::Start, TStage::Waiting);
        case gdaConnected: return Advance(Line, FStage == TStage::Waiting, TStage::Connected);
        case gdaSending: break;
        }
        const bool InOrder = FStage == TStage::Connected && Line.Progress >= FPercent;
        FPercent = Line.Progress;
        return Advance(Line, InOrder, TStage::Connected);
    }

private:
    enum class TStage : std::uint8_t { Start, Waiting, Connected, Ended };

    const TProgressLine& Advance(const TProgressLine& Line, bool InOrder, TStage Next)
    {
        if (!InOrder) {
            std::string Shown = FormatProgressLine(Line);
            Shown.pop_back();
            constexpr std::size_t MaxShown = 60;
            if (Shown.size() > MaxShown) Shown = Shown.substr(0, MaxShown) + "...";
            throw EProgressProtocol("it wrote a progress line out of order: " + Shown);
        }
        FStage = Next;
        return Line;
    }

    TStage FStage = TStage::Start;
    std::uint8_t FPercent = 0;
};

// The child's pipe during one transfer, read as it has news, and the bound that runs on
// it: the silence bound from the last whole line while the pipe is open, so that a line
// written a byte at a time cannot hold the window either; the end bound once it has ended;
// the kill bound from a failure, after which the child has nothing more to say.
class TChannel {
public:
    TChannel(TDescriptor ReadEnd, const THelperGameDoctor::THelper& Limits)
        : FReadEnd(std::move(ReadEnd)), FLimits(Limits), FDeadline(TClock::now() + Limits.SilenceLimit)
    {}

    // A fast transfer writes a line every few hundred microseconds, and each wake of the
    // window costs more than a line: once read, the pipe rests for ReadPause, and what
    // came meanwhile is read at once after it.
    static constexpr std::chrono::milliseconds ReadPause{50};

    int Fd() const noexcept { return FReadEnd.Get(); }
    // Whether the pipe is to be watched now: it has not ended, and does not rest.
    bool Watched() const noexcept { return !FEnded && TClock::now() >= FNextRead; }
    TClock::time_point Deadline() const noexcept { return FDeadline; }
    // When there is next something to do without news: the bound, or the rest's end.
    TClock::time_point NextTurn() const noexcept
    {
        return FEnded || Watched() ? FDeadline : std::min(FDeadline, FNextRead);
    }

    // Passes each whole line the pipe holds now to Take, checked for its order.
    template <typename TTake>
    void Read(TTake&& Take)
    {
        const TRead Found = ReadSome(Take);
        FNextRead = TClock::now() + ReadPause;
        if (FFailed) return;
        if (Found.Lines) FDeadline = TClock::now() + FLimits.SilenceLimit;
        if (Found.Ended) FDeadline = TClock::now() + FLimits.EndBound;
    }

    // Once the child has ended, what it wrote before is all in the pipe, which holds at
    // most a few MiB: read it, but wait for no descendant that writes on.
    template <typename TTake>
    void ReadRest(TTake&& Take)
    {
        constexpr int MaxReads = 64;
        for (int Round = 0; Round < MaxReads && !FEnded && ReadSome(Take).More; ++Round) {
        }
        FReader.End();
    }

    // Throws the failure for a bound that has run out.
    [[noreturn]] void ThrowOverdue() const
    {
        if (FEnded)
            throw Exception(HelperName + " closed its progress channel but did not end, so it was stopped");
        throw Exception(
            HelperName + " gave no sign of progress for " +
            std::to_string(std::chrono::ceil<std::chrono::seconds>(FLimits.SilenceLimit).count()) +
            " s, so it was stopped");
    }

private:
    template <typename TTake>
    TRead ReadSome(TTake&& Take)
    {
        const TRead Found = ReadAvailable(FReadEnd.Get(), [&](std::string_view Bytes) {
            const auto Lines = FReader.Feed(Bytes);
            for (const TProgressLine& Line : Lines) {
                Take(FOrder.Check(Line));
                if (Line.Kind == TProgressLine::Failed) Fail();
            }
            return !Lines.empty();
        });
        if (Found.Ended) {
            FEnded = true;
            FReader.End();
        }
        return Found;
    }

    void Fail()
    {
        FFailed = true;
        FDeadline = TClock::now() + THelperGameDoctor::KillBound;
    }

    TDescriptor FReadEnd;
    const THelperGameDoctor::THelper& FLimits;
    TClock::time_point FDeadline;
    TClock::time_point FNextRead;
    TProgressReader FReader;
    TLineOrder FOrder;
    bool FEnded = false;
    bool FFailed = false;
};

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

ETransferStopped::ETransferStopped() : Exception("The transfer was stopped") {}

void THelperGameDoctor::PollWait(std::span<TWatched> Watched, std::chrono::milliseconds Timeout) noexcept
{
    std::vector<pollfd> Waits;
    for (const TWatched& One : Watched) Waits.push_back({One.Fd, POLLIN, 0});
    if (poll(Waits.data(), Waits.size(), static_cast<int>(Timeout.count())) <= 0) return;
    for (std::size_t Index = 0; Index < Watched.size(); ++Index)
        Watched[Index].Ready = Waits[Index].revents != 0;
}

THelperGameDoctor::THelperGameDoctor(TComponent* AOwner, THelper Helper)
    : TComponent(AOwner), FHelper(std::move(Helper))
{}

// A child still stuck is left to the program's end, when the system reaps it.
THelperGameDoctor::~THelperGameDoctor()
{
    ReapLeftBehind();
    for (const int Watch : FLeftBehind) close(Watch);
}

void THelperGameDoctor::ReapLeftBehind() noexcept
{
    std::erase_if(FLeftBehind, [](int Watch) {
        siginfo_t Info{};
        const int Result = waitid(P_PIDFD, static_cast<id_t>(Watch), &Info, WEXITED | WNOHANG);
        if (Result == 0 ? Info.si_pid == 0 : errno == EINTR) return false;
        close(Watch);  // reaped, or reaped elsewhere (SIGCHLD ignored)
        return true;
    });
}

void THelperGameDoctor::SetPort(TParallelPort Value) noexcept
{
    FSelectedPort = Value;
    if (const TStandardPort* Standard = FindStandardPort(Value)) FStandardPort = Standard;
}

void THelperGameDoctor::Stop() noexcept
{
    if (!FSending) return;
    FStopWanted = true;
    eventfd_write(FWakeFd, 1);
}

// The child's end counts, not only the pipe's: something it left behind may hold the pipe
// open. Once the pipe has ended, the child has EndBound to end too; once it has reported
// its failure, KillBound.
void THelperGameDoctor::SendFile(const std::string& FileName)
{
    ReapLeftBehind();
    FLeftBehind.reserve(FLeftBehind.size() + 1);
    auto [ReadEnd, WriteEnd] = OpenPipe();
    TChild Child(StartHelper(FileName, WriteEnd.Get()), FHelper.StopBound, FWait, FLeftBehind);
    WriteEnd.Close();  // so that the pipe ends when the child does
    FOutcome = {};
    const TDescriptor Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (Wake.Get() < 0) FailSystemCall("Cannot wait for " + HelperName, errno);
    FWakeFd = Wake.Get();
    FStopWanted = false;
    const TRaised Sending(FSending);
    TChannel Channel(std::move(ReadEnd), FHelper);
    const auto TakeLine = [&](const TProgressLine& Line) { Take(Line, FileName); };
    // A send writes thousands of lines: the child is asked how it is only when its pidfd
    // can be read, and the pipe read only when it has bytes.
    for (bool MayHaveEnded = true; !MayHaveEnded || !Child.Ended();) {
        if (FStopWanted || Left(Channel.Deadline()).count() == 0) {
            Child.Stop();
            if (FStopWanted) throw ETransferStopped();
            ThrowAnyFailure();
            Channel.ThrowOverdue();
        }
        const bool Reading = Channel.Watched();
        TWatched Watched[] = {{Child.Watch()}, {Wake.Get()}, {Channel.Fd()}};
        FWait(std::span(Watched).first(Reading ? 3 : 2), Left(Channel.NextTurn()));
        MayHaveEnded = Watched[0].Ready;
        if (Watched[2].Ready) Channel.Read(TakeLine);
    }
    Channel.ReadRest(TakeLine);
    Finish(Child.End());
}

// Its own failure comes first: the status of a failed send says no more.
void THelperGameDoctor::Finish(const std::optional<int>& Status) const
{
    ThrowAnyFailure();
    if (!Status)
        throw Exception(HelperName + " ended, but how is not known: its exit status was taken before this " +
                        "program could read it, so the transfer cannot count as done");
    if (!WIFEXITED(*Status) || WEXITSTATUS(*Status) != 0) throw Exception(DescribeEnd(*Status));
    if (!FOutcome.Sent) throw Exception(HelperName + " ended without reporting the end of the transfer");
}

void THelperGameDoctor::ThrowAnyFailure() const
{
    if (FOutcome.Failure) throw Exception(*FOutcome.Failure);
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
        FailSystemCall("Cannot run " + QuoteName(FHelper.Path), Error);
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
