#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/port_access.h"
#include "transfer/printer_port.h"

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
    std::uint8_t Value;  // written, or read back
    bool IsWrite;
    bool operator==(const TPortAccessRecord&) const = default;
};

// The ways a sender can break the link's rules.
enum class TViolationKind : std::uint8_t {
    ControlValue,          // control written with a value other than 00, 04 or 05
    StrayAccess,           // any access but a write of data or a read or write of control
    DataBeforeAnswer,      // data lines changed while an answer was outstanding
    StrobeBeforeAnswer,    // strobe changed before the previous answer was visible
    SyncStepBeforeAnswer,  // initialise line changed before the previous answer was visible
};
constexpr std::size_t ViolationKindCount = 5;

// How often one kind of violation occurred, and its first offending access.
struct TViolation {
    std::uint64_t Count = 0;
    std::uint64_t FirstIndex = 0;  // every access the device saw counts, from 0
    TPortAccessRecord FirstAccess{};
};

// Takes the data bytes of received files as they arrive, for instance to compare them
// with the files sent without holding them.
class TReceivedDataSink {
public:
    virtual ~TReceivedDataSink() = default;
    virtual void FileStarted(std::size_t Index) = 0;  // its record arrived; Index in the transfer
    virtual void FileData(std::uint8_t Byte) = 0;
};

// The Doctor64's side of the printer-port link, at register level, as strict as the
// device. Like the device it polls its lines: it notices a change of the strobe or
// initialise line on the K-th control read after it (K set by AnswerAfterReads), only
// then reads the data lines, and answers, on bit 1 for a strobe change and on bit 3 for
// a sync step. A sync step counts only once its answer was visible. Control reads give
// bits 0, 2, 4 and 5 as the host last wrote them, bits 1 and 3 as the device drives
// them, and bits 6 and 7 as 1, as real ports do; data reads give the last byte the lines
// took. Every break of the link's rules is counted as a violation. Addresses beyond the
// port's BaseRegisterCount read 0xFF and are left alone: they belong to other devices.
class TDeviceSimulator : public TPortAccess {
public:
    explicit TDeviceSimulator(std::uint16_t Base = StandardPorts[ppLPT1].Base);

    std::uint8_t ReadByte(std::uint16_t Address) override;
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override;

    // Fault modes.
    void NeverAnswer() { FSilent = true; }
    void StopAnsweringAfter(std::uint64_t StreamBytes) { FAnswerLimit = StreamBytes; }
    // Each change is noticed, and answered, on the K-th control read after it.
    void AnswerAfterReads(std::uint32_t K) { FAnswerDelay = K == 0 ? 1 : K; }

    // Gives the port an extended control register (ECR) at Address (LegacyEcrAddress on
    // the legacy bases) holding Value. Its mode, bits 7 to 5, decides whether data and
    // control writes reach the device: in 000 (SPP) and 001 (PS/2) they do; in the others
    // (FIFO, ECP, EPP...) the port's own hardware takes them and the device sees nothing.
    // Bits 1 and 0 (FIFO full, empty) read as Value gave them and cannot be written.
    void AddEcr(std::uint16_t Address, std::uint8_t Value);
    std::optional<std::uint8_t> Ecr() const { return FEcr; }
    std::uint64_t EcrWrites() const { return FEcrWrites; }

    // Data bytes of received files are kept unless told otherwise (to keep memory flat).
    void KeepData(bool Keep) { FKeepData = Keep; }
    // Hands every data byte of a received file to Sink, which must outlive the transfer.
    void SetDataSink(TReceivedDataSink* Sink) { FSink = Sink; }
    void StartRecording() { FRecording = true; }
    // Every access the device saw, recorded or not.
    std::uint64_t AccessCount() const { return FAccessCount; }
    const std::vector<TPortAccessRecord>& Accesses() const { return FAccesses; }

    // What the device has received and seen by now. Looking lets the device catch up
    // first: a host that has stopped leaves it time to answer the last change, which
    // the host never waits for.
    const std::vector<TReceivedTransfer>& Transfers();
    const TViolation& Violation(TViolationKind Kind);
    // One line per kind of violation that occurred; empty for a sender that kept the rules.
    std::vector<std::string> ViolationReport();

    std::uint8_t DataRegister() const { return FData; }
    std::uint8_t ControlWritten() const { return FControl; }

private:
    enum class TSyncStage { Idle, FirstPulse, FirstDone, SecondPulse, Synced };

    // A data write made while an answer was outstanding; the next access tells whether
    // it opened a new transfer or broke the handshake.
    struct TDataChange {
        std::uint64_t Index;
        TPortAccessRecord Access;
        std::uint8_t OldData;
    };

    void CatchUp();
    void Flag(TViolationKind Kind, std::uint64_t Index, const TPortAccessRecord& Access);
    void Account(const TPortAccessRecord& Access);
    void SettleDataChange(const TPortAccessRecord& Next);
    bool LinesDriven() const;
    void WriteData(std::uint8_t Value);
    void WriteControl(std::uint8_t Value);
    std::uint8_t ReadControl();
    std::uint8_t WatchedLines() const;
    void Poll();
    void OnInitLow();
    void OnInitHigh();
    void OnStrobeChange(bool Strobe);
    void Receive(std::uint8_t Byte);
    void ReceiveFileByte(TReceivedTransfer& Transfer, std::uint8_t Byte);

    std::uint16_t FBase;
    std::uint8_t FData = 0;
    std::uint8_t FControl = ControlRest;           // as the host last wrote it
    std::uint8_t FSeen = ControlRest;              // the control lines as the device last took them
    std::uint8_t FLines = 0;                       // bits 1 and 3 as the device drives them
    std::optional<std::uint32_t> FReadsUntilPoll;  // a change noticed, not yet answered
    bool FPollOpensSync = false;                   // that change is the strobe fall that opens a sync
    std::optional<TDataChange> FDataChange;
    TSyncStage FSyncStage = TSyncStage::Idle;

    bool FSilent = false;
    std::optional<std::uint64_t> FAnswerLimit;
    std::uint32_t FAnswerDelay = 1;
    bool FKeepData = true;
    TReceivedDataSink* FSink = nullptr;
    bool FRecording = false;
    std::uint16_t FEcrAddress = 0;
    std::optional<std::uint8_t> FEcr;
    std::uint64_t FEcrWrites = 0;

    std::uint64_t FAccessCount = 0;
    TPortAccessRecord FLastAccess{};
    std::array<TViolation, ViolationKindCount> FViolations{};
    std::vector<TPortAccessRecord> FAccesses;
    std::vector<TReceivedTransfer> FTransfers;
    std::vector<std::uint8_t> FRecord;  // the file record being gathered
    bool FSyncMayFollow = false;        // the last byte beyond the stream may open a sync
};

}  // namespace zorvek
