// The port's ECR mode around a transfer, against the simulator with an ECR: no real port
// is touched here.
#include "port/port_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

// LPT1's base plus 0x402, the legacy offset: 0x378 + 0x402 = 0x77A.
constexpr std::uint16_t LegacyEcr = 0x77A;

// ECR values with an empty FIFO, in each mode.
constexpr std::uint8_t SppEcr = 0x15;
// The top three bits select the mode and the low five are 0x15 throughout: 0x35 >> 5 is 1, 0x55
// gives 2, 0x75 gives 3 and 0x95 gives 4.
constexpr std::uint8_t Ps2Ecr = 0x35;
constexpr std::uint8_t FifoEcr = 0x55;
constexpr std::uint8_t EcpEcr = 0x75;
constexpr std::uint8_t EppEcr = 0x95;

// An ECR is written only where the kernel lists one, or, on a legacy base it does not
// list, where /proc/ioports shows that nothing else holds base + 0x402: a wrong guess
// would write another port's control register.
TEST(EcrAddress, IsOnlyWhereTheKernelPutsItOrNothingElseHoldsTheLegacyPlace)
{
    // The third value is the high base, and the ECR lies 2 above it: 0x778 + 2 = 0x77A. At678 has
    // none; its own registers cover 0x67A, where LPT2's ECR would be.
    const TKnownPort Lpt1{"parport0", 0x378, 0x778};
    const TKnownPort At678{"parport1", 0x678};
    struct TCase {
        const char* Name;
        std::uint16_t Base;
        std::vector<TKnownPort> Known;
        std::vector<TIoOwner> Owners;
        std::optional<std::uint16_t> Expected;
    };
    // An unlisted legacy base is tried at base + 0x402, so 0x278 gives 0x67A, refused when a
    // listed port or an owner's range such as 0x678 to 0x67F covers it. An empty owner list, or
    // one with no usable addresses, proves nothing free, so that case expects no address, while a
    // single unrelated entry such as dma1 is enough to accept 0x7BE.
    const std::vector<TCase> Cases = {
        {"LPT1 the kernel lists with its high base", 0x378, {Lpt1}, {}, 0x77A},
        {"LPT1 the kernel lists without one (ACPI)", 0x378, {{"parport0", 0x378}}, {}, std::nullopt},
        {"LPT2 listed beside a port at 0x678", 0x278, {{"parport0", 0x278}, At678}, {}, std::nullopt},
        {"LPT2 not listed, a listed port at 0x678", 0x278, {At678}, {}, std::nullopt},
        {"LPT2 not listed, 0x678 held by a device",
         0x278,
         {},
         {{0x0678, 0x067F, "0000:03:00.0"}},
         std::nullopt},
        {"LPT2, not listed, nothing at 0x67A", 0x278, {Lpt1}, {{0x0778, 0x077A, "parport0"}}, 0x67A},
        {"0x3BC, not listed", 0x3BC, {}, {{0x0000, 0x001F, "dma1"}}, 0x7BE},
        {"LPT1 not listed, /proc/ioports hiding its addresses", 0x378, {}, {}, std::nullopt},
        {"a high base inside another port's ranges", 0x378, {Lpt1, {"parport1", 0x778}}, {}, std::nullopt},
        {"a card whose ECR range lies below its base",
         0x3010,
         {{"parport1", 0x3010, 0x3000}},
         {{0x3000, 0x3002, "parport1"}, {0x3010, 0x3017, "parport1"}},
         0x3002},
        {"a card the kernel lists without a high base", 0xD010, {{"parport1", 0xD010}}, {}, std::nullopt},
        {"a card the kernel does not list", 0xD010, {}, {}, std::nullopt},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(EcrAddress(Case.Base, Case.Known, Case.Owners), Case.Expected);
    }
}

class PortMode : public ::testing::Test {
protected:
    // Sends one small file as the programs do: the mode switched around the transfer.
    void Send(std::optional<std::uint16_t> Ecr)
    {
        // Lives until the end of Send, so its destructor restores the mode on a normal return and
        // also while an exception from SendFile unwinds.
        const TPortModeSwitch Mode(Device, Ecr);
        Doctor.SendFile(Folder.Write("game.v64", Pattern(100)));
    }

    TScratchFolder Folder;
    TCheckedDevice Device;
    TGameDoctor Doctor{nullptr, Device};
};

TEST_F(PortMode, ThePortsOwnModesKeepTheDeviceFromSeeingTheLink)
{
    // The control for the tests below: with no switch in place, the simulated ECP mode makes the
    // transfer time out, so a transfer that succeeds elsewhere shows that the switch worked.
    Device.AddEcr(LegacyEcr, EcpEcr);
    EXPECT_THROW(Doctor.SendFile(Folder.Write("game.v64", Pattern(100))), EPortTimeout);
    EXPECT_THAT(Device.Transfers(), ::testing::IsEmpty());
}

TEST_F(PortMode, SwitchesModesThatHideTheLinesAndPutsBackWhatItFound)
{
    for (const std::uint8_t Found : {FifoEcr, EcpEcr, EppEcr}) {
        SCOPED_TRACE(static_cast<int>(Found));
        TCheckedDevice Port;
        TGameDoctor Sender{nullptr, Port};
        Port.AddEcr(LegacyEcr, Found);
        // Recording starts after AddEcr, so the log holds only what the switch and the transfer
        // do.
        Port.StartRecording();
        {
            const TPortModeSwitch Mode(Port, LegacyEcr);
            EXPECT_EQ(Mode.Found(), Found);
            // The value read back has bit 0, the FIFO-empty status, set on top of what was
            // written.
            EXPECT_EQ(Port.Ecr(), ecr::Ps2Value | 0x01);
            Sender.SendFile(Folder.Write("game.v64", Pattern(100)));
        }
        EXPECT_EQ(Port.Ecr(), Found);
        // Exactly two writes, in this order: one on entering the block, one on leaving it. A
        // repeated or extra write fails here too.
        EXPECT_THAT(Writes(Port.Accesses(), LegacyEcr), ::testing::ElementsAre(ecr::Ps2Value, Found));
        ASSERT_EQ(Port.Transfers().size(), 1u);
        EXPECT_TRUE(Port.Transfers()[0].Complete());
    }
}

TEST_F(PortMode, NeverWritesWhereTheLinesAreAlreadyDrivenOrNoEcrShows)
{
    struct TCase {
        const char* Name;
        std::optional<std::uint8_t> Ecr;  // none: the address reads as a floating bus
    };
    for (const auto& [Name, Ecr] :
         {TCase{"SPP", SppEcr}, TCase{"PS/2", Ps2Ecr}, TCase{"no ECR", std::nullopt}}) {
        SCOPED_TRACE(Name);
        TCheckedDevice Port;
        TGameDoctor Sender{nullptr, Port};
        if (Ecr) Port.AddEcr(LegacyEcr, *Ecr);
        Port.StartRecording();
        {
            // The switch gets an address in each case, even with no ECR behind it, so it has to
            // judge by what it reads before it writes.
            const TPortModeSwitch Mode(Port, LegacyEcr);
            Sender.SendFile(Folder.Write("game.v64", Pattern(100)));
        }
        EXPECT_EQ(Port.EcrWrites(), 0u);
        EXPECT_THAT(Writes(Port.Accesses(), LegacyEcr), ::testing::IsEmpty());
        EXPECT_EQ(Port.Transfers().size(), 1u);
    }
}

TEST_F(PortMode, LeavesAnAddInCardWithoutAKernelListedHighBaseAlone)
{
    TCheckedDevice Card(0xD010);
    // An ECR really answers at 0xD412, in a mode that would be switched, so the empty access log
    // below shows that the address was not even read.
    Card.AddEcr(0xD010 + 0x402, EcpEcr);
    Card.StartRecording();
    const TPortModeSwitch Mode(Card, EcrAddress(0xD010, {}, {}));
    EXPECT_FALSE(Mode.Found());
    EXPECT_THAT(Card.Accesses(), ::testing::IsEmpty());
}

TEST_F(PortMode, PutsTheModeBackWhenTheTransferFails)
{
    Device.AddEcr(LegacyEcr, EcpEcr);
    Device.NeverAnswer();
    // The switch inside Send is destroyed before the exception reaches this line, so the ECR can
    // be checked right after it.
    EXPECT_THROW(Send(LegacyEcr), EPortTimeout);
    EXPECT_EQ(Device.Ecr(), EcpEcr);
}

}  // namespace
}  // namespace zorvek::testing
