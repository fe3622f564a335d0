// zorvek-send --check through stand-ins for the system: a fake /proc, /sys and /dev,
// fake port access and ppdev, and the simulator or a scripted device on the port.
#include "cli/port_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/dev_port.h"
#include "tests/fake_parport.h"
#include "tests/fake_port_system.h"
#include "tests/fake_proc.h"
#include "tests/test_support.h"

namespace zorvek::cli {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TFakeProc;
using Files = std::map<std::string, std::string>;

constexpr std::uint16_t LPT1 = 0x378;
// The control register sits at base + 2, here 0x37A.
constexpr std::uint16_t Control = LPT1 + 2;
constexpr TPortUser User{false, true};  // a member of group lp
constexpr TPortUser Root{true, false};

// Answers the sync by showing the initialise line's state on select-in (bit 3 read set
// while the line is low), but only for its first Answers changes; from then on select-in
// stays as it was.
class TTiringDevice : public TPortAccess {
public:
    // SelectInHeld starts the device with select-in already active, as a busy or stuck one would
    // be before the sync begins.
    TTiringDevice(int Answers, bool SelectInHeld) : FAnswers(Answers), FSelectIn(SelectInHeld) {}
    std::uint8_t ReadByte(std::uint16_t Address) override
    {
        // Bits 0, 2, 4 and 5 echo the last control value, bits 6 and 7 read as set, and bit 3
        // comes from the device instead of from what was written. At rest 0x04 reads back as 0xC4,
        // and with select-in active as 0xCC.
        if (Address == Control) return 0xC0 | (FControl & 0x35) | (FSelectIn ? 0x08 : 0);
        // Data reads back as written, so the check's 0x55 and 0xAA test finds a port. Other
        // addresses read 0xFF, like a bus with nothing on it, and that includes the ECR's.
        return Address == LPT1 ? FData : 0xFF;
    }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        if (Address == LPT1) FData = Value;
        if (Address != Control) return;
        // Records control writes even when they change nothing, so a test can look at the complete
        // sequence.
        Written.push_back(Value);
        FControl = Value;
        const bool InitLow = !(Value & 0x04);
        // An answer is spent only when select-in has to change. With 2 answers and select-in free,
        // writing 0x04 costs nothing, 0x00 spends the first, 0x04 the second, and the next 0x00
        // goes unanswered: the 55 pulse is the step that fails. With no answers and select-in
        // held, it is never released.
        if (InitLow != FSelectIn && FAnswers > 0) {
            --FAnswers;
            FSelectIn = InitLow;
        }
    }
    std::vector<std::uint8_t> Written;

private:
    int FAnswers;
    bool FSelectIn;
    std::uint8_t FData = 0;
    std::uint8_t FControl = 0x04;
};

// The stand-ins, and the check run on them.
struct TCheckRig {
    TCheckRig() { FPorts.Port = &FDevice; }
    // FPorts points at this object's own FDevice, so a copy would drive the device of the object
    // it was copied from.
    TCheckRig(const TCheckRig&) = delete;

    // Builds the fake trees anew from the file maps on each call, so a test changes the maps,
    // FPorts or FParport first and then calls this. The trees last until CheckPort has returned.
    // Output is added to FOut, which is not cleared between calls.
    int Check(std::uint16_t Base = LPT1, TPortUser Who = User)
    {
        const TFakeProc Proc(FProcFiles);
        // Only parport_pc and ppdev have an entry, which is why the report says that lp is not
        // loaded.
        const TFakeProc Sys(Files{{"module/parport_pc/refcnt", "1\n"}, {"module/ppdev/refcnt", "0\n"}});
        const TFakeProc Dev(FDevFiles);
        const TCheckSystem System{
            {Proc.Root(), [Who] { return Who; }, &FPorts, &FParport, [] {}, [this] { ++FDrops; }},
            Sys.Root(),
            Dev.Root(),
            [this] {
                // Noted at the moment of the request, since a count of drops read after the run
                // could not tell which came first.
                FInhibitedAfterDrop = FDrops > 0;
                return FInhibitFailure;
            }};
        return CheckPort(Base, TAccessPath::Auto, System, FOut);
    }
    std::vector<std::string> Lines() const
    {
        // A newline at the end of the output adds no empty entry, so the size is the number of
        // lines printed.
        std::vector<std::string> Result;
        std::istringstream Text(FOut.str());
        for (std::string Line; std::getline(Text, Line);) Result.push_back(Line);
        return Result;
    }
    // The control values the check wrote to the simulator were all the link's own.
    void ExpectOnlyLinkControlValues()
    {
        EXPECT_EQ(FDevice.Violation(TViolationKind::ControlValue).Count, 0u);
    }

    // The addresses are decimal, as the kernel writes them: 888 is 0x378 and 1912 is 0x778, and
    // the ECR lies 2 above the second, at 0x77A.
    Files FProcFiles{{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
                     {"sys/dev/parport/parport0/modes", "PCSPP,TRISTATE,COMPAT,ECP\n"},
                     {"sys/dev/parport/parport0/devices/active", "none\n"}};
    Files FDevFiles{{"null", ""}};
    TDeviceSimulator FDevice;
    testing::TFakePortSystem FPorts;
    testing::TFakeParport FParport;
    int FDrops = 0;
    std::string FInhibitFailure;  // none: logind grants the inhibitor
    bool FInhibitedAfterDrop = false;
    std::ostringstream FOut;
};

// Single-run tests use the inherited rig directly. Tests that loop over cases make a fresh
// TCheckRig for each one, so that output, counts and device state do not carry over.
class PortCheck : public ::testing::Test, public TCheckRig {};

TEST_F(PortCheck, FindsTheDeviceAndSaysWhatItFoundOneLineAStep)
{
    // This node is what makes the kernel line go on to the USB printer cable.
    FDevFiles["usb/lp0"] = "";
    FDevice.StartRecording();
    EXPECT_EQ(Check(), ExitSuccess);
    EXPECT_EQ(FDrops, 1);
    const auto Found = Lines();
    // Stops the test here if the count is wrong, as the lines below index up to 5.
    ASSERT_EQ(Found.size(), 6u) << FOut.str();
    EXPECT_EQ(Found[0], "port access: through the port instructions, for 0x378, 0x37A, 0x77A");
    EXPECT_EQ(Found[1], "sleep inhibitor: systemd-logind grants one, so a send keeps the computer awake");
    EXPECT_TRUE(FInhibitedAfterDrop);
    EXPECT_THAT(
        Found[2],
        AllOf(StartsWith("kernel: lists parport0 at 0x378 (ECR 0x77A, modes PCSPP,TRISTATE,COMPAT,ECP); "
                         "parport_pc, ppdev loaded, lp not loaded; this user may open /dev/parport0; "
                         "held by nobody; USB printer cable "),
              HasSubstr("cannot drive these lines")));
    EXPECT_EQ(Found[3],
              "port: data 0x55 and 0xAA read back as 0x55 and 0xAA, control 0x04 as 0xC4: a printer port");
    EXPECT_EQ(Found[4], "ECR: none at 0x77A");
    EXPECT_THAT(Found[5], StartsWith("device: answered the sync: the opening wait (select-in low) "));
    // The first open only finds out whether this user may open the node, and is closed at once.
    // The second is claimed and stays open until the end, when closing it gives the port up.
    EXPECT_THAT(FParport.Calls, ::testing::ElementsAre("open /dev/parport0", "close 3", "open /dev/parport0",
                                                       "claim 4", "close 4"));
    // The first 0x04 belongs to the probe for a port, which writes just that one where nothing
    // answers. The next puts the initialise line at rest, and the two pairs of 0x00 and 0x04 are
    // the AA and 55 pulses with their releases.
    EXPECT_THAT(testing::Writes(FDevice.Accesses(), Control),
                ::testing::ElementsAre(0x04, 0x04, 0x00, 0x04, 0x00, 0x04));
    ExpectOnlyLinkControlValues();
}

// No logind, no bus or a refusal is no failure: a send goes on without the inhibitor.
TEST_F(PortCheck, SaysWhyNoSleepInhibitorCouldBeTakenAndGoesOn)
{
    FInhibitFailure = "Access denied";
    EXPECT_EQ(Check(), ExitSuccess);
    EXPECT_EQ(Lines().at(1),
              "sleep inhibitor: none (Access denied): the computer may sleep or go idle during a send");
}

TEST_F(PortCheck, SaysWhenAccessFallsBackToDevPort)
{
    // ENOSYS means that the kernel has no such call, so another way in is tried. EPERM is a
    // refusal and ends the check with ExitNoAccess, as the table of causes below shows.
    FPorts.GrantErrors = {{LPT1, ENOSYS}};
    EXPECT_EQ(Check(), ExitSuccess);
    EXPECT_EQ(Lines().at(0), "port access: through /dev/port");
}

TEST_F(PortCheck, ReadsTheEcrAndSwitchesItForTheSyncOnlyWhereItHidesTheLines)
{
    struct TCase {
        std::uint8_t Ecr;
        const char* Said;
        std::uint64_t EcrWrites;
    };
    // The top three bits of the ECR select the mode: 0x75 gives 3, ECP, and 0x35 gives 1, PS/2.
    // ECP needs two writes, one to switch and one to restore, while PS/2 needs none.
    for (const auto& [Ecr, Said, EcrWrites] :
         {TCase{0x75,
                "ECR: at 0x77A, mode ECP (0x75): a send switches it to PS/2 for the transfer and back\n", 2},
          TCase{0x35, "ECR: at 0x77A, mode PS/2 (0x35): the link's writes reach the lines\n", 0}}) {
        SCOPED_TRACE(Said);
        TCheckRig Test;
        Test.FDevice.AddEcr(0x77A, Ecr);
        EXPECT_EQ(Test.Check(), ExitSuccess) << Test.FOut.str();
        EXPECT_THAT(Test.FOut.str(), HasSubstr(Said));
        EXPECT_EQ(Test.FDevice.Ecr(), Ecr);
        // The value alone cannot tell a register that was switched and restored from one never
        // touched; the number of writes can.
        EXPECT_EQ(Test.FDevice.EcrWrites(), EcrWrites);
    }
}

TEST_F(PortCheck, GivesEachCauseItsStatusAndSaysWhatToDo)
{
    // Arrange alters a default rig before the run. LastLine is the start of the last line printed,
    // so it also proves that the check stopped at that step.
    struct TCase {
        const char* Name;
        std::function<void(TCheckRig&)> Arrange;
        std::uint16_t Base;
        TPortUser Who;
        int Status;
        std::string LastLine;
    };
    // Near pairs show what decides the status. EPERM is a missing right, but with lockdown at
    // integrity the same error is put down to the kernel. Base 0x3BC is refused to a plain user,
    // while root gets as far as the probe and finds no port. A claim that times out means that the
    // port is held, but one failing with EIO is a plain failure. The unopenable node needs two
    // -EACCES results, one for each time the check opens it.
    const std::vector<TCase> Cases = {
        {"no capability",
         [](TCheckRig& Test) {
             Test.FPorts.GrantErrors = {{LPT1, EPERM}};
         },
         LPT1, User, ExitNoAccess, "port access: Not permitted to use the printer port's registers"},
        {"lockdown",
         [](TCheckRig& Test) {
             Test.FPorts.GrantErrors = {{LPT1, EPERM}};
             Test.FPorts.Lockdown = "none [integrity] confidentiality\n";
         },
         LPT1, User, ExitNoAccess, "port access: Kernel lockdown (Secure Boot) blocks direct port access"},
        {"no ioperm and no /dev/port",
         [](TCheckRig& Test) {
             Test.FPorts.GrantErrors = {{LPT1, ENOSYS}};
             Test.FPorts.DevPortPresent = false;
         },
         LPT1, User, ExitNoAccess, "port access: No way to reach I/O ports on this machine"},
        {"a user namespace", [](TCheckRig&) {}, LPT1, TPortUser{false, true, false}, ExitNoAccess,
         "port access: Refused in a user namespace of its own"},
        {"a base only root may use", [](TCheckRig&) {}, 0x3BC, User, ExitNoAccess,
         "port access: Port 0x3BC is not a parallel port the kernel knows"},
        {"a user outside group lp", [](TCheckRig&) {}, LPT1, TPortUser{}, ExitNoAccess,
         "port access: Only root and the members of group lp may drive a printer port"},
        {"a node this user cannot open",
         [](TCheckRig& Test) {
             Test.FParport.OpenResults = {-EACCES, -EACCES};
         },
         LPT1, User, ExitNoAccess,
         "port: Cannot hold printer port parport0 (0x378) for the transfer, and only root may drive it "
         "unheld"},
        {"nothing at the base", [](TCheckRig&) {}, 0x3BC, Root, ExitNoPort,
         "port: data 0x55 and 0xAA read back as 0xFF and 0xFF, control 0x04 as 0xFF: no port at 0x3BC. It is "
         "disabled in the firmware setup, or at another address; the kernel lists parport0 at 0x378"},
        {"held by lp",
         [](TCheckRig& Test) { Test.FProcFiles["sys/dev/parport/parport0/devices/active"] = "lp\n"; }, LPT1,
         User, ExitPortHeld, "kernel: lists parport0"},
        {"taken while the check waited for it",
         [](TCheckRig& Test) { Test.FParport.ClaimResults = {ETIMEDOUT}; }, LPT1, User, ExitPortHeld,
         "port: Printer port parport0 (0x378) is held by another driver or program"},
        {"the kernel refuses the claim", [](TCheckRig& Test) { Test.FParport.ClaimResults = {EIO}; }, LPT1,
         User, ExitFailed, "port: Cannot claim printer port parport0 (0x378)"},
        {"no answer", [](TCheckRig& Test) { Test.FDevice.NeverAnswer(); }, LPT1, User, ExitNoAnswer,
         "device: no answer to the AA pulse: check that the device is switched on and in its PC-link mode"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCheckRig Test;
        Case.Arrange(Test);
        EXPECT_EQ(Test.Check(Case.Base, Case.Who), Case.Status) << Test.FOut.str();
        // Taking the last line of an empty list would be undefined, so a run that printed nothing
        // ends the test here.
        ASSERT_FALSE(Test.Lines().empty());
        EXPECT_THAT(Test.Lines().back(), StartsWith(Case.LastLine));
        Test.ExpectOnlyLinkControlValues();
    }
}

// With no way in to I/O ports at all, what the kernel knows still tells the user
// something: its ports and modules come before the reason.
TEST_F(PortCheck, WithNoWayInStillReportsWhatTheKernelKnows)
{
    // Either cause is enough to rule out the port instructions, and with /dev/port absent as well
    // no way is left. Both must give the same status and the same two lines.
    for (const bool BuildHasInstructions : {true, false}) {
        SCOPED_TRACE(BuildHasInstructions ? "a kernel without ioperm" : "a build without the instructions");
        TCheckRig Test;
        Test.FPorts.BuildHasInstructions = BuildHasInstructions;
        Test.FPorts.GrantErrors = {{LPT1, ENOSYS}};
        Test.FPorts.DevPortPresent = false;
        EXPECT_EQ(Test.Check(), ExitNoAccess);
        EXPECT_THAT(
            Test.Lines(),
            ::testing::ElementsAre(
                StartsWith("kernel: lists parport0 at 0x378 (ECR 0x77A, modes PCSPP,TRISTATE,COMPAT,ECP); "
                           "parport_pc, ppdev loaded, lp not loaded"),
                AllOf(StartsWith("port access: No way to reach I/O ports on this machine: the port "
                                 "instructions are unavailable ("),
                      HasSubstr("and /dev/port is absent"))));
    }
}

TEST_F(PortCheck, HeldByLpSaysHowToStopIt)
{
    FProcFiles["sys/dev/parport/parport0/devices/active"] = "lp\n";
    EXPECT_EQ(Check(), ExitPortHeld);
    EXPECT_THAT(Lines().back(),
                HasSubstr("held by lp, the kernel's printer driver: stop its print jobs or sudo "
                          "modprobe -r lp"));
    // The kernel's record already names lp as the holder, so the check must end without trying to
    // claim the port.
    EXPECT_THAT(FParport.Calls, ::testing::Not(::testing::Contains(StartsWith("claim"))));
}

TEST_F(PortCheck, OnlyReadsAndTheAllowedWritesWhereNothingIs)
{
    FDevice.StartRecording();
    EXPECT_EQ(Check(0x3BC, Root), ExitNoPort);
    for (const auto& Access : FDevice.Accesses()) {
        if (!Access.IsWrite) continue;
        SCOPED_TRACE(::testing::Message() << std::hex << Access.Address << " = " << int(Access.Value));
        // 0x3BE is the control register at this base and 0x3BC the data register. The test
        // patterns and a final 0x00 are all that may be written to data.
        EXPECT_TRUE((Access.Address == 0x3BE && Access.Value == 0x04) ||
                    (Access.Address == 0x3BC &&
                     (Access.Value == 0x55 || Access.Value == 0xAA || Access.Value == 0x00)));
    }
    // A single control write shows that the sync never began, since its first pulse would have
    // added a 0x00.
    EXPECT_THAT(testing::Writes(FDevice.Accesses(), 0x3BE), ::testing::ElementsAre(0x04));
}

TEST_F(PortCheck, NamesTheSyncStepThatGotNoAnswerAndLeavesControlAt04)
{
    // Answers is how many select-in changes the device makes before it falls silent, which picks
    // the sync step that fails.
    struct TCase {
        int Answers;
        bool SelectInHeld;
        std::string Said;
    };
    // The sync waits for four changes in turn: AA pulse, its release, 55 pulse, its release. 0 to
    // 3 answers therefore stop it at each of them. The held case fails earlier, in the opening
    // wait, and must be told apart from a silent device because the remedy differs.
    const std::vector<TCase> Cases = {
        {0, true,
         "device: select-in was held before the sync began (the opening wait (select-in low) ran out): "
         "the device is busy or stuck: switch it off and on"},
        {0, false, "device: no answer to the AA pulse: "},
        {1, false, "device: no answer to the AA pulse's release: "},
        {2, false, "device: no answer to the 55 pulse: "},
        {3, false, "device: no answer to the 55 pulse's release: "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Said);
        TCheckRig Test;
        TTiringDevice Device(Case.Answers, Case.SelectInHeld);
        // Takes the place of the rig's simulator on the port, so the control values have to be
        // checked on Device itself.
        Test.FPorts.Port = &Device;
        EXPECT_EQ(Test.Check(), ExitNoAnswer);
        EXPECT_THAT(Test.Lines().back(), StartsWith(Case.Said));
        // A pulse that gets no answer leaves the initialise line low, so the check must write 0x04
        // once more before it gives up. With 0 answers, the 0x00 of the AA pulse may not be the
        // last value.
        EXPECT_EQ(Device.Written.back(), 0x04);
        for (const std::uint8_t Value : Device.Written)
            EXPECT_TRUE(Value == 0x00 || Value == 0x04) << int(Value);
    }
}

}  // namespace
}  // namespace zorvek::cli
