// The cost per byte of the strobe handshake, beside the least a byte can cost: one read
// and two writes through the same port interface.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "instant_device.h"
#include "transfer/game_doctor.h"

namespace {

using zorvek::TGameDoctor;

const std::vector<std::uint8_t> Block(TGameDoctor::BlockSize, 0x5A);

void ReportPerByte(benchmark::State& State, const TInstantDevice& Device)
{
    const auto Bytes = static_cast<double>(State.iterations() * Block.size());
    State.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
    State.counters["time/byte"] =
        benchmark::Counter(Bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.counters["accesses/byte"] = static_cast<double>(Device.Accesses) / Bytes;
}

void SendBuffer(benchmark::State& State)
{
    TInstantDevice Device;
    TGameDoctor Doctor(nullptr, InstantDevicePort(Device));
    for (auto _ : State) Doctor.SendBuffer(Block);
    ReportPerByte(State, Device);
}
BENCHMARK(SendBuffer);

// The floor: per byte one read, one data write, one control write, nothing else.
void MinimalLoop(benchmark::State& State)
{
    TInstantDevice Device;
    zorvek::TPortAccess& Port = InstantDevicePort(Device);
    constexpr std::uint16_t Data = zorvek::StandardPorts[zorvek::ppLPT1].Base + zorvek::DataOffset;
    constexpr std::uint16_t ControlRegister =
        zorvek::StandardPorts[zorvek::ppLPT1].Base + zorvek::ControlOffset;
    std::uint8_t Control = 0x04;
    for (auto _ : State) {
        for (std::uint8_t Byte : Block) {
            benchmark::DoNotOptimize(Port.ReadByte(ControlRegister));
            Port.WriteByte(Data, Byte);
            Control ^= 0x01;
            Port.WriteByte(ControlRegister, Control);
        }
    }
    ReportPerByte(State, Device);
}
BENCHMARK(MinimalLoop);

}  // namespace
