// Whole transfers through the device simulator: throughput, and peak memory that must
// not grow with the size of the file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/device_simulator.h"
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
    if (!Device.Transfers().back().Complete()) std::abort();
}

void SendFile64MiB(benchmark::State& State)
{
    const TSparseFile File(64 * MiB);
    for (auto _ : State) SendThroughSimulator(File.Path);
    State.SetBytesProcessed(State.iterations() * 64 * MiB);
}
BENCHMARK(SendFile64MiB)->Unit(benchmark::kMillisecond);

// The peak resident size, in KiB, of a child process that sends a file of this size.
long PeakKiBOfTransfer(std::int64_t Size)
{
    const TSparseFile File(Size);
    const pid_t Child = fork();
    if (Child == 0) {
        SendThroughSimulator(File.Path);
        _exit(0);
    }
    int Status = 0;
    rusage Usage{};
    if (wait4(Child, &Status, 0, &Usage) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return -1;
    return Usage.ru_maxrss;
}

void PeakMemory1MiBVersus256MiB(benchmark::State& State)
{
    long Small = 0;
    long Large = 0;
    for (auto _ : State) {
        Small = PeakKiBOfTransfer(MiB);
        Large = PeakKiBOfTransfer(256 * MiB);
    }
    State.counters["peak_KiB_1MiB"] = static_cast<double>(Small);
    State.counters["peak_KiB_256MiB"] = static_cast<double>(Large);
    if (Small < 0 || Large < 0)
        State.SkipWithError("a transfer failed");
    else if (Large - Small > 1024)
        State.SkipWithError("peak memory grows with the file");
}
BENCHMARK(PeakMemory1MiBVersus256MiB)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
