// Holding the printer port during a transfer, through a stand-in for ppdev and a fake
// /proc: no real /dev/parportN is ever opened here.
#include "port/port_claim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "port/io_address.h"
#include "port/port_user.h"
#include "tests/fake_parport.h"
#include "tests/fake_proc.h"

namespace zorvek::testing {
namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

class PortClaim : public ::testing::Test {
protected:
    // parport0 at LPT1 (as the sysctl tree gives it), parport1 at LPT2 (as ioports does).
    TFakeProc FProc{
        {{"sys/dev/parport/parport0/base-addr", "888\t1912\n"}, {"ioports", "  0278-027a : parport1\n"}}};
    std::vector<TKnownPort> FKnown = ListParallelPorts(FProc.Root());
    TFakeParport FParport;
    std::vector<std::string> FWarnings;
    TPortClaimer FClaimer{[this](const std::string& Message) { FWarnings.push_back(Message); },
                          TClaimNeed::Optional, FProc.Root(), FParport};
};

TEST_F(PortClaim, HoldsThePortAtTheBaseUntilTheClaimEnds)
{
    struct TCase {
        std::uint16_t Base;
        const char* Node;
        const char* Fd;  // the fake hands out 3, then 4
    };
    for (const auto& [Base, Node, Fd] : {TCase{std::uint16_t{0x378}, "/dev/parport0", "3"},
                                         TCase{std::uint16_t{0x278}, "/dev/parport1", "4"}}) {
        FParport.Calls.clear();
        const auto Before = Clock::now();
        {
            const TPortClaim Claim = FClaimer.Claim(Base, FKnown);
            EXPECT_TRUE(Claim.Held());
            EXPECT_EQ(FParport.Calls.size(), 2u) << "let go before the transfer";
        }
        EXPECT_THAT(FParport.Calls, ElementsAre(std::string("open ") + Node, std::string("claim ") + Fd,
                                                std::string("close ") + Fd));
        ASSERT_TRUE(FParport.Deadline);
        EXPECT_GE(*FParport.Deadline, Before + PortClaimTimeout);
        EXPECT_LE(*FParport.Deadline, Clock::now() + PortClaimTimeout);
    }
    EXPECT_TRUE(FWarnings.empty());
}

// Only root's claim may come out empty. For anyone else a port the given listing lacks
// is refused, though the kernel may list it when asked again: the claim never reads the
// ports a second time, so what the policy allowed is what is held.
TEST_F(PortClaim, HoldsNothingWhereTheKernelKnowsNoPortOnlyForRoot)
{
    const TPortClaim Claim = FClaimer.Claim(0x3BC, FKnown);
    EXPECT_FALSE(Claim.Held());
    TPortClaimer UserClaimer([](const std::string&) {}, TClaimNeed::Required, FProc.Root(), FParport);
    for (const std::uint16_t Base : {std::uint16_t{0x3BC}, std::uint16_t{0x378}})
        ExpectError<EPortNotAllowed>(
            [&] {
                (void)UserClaimer.Claim(Base, {{"parport1", 0x278}});
            },
            "Cannot hold printer port " + FormatIoAddress(Base) +
                " for the transfer: the kernel lists no port there, and only root "
                "may drive a port unheld");
    EXPECT_TRUE(FParport.Calls.empty());
    EXPECT_TRUE(FWarnings.empty());
}

// Root's transfer goes on without the hold, and root hears why once, with what to do;
// anyone else's is refused, saying the same.
TEST_F(PortClaim, GoesOnUnheldOnlyForRootWhenTheNodeCannotBeOpened)
{
    struct TCase {
        int Error;
        const char* Ending;
    };
    for (const auto& Case :
         {TCase{EACCES,
                "Permission denied (to allow it, add the user to group lp: sudo adduser \"$USER\" lp, "
                "then log in again)"},
          TCase{ENOENT, "No such file or directory (to allow it, load ppdev: sudo modprobe ppdev)"},
          TCase{EIO, "Input/output error"}}) {
        SCOPED_TRACE(Case.Error);
        TPortClaimer Claimer([this](const std::string& Message) { FWarnings.push_back(Message); },
                             TClaimNeed::Optional, FProc.Root(), FParport);
        FWarnings.clear();
        FParport.OpenResults = {-Case.Error, -Case.Error, -Case.Error};
        EXPECT_FALSE(Claimer.Claim(0x378, FKnown).Held());
        EXPECT_FALSE(Claimer.Claim(0x378, FKnown).Held());
        EXPECT_THAT(
            FWarnings,
            ElementsAre("Not holding printer port parport0 (0x378) during the transfer, so the kernel's "
                        "printer driver may use it meanwhile: cannot open /dev/parport0: " +
                        std::string(Case.Ending)));
        TPortClaimer UserClaimer([this](const std::string& Message) { FWarnings.push_back(Message); },
                                 TClaimNeed::Required, FProc.Root(), FParport);
        ExpectError<Exception>(
            [&] { (void)UserClaimer.Claim(0x378, FKnown); },
            "Cannot hold printer port parport0 (0x378) for the transfer, and only root may "
            "drive it unheld: cannot open /dev/parport0: " +
                std::string(Case.Ending));
        EXPECT_EQ(FWarnings.size(), 1u);
    }
}

// A port held now is refused at once, naming its holder, whoever asks: no node is
// opened, no claim waits.
TEST(PortClaimHeld, RefusesAtOnceNamingTheHolder)
{
    const struct {
        const char* Active;
        const char* Message;
    } Cases[] = {
        {"lp\n",
         "Printer port parport0 (0x378) is held by lp, the kernel's printer driver: stop its print jobs "
         "or sudo modprobe -r lp"},
        {"ppdev0\n",
         "Printer port parport0 (0x378) is held by ppdev0, another program that claimed it through "
         "ppdev: end that program or wait for it"},
        {"parport_pc_probe\n",
         "Printer port parport0 (0x378) is held by parport_pc_probe: stop it or unload it"},
    };
    for (const auto& Case : Cases)
        for (const TClaimNeed Need : {TClaimNeed::Required, TClaimNeed::Optional}) {
            const TFakeProc Proc({{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
                                  {"sys/dev/parport/parport0/devices/active", Case.Active}});
            TFakeParport Parport;
            TPortClaimer Claimer([](const std::string&) {}, Need, Proc.Root(), Parport);
            const auto Start = Clock::now();
            const auto Known = ListParallelPorts(Proc.Root());
            ExpectError<EPortBusy>([&] { (void)Claimer.Claim(0x378, Known); }, Case.Message);
            EXPECT_TRUE(Parport.Calls.empty());
            EXPECT_LT(Clock::now() - Start, std::chrono::seconds(1));
        }
}

TEST_F(PortClaim, FailsNamingThePortWhenTheClaimDoesNotCome)
{
    struct TCase {
        int Error;
        const char* Message;
        const char* Fd;
    };
    for (const auto& Case :
         {TCase{ETIMEDOUT,
                "Printer port parport1 (0x278) is held by another driver or program: wait until it lets go",
                "3"},
          TCase{ENXIO,
                "Cannot claim printer port parport1 (0x278) through /dev/parport1: No such device or address",
                "4"}}) {
        FParport.Calls.clear();
        FParport.ClaimResults = {Case.Error};
        ExpectError<Exception>([this] { (void)FClaimer.Claim(0x278, FKnown); }, Case.Message);
        EXPECT_THAT(FParport.Calls, ElementsAre("open /dev/parport1", std::string("claim ") + Case.Fd,
                                                std::string("close ") + Case.Fd));
    }
    FParport.ClaimResults = {ETIMEDOUT};
    EXPECT_THROW((void)FClaimer.Claim(0x378, FKnown), EPortBusy);
}

TEST_F(PortClaim, ClosesTheNodeWhenTheClaimCannotBeTried)
{
    FParport.ClaimThrows = true;
    EXPECT_THROW((void)FClaimer.Claim(0x378, FKnown), Exception);
    EXPECT_THAT(FParport.Calls, ElementsAre("open /dev/parport0", "claim 3", "close 3"));
}

// A wait broken by some other signal is tried again on a new descriptor, by the same deadline.
TEST_F(PortClaim, TriesAgainAfterAnInterruptedWait)
{
    FParport.ClaimResults = {EINTR, 0};
    {
        const TPortClaim Claim = FClaimer.Claim(0x378, FKnown);
        EXPECT_TRUE(Claim.Held());
    }
    EXPECT_THAT(FParport.Calls, ElementsAre("open /dev/parport0", "claim 3", "close 3", "open /dev/parport0",
                                            "claim 4", "close 4"));
}

}  // namespace
}  // namespace zorvek::testing
