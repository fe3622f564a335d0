/*
 * Checks how TGameDoctor drives a parallel port, down to the order of single register reads and
 * writes. The polling waits run against a port that plays a script; the other exchanges run
 * against TCheckedDevice, which answers control writes and, from StartRecording on, logs the
 * accesses for comparison with an expected list. Sending builds on a finished sync, so the tests
 * whose bytes reach the device call SyncDevice first, directly or through the StrobeHandshake
 * fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace zorvek::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A port whose reads return a fixed script, then its last value for ever.
class TScriptedPort : public TPortAccess {
public:
    explicit TScriptedPort(std::vector<std::uint8_t> Script) : FScript(std::move(Script)) {}
    std::uint8_t ReadByte(std::uint16_t) override
    {
        // Reads goes on counting past the end while the index stops at the last value: three
        // values are read as 0, 1, 2, 2, 2. The script needs at least one value, because size() -
        // 1 wraps around for an empty one.
        const auto Index = std::min(Reads++, FScript.size() - 1);
        return FScript[Index];
    }
    void WriteByte(std::uint16_t, std::uint8_t) override { ++WritesMade; }
    std::size_t Reads = 0;
    std::size_t WritesMade = 0;

private:
    std::vector<std::uint8_t> FScript;
};

TEST(PortProperty, SelectsTheBaseAddressAndNeverTouchesThePort)
{
    TCheckedDevice Device;
    Device.StartRecording();
    TGameDoctor Doctor(nullptr, Device);
    EXPECT_EQ(Doctor.Port(), ppLPT1);
    EXPECT_EQ(Doctor.PortBase(), 0x378);
    Doctor.SetPort(ppLPT2);
    EXPECT_EQ(Doctor.PortBase(), 0x278);
    Doctor.SetPort(ppLPT1);
    EXPECT_EQ(Doctor.PortBase(), 0x378);
    // Back to LPT2 first, so that the base kept for the unknown value is 0x278 and cannot be
    // mistaken for the 0x378 a new object starts with.
    Doctor.SetPort(ppLPT2);
    Doctor.SetPort(static_cast<TParallelPort>(7));  // stored, base kept
    EXPECT_EQ(Doctor.Port(), static_cast<TParallelPort>(7));
    EXPECT_EQ(Doctor.PortBase(), 0x278);
    EXPECT_TRUE(Device.Accesses().empty());
}

TEST(Component, IsNamedAndDestroyedWithItsOwner)
{
    TCheckedDevice Device;
    auto* Owner = new TComponent(nullptr);
    auto* Doctor = new TGameDoctor(Owner, Device);
    Doctor->SetName("GameDoctor1");
    EXPECT_EQ(Doctor->Owner(), Owner);
    EXPECT_EQ(Doctor->Name(), "GameDoctor1");
    delete Owner;  // frees Doctor too: leak checkers would see it otherwise
}

struct TWaitCase {
    const char* Name;
    bool WaitForSet;
    std::vector<std::uint8_t> Reads;
    std::int32_t Limit;
    bool Returns;
    std::size_t ReadsMade;
};

class PollingWait : public ::testing::TestWithParam<TWaitCase> {};

TEST_P(PollingWait, ReadsUntilTheConditionOrTheLimit)
{
    const TWaitCase& Case = GetParam();
    TScriptedPort Port(Case.Reads);
    TGameDoctor Doctor(nullptr, Port);
    auto Wait = [&] {
        if (Case.WaitForSet)
            Doctor.WaitUntilSet(0x37A, 0x08, Case.Limit);
        else
            Doctor.WaitUntilClear(0x37A, 0x08, Case.Limit);
    };
    if (Case.Returns)
        EXPECT_NO_THROW(Wait());
    else
        EXPECT_THROW(Wait(), EPortTimeout);
    EXPECT_EQ(Port.Reads, Case.ReadsMade);
    EXPECT_EQ(Port.WritesMade, 0u);
}

// The mask 0x08 leaves only bit 3 to decide. ClearIgnoresOtherBits reads 0x08, then 0xF7, and 0xF7
// & 0x08 is 0, so it ends at the second of three allowed reads. The negative limit throws before
// any read, though the first value would have met the condition.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollingWait,
    ::testing::Values(TWaitCase{"LimitOneMet", true, {0x08}, 1, true, 1},
                      TWaitCase{"LimitOneUnmet", true, {0x00}, 1, false, 1},
                      TWaitCase{"NegativeLimitNeverReads", true, {0x08}, -1, false, 0},
                      TWaitCase{"AnyBitOfTheMaskSets", true, {0x00, 0x00, 0xF8}, 5, true, 3},
                      TWaitCase{"RunsOutAfterTheLimit", true, {0x00}, 5, false, 5},
                      TWaitCase{"ClearIgnoresOtherBits", false, {0x08, 0xF7}, 3, true, 2},
                      TWaitCase{"ClearRunsOut", false, {0xFF}, 4, false, 4}),
    TCaseName());

// The unbounded wait has no end to reach when the condition never holds; it is
// checked separately with a condition that holds after many reads.
TEST(PollingWaitUnbounded, ZeroLimitKeepsReadingUntilTheConditionHolds)
{
    std::vector<std::uint8_t> Script(5000, 0x00);
    Script.push_back(0x08);
    TScriptedPort Port(Script);
    TGameDoctor Doctor(nullptr, Port);
    Doctor.WaitUntilSet(0x37A, 0x08, 0);
    EXPECT_EQ(Port.Reads, 5001u);
}

TEST(SyncDevice, PulsesAaThen55AndWaitsOnBit3AfterEachControlWrite)
{
    TCheckedDevice Device;
    Device.StartRecording();
    TGameDoctor Doctor(nullptr, Device);
    Doctor.SyncDevice();
    // Bit 3 reads back as the opposite of bit 2 last written: 0x04 gives 0xC4 with bit 3 clear,
    // 0x00 gives 0xC8 with bit 3 set. Each data byte is written before control drops to 0x00, so
    // it is already in place when its pulse starts.
    const std::vector<TPortAccessRecord> Expected{
        {Data, 0x00, true},    {Control, 0x04, true},  {Control, 0xC4, false}, {Data, 0xAA, true},
        {Control, 0x00, true}, {Control, 0xC8, false}, {Control, 0x04, true},  {Control, 0xC4, false},
        {Data, 0x55, true},    {Control, 0x00, true},  {Control, 0xC8, false}, {Control, 0x04, true},
        {Control, 0xC4, false}};
    EXPECT_EQ(Device.Accesses(), Expected);
}

// A sync cut short after its first answer (the sender was stopped) leaves the
// initialise line low and bit 3 set: the next sync must wait for bit 3 to drop first.
TEST(SyncDevice, AfterOneCutShortWaitsForTheDeviceToSettle)
{
    TCheckedDevice Device;
    // These two writes open the first pulse by hand; the assertion below makes sure the device
    // stands at its answer before the new sync begins.
    Device.WriteByte(Data, 0xAA);
    Device.WriteByte(Control, 0x00);
    ASSERT_EQ(Device.ReadByte(Control) & 0x08, 0x08);
    TGameDoctor Doctor(nullptr, Device);
    Doctor.SyncDevice();
    Doctor.SendText("GD6R\x01");
    ASSERT_EQ(Device.Transfers().size(), 1u);
    EXPECT_EQ(Device.Transfers().back().AnnouncedFiles, 1);
}

TEST(SyncDevice, SilentDeviceTimesOutAtTheFirstPulseLeavingItsValues)
{
    TCheckedDevice Device;
    Device.NeverAnswer();
    Device.StartRecording();
    TGameDoctor Doctor(nullptr, Device);
    EXPECT_THROW(Doctor.SyncDevice(), EPortTimeout);
    std::vector<TPortAccessRecord> Writes;
    std::size_t Reads = 0;
    for (const auto& Access : Device.Accesses()) {
        if (Access.IsWrite)
            Writes.push_back(Access);
        else
            ++Reads;
    }
    EXPECT_EQ(Writes,
              (std::vector<TPortAccessRecord>{
                  {Data, 0x00, true}, {Control, 0x04, true}, {Data, 0xAA, true}, {Control, 0x00, true}}));
    // The opening wait for bit 3 to be clear is met by its first read; the wait for the answer to
    // 0xAA then uses up the whole SyncPollLimit before it throws.
    EXPECT_EQ(Reads, 1u + TGameDoctor::SyncPollLimit);
    // Nothing is reset on the way out: these are the register values from which the cut-short test
    // above starts its next sync.
    EXPECT_EQ(Device.DataRegister(), 0xAA);
    EXPECT_EQ(Device.ControlWritten(), 0x00);
}

TEST(SyncDevice, ReportsTheTimeoutInTheUsersWords)
{
    TCheckedDevice Device;
    Device.NeverAnswer();
    TGameDoctor Doctor(nullptr, Device);
    ExpectError<Exception>([&] { Doctor.SyncDevice(); }, "Error waiting for port response");
}

// A synced device whose accesses are recorded from here on.
class StrobeHandshake : public ::testing::Test {
protected:
    StrobeHandshake()
    {
        Doctor.SyncDevice();
        Device.StartRecording();
    }
    TCheckedDevice Device;
    TGameDoctor Doctor{nullptr, Device};
};

TEST_F(StrobeHandshake, EachByteWaitsForTheAnswerThenWritesDataThenFlipsTheStrobe)
{
    const std::vector<std::uint8_t> Bytes{0x12, 0x34};
    Doctor.SendBuffer(Bytes);
    // Bit 0 of control is the strobe, and the device answers by making bit 1 follow it. The phase
    // read finds bit 1 clear, so the first byte goes out with 0x05; the second waits until 0xC7
    // shows bit 1 set, then goes out with 0x04. No read follows the last byte: its answer is left
    // for the next call to wait for.
    const std::vector<TPortAccessRecord> Expected{
        {Control, 0xC4, false},                                              // phase read
        {Control, 0xC4, false}, {Data, 0x12, true}, {Control, 0x05, true},   // bit 1 clear
        {Control, 0xC7, false}, {Data, 0x34, true}, {Control, 0x04, true}};  // bit 1 set
    EXPECT_EQ(Device.Accesses(), Expected);
}

TEST_F(StrobeHandshake, PhaseCarriesOnAcrossCalls)
{
    const auto Bytes = Pattern(5);
    Doctor.SendBuffer(std::span(Bytes).first(3));
    Doctor.SendBuffer(std::span(Bytes).subspan(3));
    const auto SplitWrites = Writes(Device.Accesses(), Control);

    TCheckedDevice OtherDevice;
    TGameDoctor Other(nullptr, OtherDevice);
    Other.SyncDevice();
    OtherDevice.StartRecording();
    Other.SendBuffer(Bytes);

    // The second call starts at the fourth byte and has to write 0x04; starting over at 0x05 would
    // leave the strobe unchanged. Only the writes are compared, as the split sending reads the
    // phase once more.
    EXPECT_THAT(SplitWrites, ElementsAre(0x05, 0x04, 0x05, 0x04, 0x05));
    EXPECT_EQ(SplitWrites, Writes(OtherDevice.Accesses(), Control));
    EXPECT_EQ(Writes(Device.Accesses(), Data), Bytes);
}

TEST_F(StrobeHandshake, NothingToSendStillReadsThePhaseOnce)
{
    // The phase is read before the first byte is looked for, so each of these empty calls makes
    // one read and no write.
    Doctor.SendBuffer({});
    Doctor.SendText("");
    const std::vector<TPortAccessRecord> Expected{{Control, 0xC4, false}, {Control, 0xC4, false}};
    EXPECT_EQ(Device.Accesses(), Expected);
}

TEST_F(StrobeHandshake, ADeviceThatStopsAnsweringEndsTheCallWithATimeout)
{
    Device.StopAnsweringAfter(2);
    // The fourth byte is what brings the timeout out: a missing answer is noticed only by the wait
    // before the next byte, so three bytes would have returned normally.
    const auto Bytes = Pattern(4);
    EXPECT_THROW(Doctor.SendBuffer(Bytes), EPortTimeout);
    // Bytes 1 and 2 were answered; byte 3 went out unanswered, so byte 4 never did.
    EXPECT_EQ(Writes(Device.Accesses(), Data), std::vector<std::uint8_t>(Bytes.begin(), Bytes.begin() + 3));
}

TEST(StrobeHandshakeSlowDevice, WaitsForAnswersThatTakeSeveralReads)
{
    TCheckedDevice Device;
    Device.AnswerAfterReads(4);
    TGameDoctor Doctor(nullptr, Device);
    Doctor.SyncDevice();
    Doctor.SendText("GD6R\x01");
    // The record announces 3 bytes, the size of the buffer sent next, and the name is filled up
    // with spaces to 11 characters.
    Doctor.SendFileRecord(3, "ABC        ");
    Doctor.SendBuffer(Pattern(3));
    ASSERT_EQ(Device.Transfers().size(), 1u);
    const auto& Transfer = Device.Transfers().back();
    EXPECT_TRUE(Transfer.Complete());
    EXPECT_EQ(Transfer.Files.at(0).Data, Pattern(3));
}

struct TLengthCase {
    const char* Name;
    std::int32_t Value;
    std::vector<std::uint8_t> Bytes;
};

class SendLength : public ::testing::TestWithParam<TLengthCase> {};

TEST_P(SendLength, SendsFourBytesLeastSignificantFirst)
{
    TCheckedDevice Device;
    TGameDoctor Doctor(nullptr, Device);
    Doctor.SyncDevice();
    Device.StartRecording();
    Doctor.SendLength(GetParam().Value);
    EXPECT_THAT(Writes(Device.Accesses(), Data), ElementsAreArray(GetParam().Bytes));
}

// 65536 is 0x00010000, so its single 1 comes third. The four different bytes of 0x12345678 show up
// any swap, which zero could not.
INSTANTIATE_TEST_SUITE_P(Cases, SendLength,
                         ::testing::Values(TLengthCase{"SixtyFourKiB", 65536, {0x00, 0x00, 0x01, 0x00}},
                                           TLengthCase{"Zero", 0, {0x00, 0x00, 0x00, 0x00}},
                                           TLengthCase{"Largest", 0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
                                           TLengthCase{
                                               "EachByteApart", 0x12345678, {0x78, 0x56, 0x34, 0x12}}),
                         TCaseName());

TEST(SendText, RefusesWhatTheStreamCannotCarryWithoutTouchingThePort)
{
    TCheckedDevice Device;
    Device.StartRecording();
    TGameDoctor Doctor(nullptr, Device);
    EXPECT_THROW(Doctor.SendText(std::string(256, 'A')), Exception);
    // The explicit length of 5 keeps the zero byte and what follows it; built from the literal
    // alone, the string would end after AB and be accepted.
    EXPECT_THROW(Doctor.SendText(std::string("AB\0CD", 5)), Exception);
    EXPECT_TRUE(Device.Accesses().empty());
}

}  // namespace
}  // namespace zorvek::testing
