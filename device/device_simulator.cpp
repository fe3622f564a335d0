#include "device_simulator.h"

#include <cstdio>
#include <utility>

namespace zorvek {

namespace {

constexpr std::uint8_t HostDrivenBits = 0x35;  // bits 0, 2, 4 and 5
constexpr std::uint8_t BitsReadAsOne = 0xC0;
constexpr std::uint8_t FloatingBus = 0xFF;
constexpr std::uint8_t EcrStatusBits = 0x03;

constexpr std::array<std::uint8_t, 4> Magic{'G', 'D', '6', 'R'};
constexpr std::size_t HeaderLength = Magic.size() + 1;
constexpr std::size_t LengthFieldSize = 4;
constexpr std::size_t RecordLength = LengthFieldSize + 11;

constexpr std::array<const char*, ViolationKindCount> ViolationNames{
    "control written with a value other than 00, 04 or 05",
    "access other than a write of data or a read or write of control",
    "data lines changed while an answer was outstanding",
    "strobe changed before the previous answer was visible",
    "sync step taken before its answer was visible",
};

std::uint32_t LittleEndian(const std::uint8_t* Bytes)
{
    return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<std::uint32_t>(Bytes[3]) << 24;
}

bool IsLinkControlValue(std::uint8_t Value)
{
    return Value == ControlInitLow || Value == ControlRest || Value == ControlStrobeHigh;
}

std::string Describe(TViolationKind Kind, const TViolation& Violation)
{
    char Access[48];
    std::snprintf(Access, sizeof Access, "%s 0x%03X = 0x%02X",
                  Violation.FirstAccess.IsWrite ? "write" : "read", Violation.FirstAccess.Address,
                  Violation.FirstAccess.Value);
    const std::string Times =
        Violation.Count == 1 ? "once, at" : std::to_string(Violation.Count) + " times, first at";
    return std::string(ViolationNames[static_cast<std::size_t>(Kind)]) + " (" + Times + " access " +
           std::to_string(Violation.FirstIndex) + ": " + Access + ")";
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
    const TPortAccessRecord Request{Address, 0, false};
    if (FDataChange) SettleDataChange(Request);
    std::uint8_t Value = FloatingBus;
    if (FEcr && Address == FEcrAddress)
        Value = *FEcr;
    else if (Address == FBase + ControlOffset)
        Value = ReadControl();
    else if (Address == FBase + DataOffset)
        Value = FData;  // the port reads its data latch back; the link never does
    Account({Address, Value, false});
    return Value;
}

void TDeviceSimulator::WriteByte(std::uint16_t Address, std::uint8_t Value)
{
    const TPortAccessRecord Access{Address, Value, true};
    if (FDataChange) SettleDataChange(Access);
    // Outside the SPP and PS/2 modes the port's own FIFO or EPP logic takes the writes.
    if (FEcr && Address == FEcrAddress) {
        FEcr = static_cast<std::uint8_t>((Value & ~EcrStatusBits) | (*FEcr & EcrStatusBits));
        ++FEcrWrites;
    } else if (Address == FBase + DataOffset && LinesDriven()) {
        WriteData(Value);
    } else if (Address == FBase + ControlOffset && LinesDriven()) {
        WriteControl(Value);
    }
    Account(Access);
}

void TDeviceSimulator::AddEcr(std::uint16_t Address, std::uint8_t Value)
{
    FEcrAddress = Address;
    FEcr = Value;
}

bool TDeviceSimulator::LinesDriven() const
{
    const std::uint8_t Mode = FEcr ? *FEcr >> 5 : 0;
    return Mode <= 1;
}

// Counts the access, flags it if the link never makes it, and records it if asked.
void TDeviceSimulator::Account(const TPortAccessRecord& Access)
{
    const std::uint16_t Offset = static_cast<std::uint16_t>(Access.Address - FBase);
    const bool Allowed = Offset == ControlOffset || (Offset == DataOffset && Access.IsWrite);
    if (Offset < BaseRegisterCount && !Allowed) Flag(TViolationKind::StrayAccess, FAccessCount, Access);
    if (Offset == ControlOffset && Access.IsWrite && !IsLinkControlValue(Access.Value))
        Flag(TViolationKind::ControlValue, FAccessCount, Access);
    if (FRecording) FAccesses.push_back(Access);
    FLastAccess = Access;
    ++FAccessCount;
}

void TDeviceSimulator::Flag(TViolationKind Kind, std::uint64_t Index, const TPortAccessRecord& Access)
{
    TViolation& Violation = FViolations[static_cast<std::size_t>(Kind)];
    if (Violation.Count++ == 0) {
        Violation.FirstIndex = Index;
        Violation.FirstAccess = Access;
    }
}

// A data write with an answer outstanding is judged by the access that follows it. The
// sync that opens a transfer writes 00 to data and then 04 to control, without waiting
// for the answer to the previous transfer's last byte; between two transfers a real
// device has long answered it, so it takes that byte as it was. Any other access shows
// a sender that changed the data lines under the device.
void TDeviceSimulator::SettleDataChange(const TPortAccessRecord& Next)
{
    const TDataChange Change = *std::exchange(FDataChange, std::nullopt);
    const bool OpensTransfer = Change.Access.Value == 0x00 && Next.IsWrite &&
                               Next.Address == FBase + ControlOffset && Next.Value == ControlRest;
    if (OpensTransfer) {
        FData = Change.OldData;
        Poll();
        FData = Change.Access.Value;
        return;
    }
    const bool SyncPulseFollows = FPollOpensSync && Change.Access.Value == 0xAA && Next.IsWrite &&
                                  Next.Address == FBase + ControlOffset && !(Next.Value & InitBit);
    if (!SyncPulseFollows) Flag(TViolationKind::DataBeforeAnswer, Change.Index, Change.Access);
}

void TDeviceSimulator::WriteData(std::uint8_t Value)
{
    if (FReadsUntilPoll && Value != FData)
        FDataChange = TDataChange{FAccessCount, {FBase, Value, true}, FData};
    FData = Value;
}

void TDeviceSimulator::WriteControl(std::uint8_t Value)
{
    const std::uint8_t Changed = (FControl ^ Value) & WatchedLines();
    const bool OpensSync =
        Value == ControlRest && (FControl & StrobeBit) && FLastAccess == TPortAccessRecord{FBase, 0x00, true};
    if (FReadsUntilPoll && Changed) {
        const TPortAccessRecord Access{static_cast<std::uint16_t>(FBase + ControlOffset), Value, true};
        if (FPollOpensSync && (Changed & InitBit) && !(Value & InitBit) && FData == 0xAA) {
            // The strobe fall that opened this sync is no byte: the device drops it unseen.
            FSeen = (FSeen & ~StrobeBit) | (FControl & StrobeBit);
            FReadsUntilPoll.reset();
        } else {
            Flag(
                Changed & InitBit ? TViolationKind::SyncStepBeforeAnswer : TViolationKind::StrobeBeforeAnswer,
                FAccessCount, Access);
        }
    }
    FControl = Value;
    if (!FReadsUntilPoll && ((FControl ^ FSeen) & WatchedLines())) {
        FReadsUntilPoll = FAnswerDelay;
        FPollOpensSync = OpensSync;
    }
}

std::uint8_t TDeviceSimulator::ReadControl()
{
    if (FReadsUntilPoll && --*FReadsUntilPoll == 0) Poll();
    return (FControl & HostDrivenBits) | FLines | BitsReadAsOne;
}

// The initialise line always; the strobe only in a stream, while the device answers.
std::uint8_t TDeviceSimulator::WatchedLines() const
{
    if (FSilent) return 0;
    const bool Answering =
        FSyncStage == TSyncStage::Synced && !(FAnswerLimit && FTransfers.back().StreamBytes >= *FAnswerLimit);
    return InitBit | (Answering ? StrobeBit : 0);
}

// The device looks at its lines: it acts on what changed since it last looked, reading
// the data lines as they are now, and answers.
void TDeviceSimulator::Poll()
{
    FReadsUntilPoll.reset();
    const std::uint8_t Changed = (FControl ^ FSeen) & WatchedLines();
    FSeen = FControl;
    if (Changed & InitBit) {
        if (FControl & InitBit)
            OnInitHigh();
        else
            OnInitLow();
    } else if (Changed & StrobeBit) {
        OnStrobeChange(FControl & StrobeBit);
    }
}

void TDeviceSimulator::CatchUp()
{
    if (FDataChange) {
        Flag(TViolationKind::DataBeforeAnswer, FDataChange->Index, FDataChange->Access);
        FDataChange.reset();
    }
    if (FReadsUntilPoll) Poll();
}

const std::vector<TReceivedTransfer>& TDeviceSimulator::Transfers()
{
    CatchUp();
    return FTransfers;
}

const TViolation& TDeviceSimulator::Violation(TViolationKind Kind)
{
    CatchUp();
    return FViolations[static_cast<std::size_t>(Kind)];
}

std::vector<std::string> TDeviceSimulator::ViolationReport()
{
    CatchUp();
    std::vector<std::string> Lines;
    for (std::size_t Kind = 0; Kind < ViolationKindCount; ++Kind)
        if (FViolations[Kind].Count)
            Lines.push_back(Describe(static_cast<TViolationKind>(Kind), FViolations[Kind]));
    return Lines;
}

// The sync: a pulse of the initialise line with 0xAA on the data lines, then one with
// 0x55, each answered by raising bit 3 while the line is low and dropping it after.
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
    FLines |= SyncAnswerBit;
}

void TDeviceSimulator::OnInitHigh()
{
    if (FSyncStage == TSyncStage::FirstPulse) {
        FSyncStage = TSyncStage::FirstDone;
        FLines &= ~SyncAnswerBit;
    } else if (FSyncStage == TSyncStage::SecondPulse) {
        // Synced: a new stream begins, its first byte announced by the strobe rising.
        FSyncStage = TSyncStage::Synced;
        FTransfers.emplace_back();
        FRecord.clear();
        FLines = FControl & StrobeBit ? ByteAnswerBit : 0;
    }
}

void TDeviceSimulator::OnStrobeChange(bool Strobe)
{
    TReceivedTransfer& Transfer = FTransfers.back();
    const std::uint64_t BeyondBefore = Transfer.BytesBeyondStream;
    Receive(FData);
    // A host opening its next sync drops the strobe with 0x00 on the data lines, which
    // looks like one more byte until the sync's first pulse follows.
    FSyncMayFollow = FPollOpensSync && Transfer.BytesBeyondStream > BeyondBefore;
    FLines = (FLines & ~ByteAnswerBit) | (Strobe ? ByteAnswerBit : 0);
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
            if (FSink) FSink->FileData(Byte);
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
    if (FSink) FSink->FileStarted(Transfer.Files.size() - 1);
}

}  // namespace zorvek
