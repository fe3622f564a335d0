#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "component.h"
#include "exception.h"
#include "file_holds.h"
#include "port_access.h"
#include "printer_port.h"

namespace zorvek {

enum TGameDoctorAction : std::uint8_t { gdaWaiting = 0, gdaConnected = 1, gdaSending = 2 };

using TProgressEvent = std::function<void(TGameDoctorAction Action, std::string FileName,
                                          std::uint8_t FileNumber, std::uint8_t Progress)>;

// The 11-character, blank-padded name under which the device receives a file.
using TDeviceName = std::string;

// A port wait that ran out: the device is absent, switched off or silent.
class EPortTimeout : public Exception {
public:
    EPortTimeout() : Exception("Error waiting for port response") {}
};

// A file that changed while it was being sent: its size, modification or change time
// moved, it held more bytes than the size it had when it was opened, or, read again at
// its end, it no longer held the bytes that went out.
class EFileChanged : public EFileError {
public:
    explicit EFileChanged(const std::string& FileName)
        : EFileError("File changed while it was being sent: ", FileName)
    {}
};

// A file that ended before the size it gave when opened, and did not change: such as a
// sysfs file, whose size only bounds what it holds.
class EFileShort : public EFileError {
public:
    EFileShort(const std::string& FileName, std::int64_t Read, std::int64_t Size)
        : EFileError("File shorter than its size says (" + std::to_string(Read) + " of " +
                         std::to_string(Size) + " bytes): ",
                     FileName)
    {}
};

// A file whose size says 0, yet that has bytes to read, as those under /proc do: the
// length its record must announce cannot be known before it is read whole.
class EFileSizeUnknown : public EFileError {
public:
    explicit EFileSizeUnknown(const std::string& FileName)
        : EFileError("File size cannot be known (it says 0 bytes, yet has bytes to read): ", FileName)
    {}
};

// A file whose size does not fit the device's signed 32-bit length field.
class EFileTooLarge : public EFileError {
public:
    explicit EFileTooLarge(const std::string& FileName)
        : EFileError("File too large to send (2 GiB or more): ", FileName)
    {}
};

// More files than the one-byte count of the stream can announce.
class ETooManyFiles : public Exception {
public:
    explicit ETooManyFiles(std::size_t Count)
        : Exception("Too many files: " + std::to_string(Count) +
                    " given, at most 255 can be sent in one transfer")
    {}
};

// Drives a Doctor64 on a PC printer port: the sync exchange, the strobe handshake and
// the file stream, with progress events. All port access goes through the TPortAccess
// it is handed, which must outlive it.
class TGameDoctor : public TComponent {
public:
    // Port reads take about 1 us on real hardware: a device that has not answered the
    // sync within about 3 s, or a byte within about 1 s, is taken to be absent.
    static constexpr std::int32_t SyncPollLimit = 3'000'000;
    static constexpr std::int32_t BytePollLimit = 1'000'000;
    // The longest the link itself goes without a byte moving: the sync's waits, each up
    // to SyncPollLimit reads, then the first byte's, 16,000,000 reads in all.
    static constexpr std::int32_t SyncWaits = 5;
    static constexpr std::int64_t LongestQuietReads = std::int64_t{SyncWaits} * SyncPollLimit + BytePollLimit;
    static constexpr std::size_t BlockSize = 32768;
    static constexpr std::size_t MaxFiles = 255;

    TGameDoctor(TComponent* AOwner, TPortAccess& APortAccess);

    // Parallel-port link.
    TParallelPort Port() const noexcept { return FSelectedPort; }
    void SetPort(TParallelPort Value) noexcept;
    std::uint16_t PortBase() const noexcept { return FPortBase; }
    // For add-in cards at other addresses; Port keeps the value it had.
    void SetPortBase(std::uint16_t Base) noexcept { FPortBase = Base; }

    std::uint8_t ReadPortByte(std::uint16_t Address);
    void WritePortByte(std::uint16_t Address, std::uint8_t Value);
    void WaitUntilSet(std::uint16_t Address, std::uint8_t Mask, std::int32_t Limit);
    void WaitUntilClear(std::uint16_t Address, std::uint8_t Mask, std::int32_t Limit);
    void SyncDevice();
    void SendBuffer(std::span<const std::uint8_t> Buffer);
    void SendText(const std::string& Text);
    void SendLength(std::int32_t Value);

    // File transfer.
    // How far the transfer has come, from what went to the device: progress figures
    // then need not ask the path again. A file counts as sent only once its last check
    // has passed, which follows its event of 100%, and the device has answered its last
    // byte and the one after it, which the next record's sends see. The protocol never
    // waits for the answer to a transfer's last byte: its last file counts once the
    // transfer ends.
    struct TTransferProgress {
        std::size_t FilesSent = 0;    // sent whole, found unchanged and taken
        std::int64_t FileLength = 0;  // the length announced for the file being sent
        std::int64_t FileSent = 0;    // how many of its bytes have been sent
        bool operator==(const TTransferProgress&) const = default;
    };

    const TProgressEvent& OnProgress() const noexcept { return FProgressHandler; }
    void SetOnProgress(TProgressEvent Handler) { FProgressHandler = std::move(Handler); }

    void SendFile(const std::string& FileName);
    void SendFileList(const std::vector<std::string>& Files);
    static TDeviceName MakeDeviceName(const std::string& Path);
    void SendFileRecord(std::int32_t Length, const TDeviceName& Name);
    const TTransferProgress& TransferProgress() const noexcept { return FTransferProgress; }
    // For another thread that watches the transfer, at any time: how many bytes it has
    // moved since it began, each byte read from a file (the final check reads each file
    // again) and each byte sent to the device counting once; it grows while the transfer
    // works. And the number of the file it is at (1 for the first, 0 before any).
    std::uint64_t BytesMoved() const noexcept { return FBytesMoved.load(std::memory_order_relaxed); }
    std::size_t FileAtWork() const noexcept { return FFileAtWork.load(std::memory_order_relaxed); }
    // N64 images in another order than the device's are sent in its order unless told
    // to send every file as it is.
    void SetImagesAsIs(bool AsIs) noexcept { FImagesAsIs = AsIs; }
    // And what its thread is at: a file's open, reads, checks and close, the progress
    // handler, or anything else (the port, mostly). Marked per block, not per byte.
    enum class TWork : std::uint8_t { Other, FileAccess, Progress };
    TWork WorkAtHand() const noexcept { return FWork.load(std::memory_order_relaxed); }
    // The holds taken on each file while it is sent: the kernel's unless a test stands in.
    void SetFileHolds(const TFileHolds& Holds) noexcept { FFileHolds = &Holds; }

private:
    void SyncStep(std::uint8_t Value);
    void SendOneFile(const std::string& FileName, std::uint8_t FileNumber, std::vector<std::uint8_t>& Block);
    void Notify(TGameDoctorAction Action, const std::string& FileName, std::uint8_t FileNumber,
                std::uint8_t Progress);

    TParallelPort FSelectedPort;
    TProgressEvent FProgressHandler;
    TTransferProgress FTransferProgress;
    std::size_t FFilesOut = 0;            // files whose every byte went out, answered or not
    std::size_t FFilesOutAtLastCall = 0;  // FFilesOut when the last SendBuffer call began
    // Written by the transfer's thread alone, read by any.
    std::atomic<std::uint64_t> FBytesMoved = 0;
    std::atomic<std::size_t> FFileAtWork = 0;
    std::atomic<TWork> FWork = TWork::Other;
    std::uint16_t FPortBase;
    TPortAccess& FPortAccess;
    const TFileHolds* FFileHolds = &TFileHolds::Kernel();
    bool FImagesAsIs = false;
};

}  // namespace zorvek
