#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "transfer/image_order.h"

namespace zorvek::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::uint8_t> Bytes(const std::string& Text)
{
    return {Text.begin(), Text.end()};
}

void Append(std::vector<std::uint8_t>& To, const std::vector<std::uint8_t>& More)
{
    To.insert(To.end(), More.begin(), More.end());
}

std::vector<std::uint8_t> Record(std::uint32_t Length, const std::string& Name)
{
    std::vector<std::uint8_t> Record{
        static_cast<std::uint8_t>(Length), static_cast<std::uint8_t>(Length >> 8),
        static_cast<std::uint8_t>(Length >> 16), static_cast<std::uint8_t>(Length >> 24)};
    Append(Record, Bytes(Name));
    return Record;
}

class FileTransfer : public ::testing::Test {
protected:
    FileTransfer() { Doctor.SetOnProgress(RecordInto(Events)); }

    std::vector<int> Progress() const
    {
        std::vector<int> Values;
        for (const auto& Event : Events)
            if (Event.Action == gdaSending) Values.push_back(Event.Progress);
        return Values;
    }
    const TReceivedTransfer& Received() { return Device.Transfers().at(0); }

    TScratchFolder Folder;
    TCheckedDevice Device;
    TGameDoctor Doctor{nullptr, Device};
    std::vector<TEvent> Events;
};

TEST_F(FileTransfer, StreamIsHeaderThenEachFilesRecordAndBytesInBlocks)
{
    const auto Empty = Folder.Write("empty.v64", {});
    const auto Big = Folder.Write("big.v64", Pattern(40000));
    Device.StartRecording();
    Doctor.SendFileList({Empty, Big});

    std::vector<std::uint8_t> Expected = Bytes("GD6R\x02");
    Append(Expected, Record(0, "EMPTY   V64"));
    Append(Expected, Record(40000, "BIG     V64"));
    Append(Expected, Pattern(40000));
    EXPECT_EQ(StreamAfterSync(Device.Accesses()), Expected);
    // Header, then length and name of each file, then the data in blocks of 32768.
    EXPECT_THAT(SendCallSizes(Device.Accesses()), ElementsAre(5, 4, 11, 4, 11, 32768, 7232));
    EXPECT_TRUE(Received().Complete());
    EXPECT_EQ(Received().BytesBeyondStream, 0u);
}

TEST_F(FileTransfer, EventsOfTwoFilesCarryTheirOwnNumberAndPath)
{
    const auto First = Folder.Write("first.v64", Pattern(10));
    const auto Second = Folder.Write("second.v64", Pattern(40000, 2));
    Doctor.SendFileList({First, Second});
    EXPECT_THAT(Events, ElementsAre(TEvent{gdaWaiting, First, 1, 0}, TEvent{gdaConnected, First, 1, 0},
                                    TEvent{gdaSending, First, 1, 100}, TEvent{gdaSending, Second, 2, 81},
                                    TEvent{gdaSending, Second, 2, 100}));
    ASSERT_EQ(Received().Files.size(), 2u);
    EXPECT_EQ(Received().Files[0].Data, Pattern(10));
    EXPECT_EQ(Received().Files[1].Data, Pattern(40000, 2));
    EXPECT_EQ(Received().Files[1].DeviceName, "SECOND  V64");
}

// A file counts as sent only after its last check, which follows its event of 100%.
TEST_F(FileTransfer, TransferProgressIsWhatWentToTheDevice)
{
    const auto First = Folder.Write("first.v64", Pattern(10));
    const auto Second = Folder.Write("second.v64", Pattern(40000, 2));
    std::vector<TGameDoctor::TTransferProgress> Seen;
    Doctor.SetOnProgress([&](TGameDoctorAction, std::string, std::uint8_t, std::uint8_t) {
        Seen.push_back(Doctor.TransferProgress());
    });
    Doctor.SendFileList({First, Second});
    using TFigures = TGameDoctor::TTransferProgress;
    EXPECT_THAT(Seen, ElementsAre(TFigures{0, 0, 0}, TFigures{0, 0, 0}, TFigures{0, 10, 10},
                                  TFigures{1, 40000, 32768}, TFigures{1, 40000, 40000}));
    EXPECT_EQ(Doctor.TransferProgress().FilesSent, 2u);
}

struct TProgressCase {
    const char* Name;
    std::size_t Size;
    std::vector<int> Progress;
};

class ProgressFigures : public FileTransfer, public ::testing::WithParamInterface<TProgressCase> {};

TEST_P(ProgressFigures, ArePositionOverSizeTruncated)
{
    const auto Path = Folder.Write("rom.v64", Pattern(GetParam().Size));
    Device.KeepData(false);
    Doctor.SendFile(Path);
    EXPECT_EQ(Progress(), GetParam().Progress);
    EXPECT_TRUE(Received().Complete());
}

std::vector<int> HundredBlocks()
{
    std::vector<int> Figures;
    for (int Block = 1; Block <= 100; ++Block) Figures.push_back(Block);
    Figures[52] = 52;  // 53/100 and 59/100 fall just short in extended precision
    Figures[58] = 58;
    return Figures;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressFigures,
                         ::testing::Values(TProgressCase{"Empty", 0, {}}, TProgressCase{"OneByte", 1, {100}},
                                           TProgressCase{"OneBlock", 32768, {100}},
                                           TProgressCase{"BlockAndPart", 40000, {81, 100}},
                                           TProgressCase{"FourBlocks", 100000, {32, 65, 98, 100}},
                                           TProgressCase{"HundredBlocks", 3276800, HundredBlocks()}),
                         TCaseName());

TEST_F(FileTransfer, EmptyListTouchesNothing)
{
    Device.StartRecording();
    Doctor.SendFileList({});
    EXPECT_TRUE(Device.Accesses().empty());
    EXPECT_TRUE(Events.empty());
}

TEST_F(FileTransfer, NoHandlerMeansNoEventsAndTheSameStream)
{
    Doctor.SetOnProgress(nullptr);
    const auto Path = Folder.Write("rom.v64", Pattern(50000));
    Doctor.SendFile(Path);
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(Received().Files.at(0).Data, Pattern(50000));
}

TEST_F(FileTransfer, MoreThan255FilesAreRefusedBeforeThePortIsTouched)
{
    Device.StartRecording();
    const std::vector<std::string> Files(256, Folder.Write("a.v64", Pattern(1)));
    ExpectError<ETooManyFiles>([&] { Doctor.SendFileList(Files); },
                               "Too many files: 256 given, at most 255 can be sent in one transfer");
    EXPECT_TRUE(Device.Accesses().empty());
    EXPECT_TRUE(Events.empty());
}

TEST_F(FileTransfer, MaximumOf255FilesIsAnnouncedInOneByte)
{
    const std::vector<std::string> Files(255, Folder.Write("a.v64", Pattern(2)));
    Doctor.SendFileList(Files);
    EXPECT_EQ(Received().AnnouncedFiles, 255);
    EXPECT_EQ(Received().Files.size(), 255u);
    EXPECT_TRUE(Received().Complete());
}

// Entries that cannot be opened as regular files end the transfer with the open error,
// after the sync and the header. Its message names the entry exactly as it was given;
// its reason says why.
struct TOpenCase {
    const char* Name;
    std::string (*Entry)(const TScratchFolder& Folder, int& Holder);  // Holder: closed after
    const char* Reason;
};

void PrintTo(const TOpenCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class OpenFailure : public FileTransfer, public ::testing::WithParamInterface<TOpenCase> {
protected:
    ~OpenFailure() override
    {
        if (Holder >= 0) close(Holder);
    }
    int Holder = -1;  // another program's hold on the file
};

TEST_P(OpenFailure, EndsTheTransferAfterTheHeaderAndSaysWhy)
{
    const std::string Entry = GetParam().Entry(Folder, Holder);
    try {
        Doctor.SendFile(Entry);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& Error) {
        EXPECT_EQ(Error.what(), "Cannot open file " + Entry);
        EXPECT_EQ(Error.Reason(), GetParam().Reason);
    }
    EXPECT_EQ(Received().StreamBytes, 5u);
    EXPECT_EQ(Received().AnnouncedFiles, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    ::testing::Values(
        TOpenCase{"Empty", [](const TScratchFolder&, int&) { return std::string(); },
                  "No such file or directory"},
        TOpenCase{"DialogPattern", [](const TScratchFolder&, int&) { return std::string("*.v64"); },
                  "No such file or directory"},
        TOpenCase{"MissingFolder",
                  [](const TScratchFolder&, int&) { return std::string("/no/such/folder/rom.v64"); },
                  "No such file or directory"},
        TOpenCase{"NameTooLong",
                  [](const TScratchFolder& Folder, int&) {
                      return Folder.Path(std::string(300, 'x') + ".v64").string();
                  },
                  "File name too long"},
        TOpenCase{"Folder", [](const TScratchFolder& Folder, int&) { return Folder.Path("").string(); },
                  "not a regular file"},
        TOpenCase{"Fifo",
                  [](const TScratchFolder& Folder, int&) {
                      const auto Path = Folder.Path("pipe.v64").string();
                      EXPECT_EQ(mkfifo(Path.c_str(), 0600), 0);
                      return Path;
                  },
                  "not a regular file"},
        TOpenCase{"Locked",
                  [](const TScratchFolder& Folder, int& Holder) {
                      const auto Path = Folder.Write("held.v64", Pattern(10));
                      Holder = open(Path.c_str(), O_RDONLY);
                      EXPECT_EQ(flock(Holder, LOCK_EX), 0);
                      return Path;
                  },
                  "locked by another program"}),
    TCaseName());

// Whether this kernel grants read leases on the scratch folder's files.
bool LeasesHere(const TScratchFolder& Folder)
{
    const int File = open(Folder.Write("lease-probe", {}).c_str(), O_RDONLY);
    const bool Granted = TFileHolds::Kernel().TakeReadLease(File) == 0;
    close(File);
    return Granted;
}

// A file open for writing elsewhere is refused, and so is one mapped shared and
// writable, which neither time would show being rewritten: the lease is not granted.
TEST_F(FileTransfer, AFileOpenForWritingOrMappedWritableIsInUse)
{
    if (!LeasesHere(Folder)) GTEST_SKIP() << "no read leases here";
    const auto Path = Folder.Write("rom.v64", Pattern(100));
    const auto ExpectInUse = [&] {
        try {
            Doctor.SendFile(Path);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& Error) {
            EXPECT_EQ(Error.Reason(), "in use by another program");
        }
    };
    const int Writer = open(Path.c_str(), O_RDWR);
    ExpectInUse();
    void* const Mapping = mmap(nullptr, 100, PROT_READ | PROT_WRITE, MAP_SHARED, Writer, 0);
    ASSERT_NE(Mapping, MAP_FAILED);
    close(Writer);
    ExpectInUse();
    munmap(Mapping, 100);
}

// Another program that opens the file for writing during the send breaks the lease: it
// waits, or fails if it asked not to, and the send ends at the next block. The writer
// here asks not to wait, since it runs on the sending thread.
TEST_F(FileTransfer, AWriterThatComesDuringTheSendBreaksTheLease)
{
    if (!LeasesHere(Folder)) GTEST_SKIP() << "no read leases here";
    const auto Path = Folder.Write("rom.v64", Pattern(100000));
    Doctor.SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t Progress) {
        if (Action != gdaSending || Progress != 32) return;
        const int Writer = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(Writer, -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        if (Writer >= 0) close(Writer);
    });
    ExpectError<EFileChanged>([&] { Doctor.SendFile(Path); },
                              "File changed while it was being sent: " + Path);
    EXPECT_EQ(Received().Files.at(0).ReceivedBytes, 32768u);
}

// Holds as a test sets them: each call answers the errno given, and the lease reads as
// broken once Broken is set.
struct TStandInHolds : TFileHolds {
    int LockExclusive(int) const override { return LockError; }
    int TakeReadLease(int) const override { return LeaseError; }
    bool HoldsReadLease(int) const override { return !Broken; }
    int LockError = 0;
    int LeaseError = 0;
    bool Broken = false;
};

struct THoldsCase {
    const char* Name;
    int LockError;
    int LeaseError;
    bool BreaksDuringTheSend;
    const char* Failure;  // the error's message after the file's name; null: sent whole
};

void PrintTo(const THoldsCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class FileHolds : public FileTransfer, public ::testing::WithParamInterface<THoldsCase> {
protected:
    FileHolds() { Doctor.SetFileHolds(Holds); }
    TStandInHolds Holds;
};

TEST_P(FileHolds, RefuseOnlyAFileThatIsHeldOrChanges)
{
    Holds.LockError = GetParam().LockError;
    Holds.LeaseError = GetParam().LeaseError;
    Doctor.SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t) {
        Holds.Broken = Action == gdaSending && GetParam().BreaksDuringTheSend;
    });
    const auto Path = Folder.Write("rom.v64", Pattern(100000));
    try {
        Doctor.SendFile(Path);
        EXPECT_EQ(GetParam().Failure, nullptr);
        EXPECT_EQ(Received().Files.at(0).Data, Pattern(100000));
    } catch (const EFOpenError& Error) {
        EXPECT_EQ(Error.Reason(), GetParam().Failure);
    } catch (const EFileChanged& Error) {
        EXPECT_STREQ(Error.what(), ("File changed while it was being sent: " + Path).c_str());
        EXPECT_STREQ(GetParam().Failure, "changed");
        EXPECT_EQ(Received().Files.at(0).ReceivedBytes, 32768u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileHolds,
    ::testing::Values(THoldsCase{"Held", 0, 0, false, nullptr},
                      // Over NFS flock is a byte-range lock, which needs write access for an exclusive
                      // one (EBADF) and a lock manager (ENOLCK).
                      THoldsCase{"NfsWithoutWriteAccess", EBADF, EINVAL, false, nullptr},
                      THoldsCase{"NfsWithoutLockManager", ENOLCK, EINVAL, false, nullptr},
                      THoldsCase{"LockedByAnother", EWOULDBLOCK, 0, false, "locked by another program"},
                      THoldsCase{"LockFailed", EIO, 0, false, "Input/output error"},
                      THoldsCase{"OpenForWritingElsewhere", 0, EAGAIN, false, "in use by another program"},
                      // Another user's file sent by root, which keeps no right to leases.
                      THoldsCase{"NoLeaseOnAnotherUsersFile", 0, EACCES, true, nullptr},
                      THoldsCase{"LeaseBroken", 0, 0, true, "changed"}),
    TCaseName());

TEST_F(FileTransfer, ASecondFileThatCannotBeOpenedStopsAfterTheFirstFilesData)
{
    const auto First = Folder.Write("first.v64", Pattern(100));
    const auto Missing = Folder.Path("missing.v64").string();
    EXPECT_THROW(Doctor.SendFileList({First, Missing}), EFOpenError);
    EXPECT_EQ(Received().AnnouncedFiles, 2);
    ASSERT_EQ(Received().Files.size(), 1u);
    EXPECT_EQ(Received().Files[0].Data, Pattern(100));
    EXPECT_FALSE(Received().Complete());
}

TEST_F(FileTransfer, ATimeoutReleasesTheFile)
{
    const auto Path = Folder.Write("rom.v64", Pattern(50000));
    Device.StopAnsweringAfter(1000);
    EXPECT_THROW(Doctor.SendFile(Path), EPortTimeout);
    const int Again = open(Path.c_str(), O_RDONLY);
    EXPECT_EQ(flock(Again, LOCK_EX | LOCK_NB), 0);
    close(Again);
}

TEST_F(FileTransfer, AnExceptionFromTheHandlerEndsTheTransfer)
{
    const auto Path = Folder.Write("rom.v64", Pattern(100000));
    Doctor.SetOnProgress([](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t) {
        if (Action == gdaSending) throw Exception("stopped by the user");
    });
    EXPECT_THROW(Doctor.SendFile(Path), Exception);
    EXPECT_EQ(Received().Files.at(0).ReceivedBytes, 32768u);
}

TEST_F(FileTransfer, AFileOf2GiBIsRefusedBeforeItsRecord)
{
    const auto Path = Folder.Write("huge.v64", {});
    ASSERT_EQ(truncate(Path.c_str(), std::int64_t{1} << 31), 0);  // sparse: takes no disk
    ExpectError<EFileTooLarge>([&] { Doctor.SendFile(Path); },
                               "File too large to send (2 GiB or more): " + Path);
    EXPECT_EQ(Received().StreamBytes, 5u);
}

bool SameTime(const timespec& A, const timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// Writes other bytes over the whole file, then puts its times back, as a tool that keeps
// timestamps would: only the change time still shows it.
void RewriteKeepingItsTimes(const std::string& Path)
{
    struct stat Before, After;
    ASSERT_EQ(stat(Path.c_str(), &Before), 0);
    const auto Other = Pattern(static_cast<std::size_t>(Before.st_size), 7);
    const int File = open(Path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(File, Other.data(), Other.size(), 0), Before.st_size);
    close(File);
    const timespec Times[2] = {Before.st_atim, Before.st_mtim};
    // The change time moves with the file system's clock tick: put the times back again
    // until it has moved, so that the case does not hang on how coarse that tick is.
    do {
        ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
        ASSERT_EQ(stat(Path.c_str(), &After), 0);
    } while (SameTime(After.st_ctim, Before.st_ctim));
    ASSERT_TRUE(SameTime(After.st_mtim, Before.st_mtim));
    ASSERT_EQ(After.st_size, Before.st_size);
}

// A file that changes while it is sent, or holds more than its size said when it was
// opened, ends the transfer with the changed-file error, and the device never gets
// more than the record announced. Our own files of 100000 bytes change once their
// first block has gone out; files of the system are sent as they are.
struct TChangeCase {
    const char* Name;
    void (*Change)(const std::string& Path);
    const char* SystemFile = nullptr;
};

void PrintTo(const TChangeCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// The changes come from the sending thread, which a lease would make wait for itself:
// the holds are those of a file system with neither locks nor leases, where the size
// and times alone must show the change.
class ChangedFile : public FileTransfer, public ::testing::WithParamInterface<TChangeCase> {
protected:
    ChangedFile()
    {
        Holds.LockError = EBADF;
        Holds.LeaseError = EINVAL;
        Doctor.SetFileHolds(Holds);
    }
    TStandInHolds Holds;
};

TEST_P(ChangedFile, EndsWithAnErrorAndNeverOverrunsTheRecord)
{
    const std::string Path =
        GetParam().SystemFile ? GetParam().SystemFile : Folder.Write("rom.v64", Pattern(100000));
    Doctor.SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t Progress) {
        if (Action == gdaSending && Progress == 32) GetParam().Change(Path);
    });
    ExpectError<EFileChanged>([&] { Doctor.SendFile(Path); },
                              "File changed while it was being sent: " + Path);
    EXPECT_EQ(Doctor.TransferProgress().FilesSent, 0u);
    EXPECT_EQ(Received().BytesBeyondStream, 0u);
    EXPECT_LE(Received().Files.at(0).ReceivedBytes, Received().Files.at(0).AnnouncedLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFile,
    ::testing::Values(TChangeCase{"Truncated",
                                  [](const std::string& Path) {
                                      ASSERT_EQ(truncate(Path.c_str(), 50000), 0);
                                  }},
                      TChangeCase{"Appended",
                                  [](const std::string& Path) {
                                      std::ofstream(Path, std::ios::binary | std::ios::app) << "more bytes";
                                  }},
                      TChangeCase{"Touched",
                                  [](const std::string& Path) {
                                      const timespec Times[2] = {{0, UTIME_OMIT}, {12345, 0}};
                                      ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
                                  }},
                      TChangeCase{"RewrittenWithItsTimesPutBack", RewriteKeepingItsTimes}),
    TCaseName());

// Where no lease can be had and the file's times do not move, a write through a dirty
// shared mapping after its block went out still fails the send: the file is read again
// at its end and compared with what went out.
TEST_F(ChangedFile, ThroughADirtySharedMappingEndsWithAnError)
{
    const std::string Path = Folder.Write("rom.v64", Pattern(100000));
    TDirtySharedMapping Mapping(Path);
    struct stat Before, After;
    ASSERT_EQ(stat(Path.c_str(), &Before), 0);
    Doctor.SetOnProgress([&](TGameDoctorAction Action, std::string, std::uint8_t, std::uint8_t Progress) {
        if (Action == gdaSending && Progress == 32) Mapping.WriteAgain();
    });
    ExpectError<EFileChanged>([&] { Doctor.SendFile(Path); },
                              "File changed while it was being sent: " + Path);
    ASSERT_EQ(stat(Path.c_str(), &After), 0);
    EXPECT_TRUE(SameTime(After.st_mtim, Before.st_mtim) && SameTime(After.st_ctim, Before.st_ctim));
    EXPECT_EQ(Doctor.TransferProgress().FilesSent, 0u);
    EXPECT_EQ(Received().Files.at(0).ReceivedBytes, 100000u);
}

// A sysfs file gives its size as a page, but holds a few bytes: it ends early without
// having changed.
TEST_F(FileTransfer, AFileShorterThanItsSizeIsReportedAsShort)
{
    const std::string Path = "/sys/devices/system/cpu/online";
    struct stat Status;
    if (stat(Path.c_str(), &Status) != 0) GTEST_SKIP() << Path << " is not here";
    std::ostringstream Content;
    Content << std::ifstream(Path).rdbuf();
    const auto Length = Content.str().size();
    ASSERT_LT(Length, static_cast<std::size_t>(Status.st_size));
    ExpectError<EFileShort>([&] { Doctor.SendFile(Path); },
                            "File shorter than its size says (" + std::to_string(Length) + " of " +
                                std::to_string(Status.st_size) + " bytes): " + Path);
    EXPECT_EQ(Received().Files.at(0).ReceivedBytes, Length);
}

// A file under /proc says its size is 0, yet holds bytes: the length its record must
// announce cannot be known, so it is refused before any byte of its record goes out.
TEST_F(FileTransfer, AFileWhoseSizeCannotBeKnownIsRefusedBeforeItsRecord)
{
    const auto Empty = Folder.Write("empty.v64", {});
    for (const std::string Path : {"/proc/version", "/proc/self/status"}) {
        SCOPED_TRACE(Path);
        ExpectError<EFileSizeUnknown>(
            [&] {
                Doctor.SendFileList({Empty, Path});
            },
            "File size cannot be known (it says 0 bytes, yet has bytes to read): " + Path);
        EXPECT_EQ(Device.Transfers().back().Files.size(), 1u);
        EXPECT_EQ(Device.Transfers().back().StreamBytes, 5u + 4 + 11);
    }
}

// Its size says 0, and the read that must show it empty fails instead (address 0 is
// never mapped): no record goes out either.
TEST_F(FileTransfer, AReadErrorBeforeTheRecordIsReportedAsSuch)
{
    ExpectError<Exception>([&] { Doctor.SendFile("/proc/self/mem"); },
                           "Cannot read file /proc/self/mem: Input/output error");
    EXPECT_THAT(Received().Files, ::testing::IsEmpty());
}

TEST_F(FileTransfer, TheFileSentIsLeftAsItWas)
{
    const auto Path = Folder.Write("rom.v64", Pattern(70000));
    struct stat Before;
    ASSERT_EQ(stat(Path.c_str(), &Before), 0);
    Doctor.SendFile(Path);
    struct stat After;
    ASSERT_EQ(stat(Path.c_str(), &After), 0);
    EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
    EXPECT_EQ(After.st_size, Before.st_size);
    EXPECT_EQ(Received().Files.at(0).Data, Pattern(70000));
}

// An N64 image goes to the device in its order, whatever order the file holds, across
// the read blocks; its record and the file stay as they were, and the check at its end
// still proves the file unchanged. Sent as it is on request, or where only the name
// says image, every byte goes as the file holds it.
struct TImageCase {
    const char* Name;
    const char* FileName;
    std::vector<std::uint8_t> File;
    bool AsIs;
    std::vector<std::uint8_t> Sent;
};

class ImageOrder : public FileTransfer, public ::testing::WithParamInterface<TImageCase> {};

TEST_P(ImageOrder, IsTheDevicesUnlessSentAsIs)
{
    const auto Path = Folder.Write(GetParam().FileName, GetParam().File);
    Doctor.SetImagesAsIs(GetParam().AsIs);
    Doctor.SendFileList({Path, Path});
    for (const TReceivedFile& File : Received().Files) {
        EXPECT_EQ(File.AnnouncedLength, GetParam().File.size());
        EXPECT_EQ(File.DeviceName, TGameDoctor::MakeDeviceName(GetParam().FileName));
        EXPECT_EQ(File.Data, GetParam().Sent);
    }
    EXPECT_EQ(Doctor.TransferProgress().FilesSent, 2u);
    EXPECT_EQ(Folder.Read(GetParam().FileName), GetParam().File);
}

constexpr std::size_t ImageSize = 3 * TGameDoctor::BlockSize + 1700;

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageOrder,
    ::testing::Values(
        TImageCase{"Z64", "rom.z64", Image(ImageSize, Z64Head), false,
                   Regrouped(Image(ImageSize, Z64Head), FromZ64)},
        TImageCase{"N64", "rom.n64", Image(ImageSize, N64Head), false,
                   Regrouped(Image(ImageSize, N64Head), FromN64)},
        TImageCase{"V64", "rom.v64", Image(ImageSize, V64Head), false, Image(ImageSize, V64Head)},
        TImageCase{"Z64AsIs", "rom.z64", Image(ImageSize, Z64Head), true, Image(ImageSize, Z64Head)},
        TImageCase{"N64AsIs", "rom.n64", Image(ImageSize, N64Head), true, Image(ImageSize, N64Head)},
        TImageCase{"Z64NameOnly", "rom.z64", Pattern(ImageSize), false, Pattern(ImageSize)},
        TImageCase{"HeaderCutShort", "rom.z64", {0x80, 0x37, 0x12}, false, {0x80, 0x37, 0x12}},
        TImageCase{"OneGroup", "rom.z64", Image(4, Z64Head), false, Image(4, V64Head)}),
    TCaseName());

// An image to convert that does not end on a whole group is refused before its record,
// naming the file and the way to send it unchanged; sent as it is, it goes.
TEST_F(FileTransfer, AnImageToConvertWithAPartGroupIsRefusedBeforeItsRecord)
{
    for (const auto& [Name, Order, Head] :
         {std::tuple{"odd.z64", ".z64", Z64Head}, {"odd.n64", ".n64", N64Head}}) {
        SCOPED_TRACE(Name);
        const auto Path = Folder.Write(Name, Image(1026, Head));
        ExpectError<EImageLength>(
            [&] { Doctor.SendFile(Path); },
            std::string("N64 image in ") + Order +
                " order whose length (1026 bytes) is not a multiple of 4, so it cannot be "
                "sent in .v64 order: " +
                Path + "; zorvek-send --as-is sends it unchanged");
        EXPECT_EQ(Device.Transfers().back().StreamBytes, 5u);
        Doctor.SetImagesAsIs(true);
        Doctor.SendFile(Path);
        EXPECT_EQ(Device.Transfers().back().Files.at(0).Data, Image(1026, Head));
        Doctor.SetImagesAsIs(false);
    }
}

struct TNameCase {
    const char* Name;
    const char* Path;
    const char* DeviceName;
};

class DeviceName : public ::testing::TestWithParam<TNameCase> {};

TEST_P(DeviceName, IsUpperCaseEightDotThreeInElevenCharacters)
{
    EXPECT_EQ(TGameDoctor::MakeDeviceName(GetParam().Path), GetParam().DeviceName);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceName,
                         ::testing::Values(TNameCase{"WindowsPath", "C:\\ROMS\\mario.v64", "MARIO   V64"},
                                           TNameCase{"NoExtension", "game", "GAME       "},
                                           TNameCase{"LongName", "LONGFILENAME.V64", "LONGFILENAM"},
                                           TNameCase{"NineCharacterBase", "ABCDEFGHI.v64", "ABCDEFGHIV6"},
                                           TNameCase{"TwoDots", "A.B.V64", "A       B.V"},
                                           TNameCase{"DriveWithoutFolder", "D:mario.z64x", "MARIO   Z64"},
                                           TNameCase{"ExtensionAlone", ".v64", "        V64"},
                                           TNameCase{"DotInAFolder", "C:\\V64.DIR\\rom", "ROM        "},
                                           TNameCase{"BothSeparators", "dir\\sub/file.v64", "FILE    V64"},
                                           TNameCase{"LinuxPath", "/home/u/mario.v64", "MARIO   V64"},
                                           TNameCase{"Empty", "", "           "},
                                           TNameCase{"Folder", "/home/u/", "           "},
                                           TNameCase{"BeyondAscii", "\xE9t\xE9.v64", "\xE9T\xE9     V64"}),
                         TCaseName());

TEST(DeviceRecord, CutsAndWidensTheNameToEleven)
{
    TCheckedDevice Device;
    TGameDoctor Doctor(nullptr, Device);
    Doctor.SyncDevice();
    Device.StartRecording();
    Doctor.SendFileRecord(7, "AB");
    Doctor.SendFileRecord(8, "ABCDEFGHIJKLMN");
    std::vector<std::uint8_t> Expected = Record(7, "AB         ");
    Append(Expected, Record(8, "ABCDEFGHIJK"));
    EXPECT_THAT(Writes(Device.Accesses(), Data), ElementsAreArray(Expected));
}

}  // namespace
}  // namespace zorvek::testing
