#include "device_simulator.h"

#include <array>
#include <utility>

namespace zorvek {

namespace {

constexpr std::uint8_t StrobeBit = 0x01;
constexpr std::uint8_t ByteAnswerBit = 0x02;
constexpr std::uint8_t InitBit = 0x04;
constexpr std::uint8_t SyncAnswerBit = 0x08;
constexpr std::uint8_t HostDrivenBits = 0x35;  // bits 0, 2, 4 and 5
constexpr std::uint8_t DeviceDrivenBits = ByteAnswerBit | SyncAnswerBit;
constexpr std::uint8_t BitsReadAsOne = 0xC0;
constexpr std::uint8_t FloatingBus = 0xFF;

constexpr std::array<std::uint8_t, 4> Magic{'G', 'D', '6', 'R'};
constexpr std::size_t HeaderLength = Magic.size() + 1;
constexpr std::size_t LengthFieldSize = 4;
constexpr std::size_t RecordLength = LengthFieldSize + 11;

std::uint32_t LittleEndian(const std::uint8_t* Bytes)
{
    return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<std::uint32_t>(Bytes[3]) << 24;
}

}  // namespace

bool TReceivedTransfer::Complete() const
{
    return !BadMagic && StreamBytes >= HeaderLength && Files.size() == AnnouncedFiles &&
           (Files.empty() || Files.back().ReceivedBytes == Files.back().AnnouncedLength);
}

TDeviceSimulator::TDeviceSimulator(std::uint16_t Base) : FBase(Base) {}

std::uint8_t TDeviceSimulator::ReadByte(std::uint16_t Address)
{
    const std::uint8_t Value = Address == FBase + 2 ? ReadControl() : FloatingBus;
    Record(Address, Value, false);
    return Value;
}

void TDeviceSimulator::WriteByte(std::uint16_t Address, std::uint8_t Value)
{
    Record(Address, Value, true);
    if (Address == FBase)
        FData = Value;
    else if (Address == FBase + 2)
        WriteControl(Value);
}

void TDeviceSimulator::Record(std::uint16_t Address, std::uint8_t Value, bool IsWrite)
{
    if (FRecording) FAccesses.push_back({Address, Value, IsWrite});
}

std::uint8_t TDeviceSimulator::ReadControl()
{
    if (FPending && --FReadsUntilAnswer == 0) {
        FLines = *FPending;
        FPending.reset();
    }
    return (FControl & HostDrivenBits) | FLines | BitsReadAsOne;
}

void TDeviceSimulator::WriteControl(std::uint8_t Value)
{
    const std::uint8_t Changed = FControl ^ Value;
    FControl = Value;
    if (Changed & InitBit) {
        if (Value & InitBit)
            OnInitHigh();
        else
            OnInitLow();
    }
    if (Changed & StrobeBit) OnStrobeChange(Value & StrobeBit);
}

void TDeviceSimulator::Answer(std::uint8_t Lines)
{
    if (FSilent) return;
    FPending = Lines;
    FReadsUntilAnswer = FAnswerDelay == 0 ? 1 : FAnswerDelay;
}

// The sync: a pulse of the initialise line with 0xAA on the data lines, then one with
// 0x55, each answered by raising bit 3 while the line is low.
void TDeviceSimulator::OnInitLow()
{
    // Only a pulse right after the extra strobe fall can take it back.
    const bool SyncOpenedByLastByte = std::exchange(FSyncMayFollow, false);
    if (FData == 0xAA) {
        if (SyncOpenedByLastByte) --FTransfers.back().BytesBeyondStream;
        FSyncStage = TSyncStage::FirstPulse;
    } else if (FData == 0x55 && FSyncStage == TSyncStage::FirstDone) {
        FSyncStage = TSyncStage::SecondPulse;
    } else {
        FSyncStage = TSyncStage::Idle;
        return;
    }
    Answer(AnsweredLines() | SyncAnswerBit);
}

void TDeviceSimulator::OnInitHigh()
{
    if (FSyncStage == TSyncStage::FirstPulse) {
        FSyncStage = TSyncStage::FirstDone;
        Answer(AnsweredLines() & ~SyncAnswerBit);
    } else if (FSyncStage == TSyncStage::SecondPulse) {
        // Synced: a new stream begins, its first byte announced by the strobe rising.
        FSyncStage = TSyncStage::Synced;
        FTransfers.emplace_back();
        FRecord.clear();
        Answer(FControl & StrobeBit ? ByteAnswerBit : 0);
    }
}

void TDeviceSimulator::OnStrobeChange(bool Strobe)
{
    if (FSyncStage != TSyncStage::Synced) return;
    const bool Answered = ((FLines & ByteAnswerBit) != 0) == !Strobe && !FPending;
    if (!Answered) ++FStrobeBeforeAnswer;
    TReceivedTransfer& Transfer = FTransfers.back();
    if (FAnswerLimit && Transfer.StreamBytes >= *FAnswerLimit) return;
    const std::uint64_t BeyondBefore = Transfer.BytesBeyondStream;
    Receive(FData);
    // A host opening its next sync drops the strobe with 0x00 on the data lines,
    // which looks like one more byte until the sync's first pulse follows.
    FSyncMayFollow = Transfer.BytesBeyondStream > BeyondBefore && FData == 0x00 && !Strobe;
    Answer(Strobe ? ByteAnswerBit : 0);
}

void TDeviceSimulator::Receive(std::uint8_t Byte)
{
    TReceivedTransfer& Transfer = FTransfers.back();
    const std::uint64_t Position = Transfer.StreamBytes++;
    if (Transfer.BadMagic) return;
    if (Position < Magic.size())
        Transfer.BadMagic = Byte != Magic[Position];
    else if (Position == Magic.size())
        Transfer.AnnouncedFiles = Byte;
    else
        ReceiveFileByte(Transfer, Byte);
}

void TDeviceSimulator::ReceiveFileByte(TReceivedTransfer& Transfer, std::uint8_t Byte)
{
    if (!Transfer.Files.empty()) {
        TReceivedFile& File = Transfer.Files.back();
        if (File.ReceivedBytes < File.AnnouncedLength) {
            ++File.ReceivedBytes;
            if (FKeepData) File.Data.push_back(Byte);
            return;
        }
    }
    if (Transfer.Files.size() == Transfer.AnnouncedFiles) {
        ++Transfer.BytesBeyondStream;
        return;
    }
    FRecord.push_back(Byte);
    if (FRecord.size() < RecordLength) return;
    TReceivedFile& File = Transfer.Files.emplace_back();
    File.AnnouncedLength = LittleEndian(FRecord.data());
    File.DeviceName.assign(FRecord.begin() + LengthFieldSize, FRecord.end());
    FRecord.clear();
}

}  // namespace zorvek
