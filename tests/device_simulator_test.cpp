#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace zorvek::testing {
namespace {

struct TControlCase {
    const char* Name;
    std::uint8_t Written;
    bool Synced;  // the device answered a sync, so it drives bit 1 to the strobe
    std::uint8_t Read;
};

class ControlRegister : public ::testing::TestWithParam<TControlCase> {};

TEST_P(ControlRegister, ReadsHostBitsAsWrittenDeviceBitsAsDrivenAndTopBitsAsOne)
{
    TDeviceSimulator Device;
    if (GetParam().Synced) TGameDoctor(nullptr, Device).SyncDevice();
    Device.WriteByte(Control, GetParam().Written);
    EXPECT_EQ(Device.ReadByte(Control), GetParam().Read);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlRegister,
                         ::testing::Values(TControlCase{"Rest", 0x04, false, 0xC4},
                                           TControlCase{"DeviceBitsWrittenAreNotEchoed", 0x0E, false, 0xC4},
                                           TControlCase{"Bits4And5AsWritten", 0x34, false, 0xF4},
                                           TControlCase{"StrobeAnsweredOnBit1", 0x05, true, 0xC7},
                                           TControlCase{"InitLowWithoutSyncByte", 0x00, false, 0xC0}),
                         TCaseName());

TEST(DeviceSimulator, OtherAddressesFloatAndIgnoreWrites)
{
    TDeviceSimulator Device(0x278);
    Device.WriteByte(0x378, 0x55);
    EXPECT_EQ(Device.ReadByte(0x279), 0xFF);
    EXPECT_EQ(Device.ReadByte(0x37A), 0xFF);
    EXPECT_EQ(Device.DataRegister(), 0x00);
    EXPECT_EQ(Device.ReadByte(0x27A), 0xC4);
    EXPECT_EQ(Device.Violation(TViolationKind::StrayAccess).Count, 1u);  // 0x279 alone is its port's
}

TEST(DeviceSimulator, SyncNeedsAaThen55)
{
    TCheckedDevice Device;
    Device.WriteByte(Data, 0x55);  // 0x55 first is not a sync
    Device.WriteByte(Control, 0x00);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0);
    Device.WriteByte(Control, 0x04);
    EXPECT_TRUE(Device.Transfers().empty());
}

TEST(DeviceSimulator, AnswersShowOnTheKthReadAfterTheChange)
{
    TCheckedDevice Device;
    Device.AnswerAfterReads(3);
    Device.WriteByte(Data, 0xAA);
    Device.WriteByte(Control, 0x00);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0x08);
}

TEST(DeviceSimulator, TakesTheDataLinesWhenItAnswersNotAtTheStrobeChange)
{
    TDeviceSimulator Device;
    Device.AnswerAfterReads(2);
    TGameDoctor(nullptr, Device).SyncDevice();
    Device.WriteByte(Data, 'G');
    Device.WriteByte(Control, 0x05);
    Device.ReadByte(Control);
    Device.WriteByte(Data, 'X');  // before the answer, so the device reads this
    EXPECT_EQ(Device.ReadByte(Control) & 0x02, 0x02);
    EXPECT_TRUE(Device.Transfers().back().BadMagic);
    EXPECT_EQ(Device.Violation(TViolationKind::DataBeforeAnswer).Count, 1u);
}

// Senders that each break one rule, driven straight through the port interface after a
// proper sync. Each is flagged with its kind alone, at its first offending access.
struct TWrongSenderCase {
    const char* Name;
    std::vector<TPortAccessRecord> Accesses;  // the values of reads are not used
    TViolationKind Kind;
    std::size_t Offending;  // position in Accesses
};

constexpr TPortAccessRecord Write(std::uint16_t Address, std::uint8_t Value)
{
    return {Address, Value, true};
}
constexpr TPortAccessRecord Read(std::uint16_t Address)
{
    return {Address, 0, false};
}
constexpr std::uint16_t Status = Data + 1;

class WrongSender : public ::testing::TestWithParam<TWrongSenderCase> {};

TEST_P(WrongSender, IsFlaggedAtItsFirstOffence)
{
    TDeviceSimulator Device;
    Device.StartRecording();
    TGameDoctor(nullptr, Device).SyncDevice();
    const std::size_t Offending = Device.Accesses().size() + GetParam().Offending;
    TPortAccess& Port = Device;
    for (const TPortAccessRecord& Access : GetParam().Accesses) {
        if (Access.IsWrite)
            Port.WriteByte(Access.Address, Access.Value);
        else
            Port.ReadByte(Access.Address);
    }
    for (std::size_t Kind = 0; Kind < ViolationKindCount; ++Kind) {
        SCOPED_TRACE(Kind);
        const TViolation& Found = Device.Violation(static_cast<TViolationKind>(Kind));
        if (static_cast<TViolationKind>(Kind) != GetParam().Kind) {
            EXPECT_EQ(Found.Count, 0u);
            continue;
        }
        EXPECT_EQ(Found.Count, 1u);
        EXPECT_EQ(Found.FirstIndex, Offending);
        EXPECT_EQ(Found.FirstAccess, Device.Accesses().at(Offending));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongSender,
    ::testing::Values(
        TWrongSenderCase{"ControlWithBit1Driven",
                         {Read(Control), Write(Data, 'G'), Write(Control, 0x07)},
                         TViolationKind::ControlValue,
                         2},
        TWrongSenderCase{"StatusRead", {Read(Control), Read(Status)}, TViolationKind::StrayAccess, 1},
        TWrongSenderCase{
            "DataWrittenBeforeTheAnswer",
            {Read(Control), Write(Data, 'G'), Write(Control, 0x05), Write(Data, 'D'), Read(Control)},
            TViolationKind::DataBeforeAnswer,
            3},
        TWrongSenderCase{"StrobeFlippedBeforeTheAnswer",
                         {Read(Control), Write(Data, 'G'), Write(Control, 0x05), Write(Control, 0x04)},
                         TViolationKind::StrobeBeforeAnswer,
                         3},
        TWrongSenderCase{"SyncPulseEndedBeforeTheAnswer",
                         {Write(Data, 0x00), Write(Control, 0x04), Read(Control), Write(Data, 0xAA),
                          Write(Control, 0x00), Write(Control, 0x04)},
                         TViolationKind::SyncStepBeforeAnswer,
                         5}),
    TCaseName());

// An odd-length stream leaves the strobe high; the next sync drops it with 0x00 on the
// data lines before its first pulse. That fall is no byte, whether the device has taken
// it before the pulse or not, and the last byte before it still arrives whole.
TEST(DeviceSimulator, TheNextSyncIsNotTakenForOneMoreByte)
{
    const TScratchFolder Folder;
    const auto Path = Folder.Write("odd.v64", Pattern(3));  // 5 + 15 + 3 bytes
    for (const std::uint32_t Delay : {1u, 3u}) {
        SCOPED_TRACE(Delay);
        TCheckedDevice Device;
        Device.AnswerAfterReads(Delay);
        TGameDoctor Doctor(nullptr, Device);
        Doctor.SendFile(Path);
        Doctor.SendFile(Path);
        ASSERT_EQ(Device.Transfers().size(), 2u);
        for (const auto& Transfer : Device.Transfers()) {
            EXPECT_TRUE(Transfer.Complete());
            EXPECT_EQ(Transfer.BytesBeyondStream, 0u);
            EXPECT_EQ(Transfer.Files.at(0).Data, Pattern(3));
        }
    }
}

// A synced device and a link to drive it byte by byte.
class DeviceStream : public ::testing::Test {
protected:
    DeviceStream() { Doctor.SyncDevice(); }
    const TReceivedTransfer& Received() { return Device.Transfers().back(); }

    TCheckedDevice Device;
    TGameDoctor Doctor{nullptr, Device};
};

TEST_F(DeviceStream, FlagsABadMagic)
{
    Doctor.SendText("GD6X\x01");
    EXPECT_TRUE(Received().BadMagic);
    EXPECT_FALSE(Received().Complete());
}

TEST_F(DeviceStream, CountsBytesBeyondTheAnnouncedStream)
{
    Doctor.SendText("GD6R\x01");
    Doctor.SendFileRecord(2, "AB");
    Doctor.SendBuffer(Pattern(3));
    EXPECT_TRUE(Received().Complete());
    EXPECT_EQ(Received().Files.at(0).Data, Pattern(2));
    EXPECT_EQ(Received().BytesBeyondStream, 1u);
}

TEST_F(DeviceStream, AnExtraZeroByteStaysCountedUnlessASyncFollowsAtOnce)
{
    // No files announced, then three bytes beyond; the last drops the strobe with 0x00.
    Doctor.SendBuffer(std::vector<std::uint8_t>{'G', 'D', '6', 'R', 0x00, 0x00, 0x00, 0x00});
    Device.ReadByte(Control);  // the last byte answered
    Device.WriteByte(Data, 0x12);
    Device.WriteByte(Control, 0x00);  // an initialise pulse that is no sync
    Device.ReadByte(Control);
    Device.WriteByte(Control, 0x04);
    Device.ReadByte(Control);
    Doctor.SyncDevice();
    EXPECT_EQ(Device.Transfers().at(0).BytesBeyondStream, 3u);
}

TEST_F(DeviceStream, StopsAnsweringAfterNStreamBytes)
{
    Device.StopAnsweringAfter(3);
    EXPECT_THROW(Doctor.SendText("GD6R\x01"), EPortTimeout);
    EXPECT_EQ(Received().StreamBytes, 3u);
}

}  // namespace
}  // namespace zorvek::testing
