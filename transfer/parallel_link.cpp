// The printer-port link: register access, the polling waits, the sync exchange and
// the strobe handshake that clocks each byte out.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "game_doctor.h"
#include "printer_port.h"

namespace zorvek {

namespace {

constexpr std::array<std::uint8_t, 2> SyncBytes{0xAA, 0x55};
constexpr std::size_t MaxTextLength = 255;

[[noreturn, gnu::cold]] void ThrowTimeout()
{
    throw EPortTimeout();
}

// Spins on the port until a read satisfies the condition. A limit of 0 waits for ever;
// a negative one fails without reading.
template <typename Condition>
void WaitUntil(TPortAccess& Port, std::uint16_t Address, std::int32_t Limit, Condition Holds)
{
    for (std::int32_t Remaining = Limit == 0 ? 1 : Limit; Remaining > 0;) {
        if (Holds(Port.ReadByte(Address))) return;
        if (Limit != 0) --Remaining;
    }
    ThrowTimeout();
}

// Bit 1 must read as the strobe does: set after a rise, clear after a fall.
bool Answers(std::uint8_t Control, bool StrobeHigh)
{
    return ((Control & ByteAnswerBit) != 0) == StrobeHigh;
}

// Out of line, so that its count does not take a register from the loop that calls it.
[[gnu::noinline]] void AwaitByteAnswer(TPortAccess& Port, std::uint16_t Control, bool StrobeHigh,
                                       std::int32_t Limit = TGameDoctor::BytePollLimit)
{
    WaitUntil(Port, Control, Limit, [StrobeHigh](std::uint8_t Value) { return Answers(Value, StrobeHigh); });
}

// Clocks out Bytes, none empty, the previous byte's answer already seen: each byte goes
// on the data lines, then the strobe flips, and the next byte waits for its answer. Moved
// counts each byte as it goes: one store a byte, which no other thread writes, since a
// byte at a time is the only pace a slow device keeps.
void ClockOut(TPortAccess& Port, std::uint16_t Base, std::span<const std::uint8_t> Bytes, bool StrobeHigh,
              std::atomic<std::uint64_t>& Moved)
{
    std::uint64_t Count = Moved.load(std::memory_order_relaxed);
    for (auto Byte = Bytes.begin();;) {
        Port.WriteByte(Base + DataOffset, *Byte);
        Port.WriteByte(Base + ControlOffset, StrobeHigh ? ControlRest : ControlStrobeHigh);
        Moved.store(++Count, std::memory_order_relaxed);
        StrobeHigh = !StrobeHigh;
        if (++Byte == Bytes.end()) return;
        // The device has mostly answered by the first read: the rest of the wait, with
        // the count it needs, stays out of the loop.
        if (!Answers(Port.ReadByte(Base + ControlOffset), StrobeHigh)) [[unlikely]]
            AwaitByteAnswer(Port, Base + ControlOffset, StrobeHigh, TGameDoctor::BytePollLimit - 1);
    }
}

}  // namespace

TGameDoctor::TGameDoctor(TComponent* AOwner, TPortAccess& APortAccess)
    : TComponent(AOwner),
      FSelectedPort(ppLPT1),
      FPortBase(StandardPorts[ppLPT1].Base),
      FPortAccess(APortAccess)
{}

void TGameDoctor::SetPort(TParallelPort Value) noexcept
{
    FSelectedPort = Value;
    if (const TStandardPort* Standard = FindStandardPort(Value)) FPortBase = Standard->Base;
}

std::uint8_t TGameDoctor::ReadPortByte(std::uint16_t Address)
{
    return FPortAccess.ReadByte(Address);
}

void TGameDoctor::WritePortByte(std::uint16_t Address, std::uint8_t Value)
{
    FPortAccess.WriteByte(Address, Value);
}

void TGameDoctor::WaitUntilSet(std::uint16_t Address, std::uint8_t Mask, std::int32_t Limit)
{
    WaitUntil(FPortAccess, Address, Limit, [Mask](std::uint8_t Value) { return (Value & Mask) != 0; });
}

void TGameDoctor::WaitUntilClear(std::uint16_t Address, std::uint8_t Mask, std::int32_t Limit)
{
    WaitUntil(FPortAccess, Address, Limit, [Mask](std::uint8_t Value) { return (Value & Mask) == 0; });
}

void TGameDoctor::SyncDevice()
{
    const std::uint16_t Control = FPortBase + ControlOffset;
    WritePortByte(FPortBase + DataOffset, 0x00);
    WritePortByte(Control, ControlRest);
    WaitUntilClear(Control, SyncAnswerBit, SyncPollLimit);
    for (std::uint8_t Value : SyncBytes) SyncStep(Value);
}

// One pulse of the initialise line with Value on the data lines, answered on bit 3.
void TGameDoctor::SyncStep(std::uint8_t Value)
{
    const std::uint16_t Control = FPortBase + ControlOffset;
    WritePortByte(FPortBase + DataOffset, Value);
    WritePortByte(Control, ControlInitLow);
    WaitUntilSet(Control, SyncAnswerBit, SyncPollLimit);
    WritePortByte(Control, ControlRest);
    WaitUntilClear(Control, SyncAnswerBit, SyncPollLimit);
}

// Each byte is announced by flipping the strobe bit, once the device's answer on bit 1
// matches the current strobe. The phase is read back from the port, so it carries on
// across calls; the answer to the last byte is awaited by the next call.
// A file counts as taken only once the answers to its last byte and to the byte after
// it have been seen: one answer alone may be a dead device's line, which reads as the
// answer to a falling strobe. So the first wait of a call confirms the files that had
// all gone out when the previous call began.
void TGameDoctor::SendBuffer(std::span<const std::uint8_t> Buffer)
{
    const std::uint16_t Control = FPortBase + ControlOffset;
    const bool StrobeHigh = (FPortAccess.ReadByte(Control) & StrobeBit) != 0;
    if (Buffer.empty()) return;
    AwaitByteAnswer(FPortAccess, Control, StrobeHigh);
    FTransferProgress.FilesSent = std::exchange(FFilesOutAtLastCall, FFilesOut);
    ClockOut(FPortAccess, FPortBase, Buffer, StrobeHigh, FBytesMoved);
}

// The stream has no room for a zero byte or a longer text: refuse rather than send a
// shortened field that would shift everything after it.
void TGameDoctor::SendText(const std::string& Text)
{
    if (Text.size() > MaxTextLength || Text.find('\0') != std::string::npos)
        throw Exception("Text to send must be at most 255 characters without a zero character");
    SendBuffer({reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()});
}

void TGameDoctor::SendLength(std::int32_t Value)
{
    const auto Bits = static_cast<std::uint32_t>(Value);
    const std::array<std::uint8_t, 4> Bytes{
        static_cast<std::uint8_t>(Bits), static_cast<std::uint8_t>(Bits >> 8),
        static_cast<std::uint8_t>(Bits >> 16), static_cast<std::uint8_t>(Bits >> 24)};
    SendBuffer(Bytes);
}

}  // namespace zorvek
