#include <gtest/gtest.h>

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
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DeviceSimulator, OtherAddressesFloatAndIgnoreWrites)
{
    TDeviceSimulator Device(0x278);
    Device.WriteByte(0x378, 0x55);
    EXPECT_EQ(Device.ReadByte(0x279), 0xFF);
    EXPECT_EQ(Device.ReadByte(0x37A), 0xFF);
    EXPECT_EQ(Device.DataRegister(), 0x00);
    EXPECT_EQ(Device.ReadByte(0x27A), 0xC4);
}

TEST(DeviceSimulator, SyncNeedsAaThen55)
{
    TDeviceSimulator Device;
    Device.WriteByte(Data, 0x55);  // 0x55 first is not a sync
    Device.WriteByte(Control, 0x00);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0);
    Device.WriteByte(Control, 0x04);
    EXPECT_TRUE(Device.Transfers().empty());
}

TEST(DeviceSimulator, AnswersShowOnTheKthReadAfterTheChange)
{
    TDeviceSimulator Device;
    Device.AnswerAfterReads(3);
    Device.WriteByte(Data, 0xAA);
    Device.WriteByte(Control, 0x00);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0);
    EXPECT_EQ(Device.ReadByte(Control) & 0x08, 0x08);
}

// A synced device and a link to drive it byte by byte.
class DeviceStream : public ::testing::Test {
protected:
    DeviceStream() { Doctor.SyncDevice(); }
    const TReceivedTransfer& Received() const { return Device.Transfers().back(); }

    TDeviceSimulator Device;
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

TEST_F(DeviceStream, AStrobeChangeBeforeTheAnswerIsFlagged)
{
    Device.AnswerAfterReads(2);
    Device.WriteByte(Control, 0x05);
    Device.WriteByte(Control, 0x04);  // the answer to 0x05 has not shown yet
    EXPECT_EQ(Device.StrobeBeforeAnswer(), 1u);
}

TEST_F(DeviceStream, TheNextSyncIsNotTakenForOneMoreByte)
{
    // An odd number of bytes leaves the strobe high; the next sync drops it with 0x00
    // on the data lines before its first pulse.
    const TScratchFolder Folder;
    const auto Path = Folder.Write("odd.v64", Pattern(2));
    Doctor.SendFile(Path);
    Doctor.SendFile(Path);
    ASSERT_EQ(Device.Transfers().size(), 3u);
    for (const auto& Transfer : Device.Transfers()) EXPECT_EQ(Transfer.BytesBeyondStream, 0u);
    EXPECT_TRUE(Device.Transfers()[1].Complete());
    EXPECT_TRUE(Device.Transfers()[2].Complete());
    EXPECT_EQ(Device.StrobeBeforeAnswer(), 0u);
}

TEST_F(DeviceStream, AnExtraZeroByteStaysCountedUnlessASyncFollowsAtOnce)
{
    // No files announced, then three bytes beyond; the last drops the strobe with 0x00.
    Doctor.SendBuffer(std::vector<std::uint8_t>{'G', 'D', '6', 'R', 0x00, 0x00, 0x00, 0x00});
    Device.WriteByte(Data, 0x12);
    Device.WriteByte(Control, 0x00);  // an initialise pulse that is no sync
    Device.WriteByte(Control, 0x04);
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
