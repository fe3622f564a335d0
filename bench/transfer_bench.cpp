// Whole transfers through the device simulator: throughput, and peak memory that must
// not grow with the size of the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

#include "device/device_simulator.h"
#include "port/port_mode.h"
#include "transfer/file_digest.h"
#include "transfer/game_doctor.h"

namespace {

constexpr std::int64_t MiB = 1 << 20;

// A sparse file of the given size: read back as zeros, it takes no disk space.
class TSparseFile {
public:
    explicit TSparseFile(std::int64_t Size)
    {
        std::string Template = (std::filesystem::temp_directory_path() / "zorvek-bench-XXXXXX").string();
        const int Fd = mkstemp(Template.data());
        if (Fd < 0 || ftruncate(Fd, Size) != 0) std::abort();
        close(Fd);
        Path = Template;
    }
    ~TSparseFile() { std::filesystem::remove(Path); }
    std::string Path;
};

void SendThroughSimulator(const std::string& Path)
{
    zorvek::TDeviceSimulator Device;
    Device.KeepData(false);
    zorvek::TGameDoctor Doctor(nullptr, Device);
    Doctor.SendFile(Path);
    if (!Device.Transfers().back().Complete() || !Device.ViolationReport().empty()) std::abort();
}

void SendFile64MiB(benchmark::State& State)
{
    const TSparseFile File(64 * MiB);
    for (auto _ : State) SendThroughSimulator(File.Path);
    State.SetBytesProcessed(State.iterations() * 64 * MiB);
}
BENCHMARK(SendFile64MiB)->Unit(benchmark::kMillisecond);

// What the check at a file's end adds to SendFile64MiB: the file read again from the
// page cache, a block at a time, through the digest of the bytes sent.
void ReReadWithDigest64MiB(benchmark::State& State)
{
    const TSparseFile File(64 * MiB);
    std::vector<std::uint8_t> Block(zorvek::TGameDoctor::BlockSize);
    const int Fd = open(File.Path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : State) {
        zorvek::TFileDigest Digest;
        for (off_t Position = 0; Position < 64 * MiB; Position += static_cast<off_t>(Block.size())) {
            if (pread(Fd, Block.data(), Block.size(), Position) != static_cast<ssize_t>(Block.size()))
                std::abort();
            Digest.Add(Block);
        }
        benchmark::DoNotOptimize(Digest);
    }
    close(Fd);
    State.SetBytesProcessed(State.iterations() * 64 * MiB);
}
BENCHMARK(ReReadWithDigest64MiB)->Unit(benchmark::kMillisecond);

// A transfer on a port whose ECR is in ECP mode, switched around it as the sender does:
// the switch adds three ECR accesses to the transfer (a read and two writes), nothing per byte.
void SendFileSwitchingEcpMode(benchmark::State& State)
{
    constexpr std::int64_t Size = 4 * MiB;
    constexpr std::uint16_t Ecr = zorvek::LegacyEcrAddress(zorvek::StandardPorts[zorvek::ppLPT1].Base);
    const TSparseFile File(Size);
    std::uint64_t Accesses = 0;
    for (auto _ : State) {
        zorvek::TDeviceSimulator Device;
        Device.KeepData(false);
        Device.AddEcr(Ecr, 0x75);
        zorvek::TGameDoctor Doctor(nullptr, Device);
        {
            const zorvek::TPortModeSwitch Mode(Device, Ecr);
            Doctor.SendFile(File.Path);
        }
        if (!Device.Transfers().back().Complete() || Device.Ecr() != 0x75) std::abort();
        Accesses = Device.AccessCount();
    }
    State.SetBytesProcessed(State.iterations() * Size);
    State.counters["accesses/byte"] = static_cast<double>(Accesses) / Size;
}
BENCHMARK(SendFileSwitchingEcpMode)->Unit(benchmark::kMillisecond);

// The peak resident size, in KiB, of a finished child process, or -1 if it failed.
long PeakKiBOfChild(pid_t Child)
{
    int Status = 0;
    rusage Usage{};
    if (Child <= 0 || wait4(Child, &Status, 0, &Usage) != Child || !WIFEXITED(Status) ||
        WEXITSTATUS(Status) != 0)
        return -1;
    return Usage.ru_maxrss;
}

// ... of a child process that sends a file of this size through the simulator.
long PeakKiBOfTransfer(std::int64_t Size)
{
    const TSparseFile File(Size);
    const pid_t Child = fork();
    if (Child == 0) {
        SendThroughSimulator(File.Path);
        _exit(0);
    }
    return PeakKiBOfChild(Child);
}

// ... of zorvek-send --simulate sending a file of this size and comparing what arrived.
long PeakKiBOfSimulate(std::int64_t Size)
{
    const TSparseFile File(Size);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char Program[] = ZORVEK_SEND, Simulate[] = "--simulate", Quiet[] = "--quiet";
    std::string Path = File.Path;
    char* Args[] = {Program, Simulate, Quiet, Path.data(), nullptr};
    pid_t Child = -1;
    if (posix_spawn(&Child, Program, &Actions, nullptr, Args, environ) != 0) Child = -1;
    posix_spawn_file_actions_destroy(&Actions);
    return PeakKiBOfChild(Child);
}

// Peak memory must not grow with the file, neither for a transfer nor for --simulate.
template <long (*PeakKiB)(std::int64_t)>
void PeakMemory1MiBVersus256MiB(benchmark::State& State)
{
    long Small = 0;
    long Large = 0;
    for (auto _ : State) {
        Small = PeakKiB(MiB);
        Large = PeakKiB(256 * MiB);
    }
    State.counters["peak_KiB_1MiB"] = static_cast<double>(Small);
    State.counters["peak_KiB_256MiB"] = static_cast<double>(Large);
    if (Small < 0 || Large < 0)
        State.SkipWithError("a transfer failed");
    else if (Large - Small > 1024)
        State.SkipWithError("peak memory grows with the file");
}
BENCHMARK(PeakMemory1MiBVersus256MiB<PeakKiBOfTransfer>)
    ->Name("PeakMemory1MiBVersus256MiB/SendFile")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(PeakMemory1MiBVersus256MiB<PeakKiBOfSimulate>)
    ->Name("PeakMemory1MiBVersus256MiB/zorvek-send--simulate")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
