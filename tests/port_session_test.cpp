// The one privileged stretch of zorvek-send, through stand-ins for the system: the
// order of its steps, and what each way out gives back. No real port is touched.
#include "port/port_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/io_address.h"
#include "port/port_policy.h"
#include "tests/fake_parport.h"
#include "tests/fake_port_system.h"
#include "tests/fake_proc.h"
#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint16_t Lpt1 = 0x378;
constexpr std::uint8_t EcpEcr = 0x75;
constexpr TPortUser Member{false, true};

// Every step of the session, in one log: the stand-ins for ppdev, ioperm, the
// privilege calls and the ECR's writes all write to it.
class PortSession : public ::testing::Test {
protected:
    class TLoggedPorts : public TFakePortSystem {
    public:
        explicit TLoggedPorts(std::vector<std::string>& Log) : FLog(Log) {}
        int GrantPort(std::uint16_t Address) override
        {
            FLog.push_back("grant " + FormatIoAddress(Address));
            return TFakePortSystem::GrantPort(Address);
        }

    private:
        std::vector<std::string>& FLog;
    };

    class TLoggedEcr : public TPortAccess {
    public:
        TLoggedEcr(TPortAccess& Device, std::vector<std::string>& Log) : FDevice(Device), FLog(Log) {}
        std::uint8_t ReadByte(std::uint16_t Address) override { return FDevice.ReadByte(Address); }
        void WriteByte(std::uint16_t Address, std::uint8_t Value) override
        {
            if (Address == Lpt1 + 0x402) FLog.push_back("ECR " + FormatIoAddress(Value));
            FDevice.WriteByte(Address, Value);
        }

    private:
        TPortAccess& FDevice;
        std::vector<std::string>& FLog;
    };

    PortSession()
    {
        FDevice.AddEcr(Lpt1 + 0x402, EcpEcr);
        FPorts.Port = &FEcr;
    }

    std::vector<std::string>& Log() { return FParport.Calls; }

    TSessionSystem System(TPortUser User = Member)
    {
        return {FProc.Root(),
                [this, User] {
                    Log().push_back("read user");
                    return User;
                },
                &FPorts,
                &FParport,
                [this] { Log().push_back("non-dumpable"); },
                [this] {
                    Log().push_back("drop");
                    if (FDropFails) throw Exception("Cannot drop privileges: capset failed");
                }};
    }

    void Send(TPortSession& Session)
    {
        TGameDoctor Doctor(nullptr, Session.Port());
        Doctor.SendFile(FFolder.Write("game.v64", Pattern(100)));
    }

    TFakeProc FProc{{{"sys/dev/parport/parport0/base-addr", "888\t1912\n"}}};
    TScratchFolder FFolder;
    TFakeParport FParport;
    TCheckedDevice FDevice;
    TLoggedEcr FEcr{FDevice, Log()};
    TLoggedPorts FPorts{Log()};
    bool FDropFails = false;
};

TEST_F(PortSession, RunsEachStepOnceInOrderAndGivesBackInReverse)
{
    {
        TPortSession Session(
            Lpt1, TAccessPath::Auto, [](const std::string&) {}, System());
        Session.SwitchMode();
        Send(Session);
        Log().push_back("sent");
    }
    EXPECT_THAT(Log(),
                ElementsAre("read user", "non-dumpable", "grant 0x378", "grant 0x37A", "grant 0x77A", "drop",
                            "open /dev/parport0", "claim 3", "ECR 0x34", "sent", "ECR 0x75", "close 3"));
    EXPECT_EQ(FDevice.Ecr(), EcpEcr);
}

// Each way out undoes what was done before it, and nothing after it is tried.
TEST_F(PortSession, AFailedStepGivesBackWhatCameBeforeIt)
{
    const std::vector<std::string> Opened{"read user",   "non-dumpable", "grant 0x378",
                                          "grant 0x37A", "grant 0x77A",  "drop"};
    const auto Upto = [&Opened](std::size_t Count) {
        return std::vector(Opened.begin(), Opened.begin() + Count);
    };
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        TPortUser User;
        std::vector<std::string> Expected;
    };
    const std::vector<TCase> Cases = {
        {"the policy refuses", [] {}, TPortUser{false, false}, Upto(2)},
        {"the drop fails", [this] { FDropFails = true; }, Member, Upto(6)},
        {"the claim is refused", [this] { FParport.OpenResults = {-EACCES}; }, Member,
         [&] {
             auto Log = Upto(6);
             Log.push_back("open /dev/parport0");
             return Log;
         }()},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Log().clear();
        FDropFails = false;
        Case.Arrange();
        EXPECT_THROW(
            {
                TPortSession Session(
                    Lpt1, TAccessPath::Auto, [](const std::string&) {}, System(Case.User));
                Session.SwitchMode();
            },
            Exception);
        EXPECT_THAT(Log(), ElementsAreArray(Case.Expected));
        EXPECT_EQ(FDevice.Ecr(), EcpEcr);
    }
}

TEST_F(PortSession, PutsTheModeBackThenLetsGoWhenTheTransferFails)
{
    FDevice.NeverAnswer();
    EXPECT_THROW(
        {
            TPortSession Session(
                Lpt1, TAccessPath::Auto, [](const std::string&) {}, System());
            Session.SwitchMode();
            Send(Session);
        },
        EPortTimeout);
    ASSERT_GE(Log().size(), 3u);
    EXPECT_THAT(std::vector(Log().end() - 3, Log().end()), ElementsAre("ECR 0x34", "ECR 0x75", "close 3"));
}

// Outside the system's user namespace nothing is read beyond the user, and no port
// access is tried: the kernel's ports, the groups and the files may all be forged there.
TEST_F(PortSession, RefusesAUserNamespaceBeforeTouchingAnything)
{
    ExpectError<EPortNotAllowed>(
        [this] {
            TPortSession Session(
                Lpt1, TAccessPath::Auto, [](const std::string&) {}, System({false, true, false}));
        },
        "Refused in a user namespace of its own (unshare, a container): the user, its groups and the files "
        "that "
        "decide who may drive a printer port are not the system's there; run zorvek-send outside it");
    EXPECT_THAT(Log(), ElementsAre("read user", "non-dumpable"));
}

// The kernel lists parport0 at LPT2 and parport1 at 0x678, neither with a high base: the
// session for LPT2 opens and writes no ECR, least of all 0x67A, parport1's control.
TEST_F(PortSession, NeverReachesANeighboursRegistersForAnEcr)
{
    const TFakeProc Proc{{{"sys/dev/parport/parport0/base-addr", "632\t0\n"},
                          {"sys/dev/parport/parport1/base-addr", "1656\t0\n"}}};
    auto Neighbours = System(TPortUser{true, false});
    Neighbours.ProcRoot = Proc.Root();
    TPortSession Session(
        0x278, TAccessPath::Auto, [](const std::string&) {}, Neighbours);
    Session.SwitchMode();
    EXPECT_FALSE(Session.EcrAddress());
    EXPECT_THAT(FPorts.GrantsTried, ElementsAre(0x278, 0x27A));
}

}  // namespace
}  // namespace zorvek::testing
