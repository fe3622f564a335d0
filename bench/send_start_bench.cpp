// The cost of running each transfer in zorvek-send: the time from Send to the first
// progress event, through the window's helper component, beside the transfer component
// started in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/device_simulator.h"
#include "helper/helper_game_doctor.h"
#include "transfer/game_doctor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Thrown by the progress handler at the first event: the transfer need not go on.
struct TFirstEvent {};

class TSmallFile {
public:
    TSmallFile() { std::ofstream(Path) << "0123456789"; }
    ~TSmallFile() { std::filesystem::remove(Path); }
    const std::string Path = (std::filesystem::temp_directory_path() / "zorvek-bench-start.v64").string();
};

// Times SendFile from its call to its first event, for each iteration.
template <typename TDoctor>
void TimeToFirstEvent(benchmark::State& State, TDoctor& Doctor, const std::string& Path)
{
    Clock::time_point Event;
    Doctor.SetOnProgress([&Event](zorvek::TGameDoctorAction, std::string, std::uint8_t, std::uint8_t) {
        Event = Clock::now();
        throw TFirstEvent();
    });
    for (auto _ : State) {
        const auto Start = Clock::now();
        try {
            Doctor.SendFile(Path);
        } catch (const TFirstEvent&) {
        }
        State.SetIterationTime(std::chrono::duration<double>(Event - Start).count());
    }
}

void SendToFirstEventInProcess(benchmark::State& State)
{
    const TSmallFile File;
    zorvek::TDeviceSimulator Device;
    zorvek::TGameDoctor Doctor(nullptr, Device);
    TimeToFirstEvent(State, Doctor, File.Path);
}
BENCHMARK(SendToFirstEventInProcess)->UseManualTime()->Unit(benchmark::kMicrosecond);

// zorvek-send --simulate started for each Send, as the window does.
void SendToFirstEventThroughHelper(benchmark::State& State)
{
    const TSmallFile File;
    zorvek::THelperGameDoctor Doctor(nullptr, {ZORVEK_SEND, true});
    TimeToFirstEvent(State, Doctor, File.Path);
}
BENCHMARK(SendToFirstEventThroughHelper)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
