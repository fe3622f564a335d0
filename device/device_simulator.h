#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/port_access.h"

namespace zorvek {

// One file as the device received it.
struct TReceivedFile {
    std::string DeviceName;             // the 11 characters of its record
    std::uint32_t AnnouncedLength = 0;  // the length its record announced
    std::vector<std::uint8_t> Data;     // the data bytes received (empty if not kept)
    std::uint64_t ReceivedBytes = 0;    // how many data bytes arrived
};

// What the device made of the stream that followed one sync.
struct TReceivedTransfer {
    bool BadMagic = false;  // the stream did not begin with "GD6R"
    std::uint8_t AnnouncedFiles = 0;
    std::vector<TReceivedFile> Files;
    std::uint64_t StreamBytes = 0;        // every byte received since the sync
    std::uint64_t BytesBeyondStream = 0;  // bytes after the last announced file's data
    bool Complete() const;                // the header and every announced file arrived whole
};

// One register access, as seen on the bus.
struct TPortAccessRecord {
    std::uint16_t Address;
    std::uint8_t Value;
    bool IsWrite;
    bool operator==(const TPortAccessRecord&) const = default;
};

// The Doctor64's side of the printer-port link, at register level. It answers the
// sync on control bit 3 and each strobe change on control bit 1, and decodes the
// stream into received files. Control reads give bits 0, 2, 4 and 5 as the host last
// wrote them, bits 1 and 3 as the device drives them, and bits 6 and 7 as 1, as real
// ports do. Accesses outside its data and control registers read 0xFF and are ignored.
class TDeviceSimulator : public TPortAccess {
public:
    explicit TDeviceSimulator(std::uint16_t Base = 0x378);

    std::uint8_t ReadByte(std::uint16_t Address) override;
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override;

    // Fault modes.
    void NeverAnswer() { FSilent = true; }
    void StopAnsweringAfter(std::uint64_t StreamBytes) { FAnswerLimit = StreamBytes; }
    // Each answer shows only on the K-th control read after the change that asked for it.
    void AnswerAfterReads(std::uint32_t K) { FAnswerDelay = K; }

    // Data bytes of received files are kept unless told otherwise (to keep memory flat).
    void KeepData(bool Keep) { FKeepData = Keep; }
    void StartRecording() { FRecording = true; }
    const std::vector<TPortAccessRecord>& Accesses() const { return FAccesses; }

    const std::vector<TReceivedTransfer>& Transfers() const { return FTransfers; }
    // Strobe changes the host made before the device had answered the previous one.
    std::uint64_t StrobeBeforeAnswer() const { return FStrobeBeforeAnswer; }
    std::uint8_t DataRegister() const { return FData; }
    std::uint8_t ControlWritten() const { return FControl; }

private:
    enum class TSyncStage { Idle, FirstPulse, FirstDone, SecondPulse, Synced };

    void Record(std::uint16_t Address, std::uint8_t Value, bool IsWrite);
    std::uint8_t ReadControl();
    void WriteControl(std::uint8_t Value);
    void OnInitLow();
    void OnInitHigh();
    void OnStrobeChange(bool Strobe);
    void Answer(std::uint8_t Lines);
    std::uint8_t AnsweredLines() const { return FPending.value_or(FLines); }
    void Receive(std::uint8_t Byte);
    void ReceiveFileByte(TReceivedTransfer& Transfer, std::uint8_t Byte);

    std::uint16_t FBase;
    std::uint8_t FData = 0;
    std::uint8_t FControl = 0x04;          // as the host last wrote it
    std::uint8_t FLines = 0;               // bits 1 and 3 as the device drives them
    std::optional<std::uint8_t> FPending;  // an answer not yet visible
    std::uint32_t FReadsUntilAnswer = 0;
    TSyncStage FSyncStage = TSyncStage::Idle;

    bool FSilent = false;
    std::optional<std::uint64_t> FAnswerLimit;
    std::uint32_t FAnswerDelay = 1;
    bool FKeepData = true;
    bool FRecording = false;

    std::vector<TPortAccessRecord> FAccesses;
    std::vector<TReceivedTransfer> FTransfers;
    std::vector<std::uint8_t> FRecord;  // the file record being gathered
    bool FSyncMayFollow = false;        // the last byte beyond the stream may open a sync
    std::uint64_t FStrobeBeforeAnswer = 0;
};

}  // namespace zorvek
