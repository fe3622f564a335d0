// The file stream: "GD6R", the file count, then each file's length, device name and
// bytes, read and sent a block at a time, with progress events.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_digest.h"
#include "game_doctor.h"
#include "image_order.h"

namespace zorvek {

namespace {

constexpr std::size_t DeviceNameLength = 11;
constexpr std::size_t DeviceBaseLength = 8;
constexpr std::int64_t MaxFileLength = std::numeric_limits<std::int32_t>::max();

bool SameTime(const timespec& A, const timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// Marks what the transfer's thread is at while it lives, then puts back what it was at.
// Only that thread writes the mark: a load and a store do.
class TWorkMark {
public:
    TWorkMark(std::atomic<TGameDoctor::TWork>& Work, TGameDoctor::TWork Now)
        : FWork(Work), FBefore(Work.load(std::memory_order_relaxed))
    {
        FWork.store(Now, std::memory_order_relaxed);
    }
    ~TWorkMark() { FWork.store(FBefore, std::memory_order_relaxed); }
    TWorkMark(const TWorkMark&) = delete;
    TWorkMark& operator=(const TWorkMark&) = delete;

private:
    std::atomic<TGameDoctor::TWork>& FWork;
    TGameDoctor::TWork FBefore;
};

// A file opened for sending, read only: a regular file, locked against other lockers
// and, where the kernel grants a read lease, held against writers: none may have it
// open, and one that opens it later breaks the lease, which the checks after each
// block see. Where no lease can be had (another user's file, a file system without
// leases), the size and times still show most changes; a write through a page of a
// shared mapping that was already dirty moves neither, so the bytes that went out are
// kept as a digest and the file is read again at its end. Closing it on every path
// releases both holds.
class TSourceFile {
public:
    // Each byte read is added to Moved; Work is marked while the file is worked on, so
    // that a watch can tell a file system that stopped answering.
    TSourceFile(const std::string& FileName, const TFileHolds& Holds, std::atomic<std::uint64_t>& Moved,
                std::atomic<TGameDoctor::TWork>& Work)
        : FFileName(FileName), FHolds(Holds), FMoved(Moved), FWork(Work)
    {
        const TWorkMark Mark(FWork, TGameDoctor::TWork::FileAccess);
        // O_NONBLOCK so that a FIFO cannot hang the open; it is refused just below.
        FFd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (FFd < 0) throw EFOpenError(FileName, std::strerror(errno));
        try {
            if (std::string Reason = Refusal(); !Reason.empty()) throw EFOpenError(FileName, Reason);
            RequireKnownSize();
        } catch (...) {
            close(FFd);
            throw;
        }
    }
    ~TSourceFile()
    {
        const TWorkMark Mark(FWork, TGameDoctor::TWork::FileAccess);
        close(FFd);
    }
    TSourceFile(const TSourceFile&) = delete;
    TSourceFile& operator=(const TSourceFile&) = delete;

    std::int64_t Size() const { return FOpened.st_size; }

    // The order of the image the file holds, from its first bytes; its position stays.
    TImageOrder ImageOrder() const
    {
        const TWorkMark Mark(FWork, TGameDoctor::TWork::FileAccess);
        std::uint8_t Head[ImageGroupSize];
        const std::size_t Count = Size() < static_cast<std::int64_t>(ImageGroupSize) ? 0 : ReadSome(Head, 0);
        return RecogniseImageOrder(std::span(Head).first(Count));
    }

    // Fills Block from the file with a whole number of Group-byte groups, or to the
    // file's end, and checks the file against what it was when opened, so that a change
    // ends the transfer at the next block. A file that ends early has either changed or
    // holds less than its size said; the error tells which. The digest keeps the bytes
    // as the file holds them, which the final check reads again.
    std::span<std::uint8_t> Read(std::span<std::uint8_t> Block, std::size_t Group)
    {
        const TWorkMark Mark(FWork, TGameDoctor::TWork::FileAccess);
        std::size_t Count = 0;
        do {
            const std::size_t More = ReadSome(Block.subspan(Count));
            RequireUnchanged();
            if (More == 0) throw EFileShort(FFileName, FBytesRead, Size());
            Count += More;
            FBytesRead += static_cast<std::int64_t>(More);
        } while (Count % Group != 0);
        FSent.Add(Block.first(Count));
        return Block.first(Count);
    }

    // The final check, once the announced length is read: the file must end there (a
    // file that grew does not) and be as it was opened. The change time catches a
    // rewrite whose modification time was put back; reading it all again, into Block,
    // catches the rest.
    void RequireEndAsOpened(std::span<std::uint8_t> Block)
    {
        const TWorkMark Mark(FWork, TGameDoctor::TWork::FileAccess);
        std::uint8_t Beyond;
        if (ReadSome(std::span(&Beyond, 1)) != 0) throw EFileChanged(FFileName);
        RequireUnchanged();
        RequireSameAsSent(Block);
    }

private:
    // Why the open file cannot be sent; empty when it can.
    std::string Refusal()
    {
        if (fstat(FFd, &FOpened) != 0) return std::strerror(errno);
        if (!S_ISREG(FOpened.st_mode)) return "not a regular file";
        // Over NFS an exclusive lock needs write access (EBADF) or a lock manager
        // (ENOLCK): such a file is sent under the other checks.
        if (const int Error = FHolds.LockExclusive(FFd); Error != 0 && Error != EBADF && Error != ENOLCK)
            return Error == EWOULDBLOCK ? "locked by another program" : std::strerror(Error);
        const int LeaseError = FHolds.TakeReadLease(FFd);
        if (LeaseError == EAGAIN) return "in use by another program";
        FLeased = LeaseError == 0;
        return {};
    }

    // A size of 0 is believed only where there is nothing to read: a file under /proc
    // says 0 and holds bytes. One that grew meanwhile has changed.
    void RequireKnownSize()
    {
        std::uint8_t First;
        if (Size() != 0 || ReadSome(std::span(&First, 1)) == 0) return;
        RequireUnchanged();
        throw EFileSizeUnknown(FFileName);
    }

    void RequireSameAsSent(std::span<std::uint8_t> Block) const
    {
        TFileDigest Now;
        for (std::int64_t Position = 0; Position < FBytesRead;) {
            const auto Wanted = static_cast<std::size_t>(
                std::min<std::int64_t>(FBytesRead - Position, static_cast<std::int64_t>(Block.size())));
            const std::size_t Count = ReadSome(Block.first(Wanted), Position);
            if (Count == 0) throw EFileChanged(FFileName);
            Now.Add(Block.first(Count));
            Position += static_cast<std::int64_t>(Count);
        }
        if (Now != FSent) throw EFileChanged(FFileName);
    }

    // From the file's position, or from Offset when there is one.
    std::size_t ReadSome(std::span<std::uint8_t> Block,
                         std::optional<std::int64_t> Offset = std::nullopt) const
    {
        ssize_t Count;
        do
            Count = Offset ? pread(FFd, Block.data(), Block.size(), *Offset)
                           : read(FFd, Block.data(), Block.size());
        while (Count < 0 && errno == EINTR);
        if (Count < 0) ThrowReadError();
        FMoved.store(FMoved.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(Count),
                     std::memory_order_relaxed);
        return static_cast<std::size_t>(Count);
    }

    void RequireUnchanged() const
    {
        struct stat Now;
        if (fstat(FFd, &Now) != 0) ThrowReadError();
        if (Now.st_size != FOpened.st_size || !SameTime(Now.st_mtim, FOpened.st_mtim) ||
            !SameTime(Now.st_ctim, FOpened.st_ctim) || (FLeased && !FHolds.HoldsReadLease(FFd)))
            throw EFileChanged(FFileName);
    }

    [[noreturn]] void ThrowReadError() const
    {
        throw EFileError("Cannot read file ", FFileName, std::string(": ") + std::strerror(errno));
    }

    std::string FFileName;
    const TFileHolds& FHolds;
    std::atomic<std::uint64_t>& FMoved;
    std::atomic<TGameDoctor::TWork>& FWork;
    int FFd;
    struct stat FOpened;
    bool FLeased = false;
    std::int64_t FBytesRead = 0;
    TFileDigest FSent;
};

// Truncated percentage, computed in extended precision so that the figures come out
// as the device's users know them (52 after block 53 of 100, for one).
std::uint8_t Percent(std::int64_t Position, std::int64_t Size)
{
    return static_cast<std::uint8_t>(static_cast<long double>(Position) / static_cast<long double>(Size) *
                                     100.0L);
}

}  // namespace

void TGameDoctor::SendFile(const std::string& FileName)
{
    SendFileList({FileName});
}

void TGameDoctor::SendFileList(const std::vector<std::string>& Files)
{
    if (Files.empty()) return;
    if (Files.size() > MaxFiles) throw ETooManyFiles(Files.size());
    FTransferProgress = {};
    FFilesOut = FFilesOutAtLastCall = 0;
    FBytesMoved.store(0, std::memory_order_relaxed);
    FFileAtWork.store(0, std::memory_order_relaxed);
    Notify(gdaWaiting, Files.front(), 1, 0);
    SyncDevice();
    Notify(gdaConnected, Files.front(), 1, 0);
    SendText("GD6R" + std::string(1, static_cast<char>(Files.size())));
    std::vector<std::uint8_t> Block(BlockSize);
    for (std::size_t Index = 0; Index < Files.size(); ++Index)
        SendOneFile(Files[Index], static_cast<std::uint8_t>(Index + 1), Block);
    // The stream ends here: the protocol leaves its last answer unawaited.
    FTransferProgress.FilesSent = FFilesOut;
}

// The data loop is bounded by the length the record announced, so a file that grows
// meanwhile cannot push extra bytes into the device's stream.
void TGameDoctor::SendOneFile(const std::string& FileName, std::uint8_t FileNumber,
                              std::vector<std::uint8_t>& Block)
{
    FFileAtWork.store(FileNumber, std::memory_order_relaxed);
    TSourceFile File(FileName, *FFileHolds, FBytesMoved, FWork);
    if (File.Size() > MaxFileLength) throw EFileTooLarge(FileName);
    const auto Length = static_cast<std::int32_t>(File.Size());
    const TImageOrder Order = FImagesAsIs ? TImageOrder::NotAnImage : File.ImageOrder();
    const std::size_t Group = NeedsConversion(Order) ? ImageGroupSize : 1;
    if (RefusedForLength(Order, Length)) throw EImageLength(FileName, Order, Length);
    SendFileRecord(Length, MakeDeviceName(FileName));
    FTransferProgress.FileLength = Length;
    FTransferProgress.FileSent = 0;
    for (std::int64_t Position = 0; Position < Length;) {
        const auto Wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(Length - Position, static_cast<std::int64_t>(Block.size())));
        const auto Bytes = File.Read(std::span(Block).first(Wanted), Group);
        PutInDeviceOrder(Order, Bytes);
        SendBuffer(Bytes);
        Position += static_cast<std::int64_t>(Bytes.size());
        FTransferProgress.FileSent = Position;
        Notify(gdaSending, FileName, FileNumber, Percent(Position, Length));
    }
    File.RequireEndAsOpened(Block);
    ++FFilesOut;
}

// The file-name part (after the last "\", ":" or "/"), upper-cased, as an 8.3-style
// name: the base widened to 8 characters, the extension after it, cut to 11. A base
// longer than 8 characters crowds out the extension.
TDeviceName TGameDoctor::MakeDeviceName(const std::string& Path)
{
    const std::size_t Separator = Path.find_last_of("\\:/");
    std::string Name = Separator == std::string::npos ? Path : Path.substr(Separator + 1);
    for (char& Character : Name)
        if (Character >= 'a' && Character <= 'z') Character = static_cast<char>(Character - 'a' + 'A');
    const std::size_t Dot = Name.find('.');
    TDeviceName Result = Name.substr(0, std::min(Dot, DeviceNameLength));
    if (Result.size() < DeviceBaseLength) Result.resize(DeviceBaseLength, ' ');
    if (Dot != std::string::npos) Result += Name.substr(Dot + 1);
    Result.resize(DeviceNameLength, ' ');
    return Result;
}

void TGameDoctor::SendFileRecord(std::int32_t Length, const TDeviceName& Name)
{
    TDeviceName Padded = Name.substr(0, DeviceNameLength);
    SendLength(Length);
    Padded.resize(DeviceNameLength, ' ');
    SendText(Padded);
}

void TGameDoctor::Notify(TGameDoctorAction Action, const std::string& FileName, std::uint8_t FileNumber,
                         std::uint8_t Progress)
{
    const TWorkMark Mark(FWork, TWork::Progress);
    if (FProgressHandler) FProgressHandler(Action, FileName, FileNumber, Progress);
}

}  // namespace zorvek
