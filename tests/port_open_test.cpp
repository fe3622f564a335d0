// The choice of access path, the ioperm grants and the refusals, through a stand-in for
// the system calls: no test here reaches a real port.
#include "port/port_open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "port/dev_port.h"
#include "tests/fake_port_system.h"
#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

constexpr std::uint16_t LPT1[] = {0x378};

// "instructions" or "dev-port" for the path chosen, or the reason a refused access gives.
std::string Outcome(TPortAccess& Access)
{
    // The fake system's accesses carry a path marker, so the cast succeeds for a path that was
    // opened and gives null for a refusal.
    if (const auto* Marker = dynamic_cast<TPathMarker*>(&Access)) return Marker->Path();
    try {
        // A refusal is not thrown by OpenPortAccess: it returns an access that throws its reason
        // on first use, so one write brings the message out.
        Access.WriteByte(0x378, 0);
        return "an access that works";
    } catch (const EPortAccess& Error) {
        return Error.what();
    }
}

TEST(OpenPortAccess, GrantsTheDataAndControlRegistersOfEachBaseAndNothingElse)
{
    // Each base yields two grants, base and base + 2, in the order the bases are given; base + 1
    // gets none. The last case ends at 0xFFFE, still inside the 16-bit port range.
    const std::vector<std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>> Cases = {
        {{0x378}, {0x378, 0x37A}},
        {{0x278}, {0x278, 0x27A}},
        {{0x378, 0x278}, {0x378, 0x37A, 0x278, 0x27A}},  // the window
        {{0xD010}, {0xD010, 0xD012}},
        {{0xFFFC}, {0xFFFC, 0xFFFE}},
    };
    for (const auto& [Bases, Grants] : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Bases));
        // A new system for each case, so GrantsTried starts empty and the comparison covers this
        // call alone.
        TFakePortSystem System;
        const auto Access = OpenPortAccess(Bases, TAccessPath::Auto, System);
        EXPECT_EQ(Outcome(*Access), "instructions");
        EXPECT_EQ(System.GrantsTried, Grants);
    }
}

TEST(OpenPortAccess, GrantsTheEcrAddressGivenAndNothingMore)
{
    TFakePortSystem System;
    // The ECR is passed as a complete address and granted as that single port, after the base's
    // own two. Without this argument, as in the test above, no third grant is tried.
    constexpr std::uint16_t Ecr[] = {0x77A};
    const auto Access = OpenPortAccess(LPT1, TAccessPath::Instructions, System, Ecr);
    EXPECT_EQ(Outcome(*Access), "instructions");
    EXPECT_EQ(System.GrantsTried, (std::vector<std::uint16_t>{0x378, 0x37A, 0x77A}));
}

// The answer to EPERM when the lockdown text shows none active, or is empty.
const std::string NoCapability =
    "Not permitted to use the printer port's registers: run as root, or give the program the "
    "CAP_SYS_RAWIO capability (setcap cap_sys_rawio+ep)";
// The answer to the same EPERM when the bracketed word is integrity or confidentiality, since
// running as root would not help then.
const std::string LockedDown =
    "Kernel lockdown (Secure Boot) blocks direct port access: the port instructions cannot be used "
    "while lockdown is active (dmesg shows the refusal; see kernel_lockdown(7))";
// Given for ENOSYS only when the instructions were asked for by name; Auto moves on to /dev/port
// instead.
const std::string NoIoperm =
    "This kernel does not allow the port instructions (it was built without CONFIG_X86_IOPL_IOPERM): "
    "use /dev/port instead (--port-access=dev-port)";
const std::string NoInstructions =
    "This build has no port instructions (they exist only on x86): use /dev/port instead "
    "(--port-access=dev-port)";

struct TChoiceCase {
    const char* Name;
    TAccessPath Path;
    bool BuildHasInstructions;
    int GrantError;  // of every grant, 0 for none
    // Text in the form of the kernel's lockdown file, where brackets mark the active level; empty
    // stands for a system without that file.
    const char* Lockdown;
    std::string Outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const TChoiceCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class PortAccessChoice : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(PortAccessChoice, UsesThePathThatWorksOrSaysWhyNone)
{
    const TChoiceCase& Case = GetParam();
    TFakePortSystem System;
    System.BuildHasInstructions = Case.BuildHasInstructions;
    // Both of LPT1's registers fail alike. With 0 the map stays empty and the grants succeed.
    if (Case.GrantError) System.GrantErrors = {{0x378, Case.GrantError}, {0x37A, Case.GrantError}};
    System.Lockdown = Case.Lockdown;
    // The returned access is a temporary that lasts to the end of this statement; Outcome returns
    // its text by value, so nothing dangles.
    EXPECT_EQ(Outcome(*OpenPortAccess(LPT1, Case.Path, System)), Case.Outcome);
    // /dev/port is never even tried for a grant, and no grant is tried without instructions.
    if (Case.Path == TAccessPath::DevPort || !Case.BuildHasInstructions) {
        EXPECT_TRUE(System.GrantsTried.empty());
    }
}

const char* const NoLockdown = "[none] integrity confidentiality\n";
const char* const Integrity = "none [integrity] confidentiality\n";

// Auto falls back to /dev/port only when the instructions are missing from the build or the kernel
// (ENOSYS). EPERM ends the choice with a reason, and a path asked for by name is never replaced by
// the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortAccessChoice,
    ::testing::Values(
        TChoiceCase{"AutoPrefersInstructions", TAccessPath::Auto, true, 0, NoLockdown, "instructions"},
        TChoiceCase{"AutoOnOtherProcessors", TAccessPath::Auto, false, 0, NoLockdown, "dev-port"},
        TChoiceCase{"AutoOnAKernelWithoutIoperm", TAccessPath::Auto, true, ENOSYS, NoLockdown, "dev-port"},
        // /dev/port would be refused the same way, so the narrow path's reason is given.
        TChoiceCase{"AutoWithoutCapability", TAccessPath::Auto, true, EPERM, NoLockdown, NoCapability},
        TChoiceCase{"AutoUnderLockdown", TAccessPath::Auto, true, EPERM, Integrity, LockedDown},
        TChoiceCase{"AutoWithoutLockdownFile", TAccessPath::Auto, true, EPERM, "", NoCapability},
        TChoiceCase{"Instructions", TAccessPath::Instructions, true, 0, NoLockdown, "instructions"},
        TChoiceCase{"InstructionsWithoutIoperm", TAccessPath::Instructions, true, ENOSYS, NoLockdown,
                    NoIoperm},
        TChoiceCase{"InstructionsOnOtherProcessors", TAccessPath::Instructions, false, 0, NoLockdown,
                    NoInstructions},
        TChoiceCase{"InstructionsUnderLockdown", TAccessPath::Instructions, true, EPERM,
                    "none integrity [confidentiality]\n", LockedDown},
        TChoiceCase{"DevPort", TAccessPath::DevPort, true, 0, NoLockdown, "dev-port"},
        TChoiceCase{"DevPortOnOtherProcessors", TAccessPath::DevPort, false, 0, NoLockdown, "dev-port"}),
    TCaseName());

TEST(OpenPortAccess, NamesThePortAGrantFailedOnAndStopsThere)
{
    TFakePortSystem System;
    // Only the second grant fails: 0x378 succeeds, 0x37A gives EINVAL, and 0x278 and 0x27A must
    // not be tried. Unlike ENOSYS, this error does not send Auto to /dev/port.
    System.GrantErrors = {{0x37A, EINVAL}};
    constexpr std::uint16_t Window[] = {0x378, 0x278};
    const auto Access = OpenPortAccess(Window, TAccessPath::Auto, System);
    EXPECT_EQ(Outcome(*Access), "Cannot turn on access to I/O port 0x37A: Invalid argument");
    EXPECT_EQ(System.GrantsTried, (std::vector<std::uint16_t>{0x378, 0x37A}));
}

// Only a build with the instructions on a kernel with ioperm has them; asking needs no right.
TEST(PortInstructionsAvailable, OnlyWhereTheBuildAndTheKernelHaveThem)
{
    for (const bool Build : {false, true})
        for (const bool Kernel : {false, true}) {
            TFakePortSystem System;
            System.BuildHasInstructions = Build;
            System.KernelHasIoperm = Kernel;
            // Of the four combinations only true with true expects true. The two flags are printed
            // on failure, so "10" means a build with the instructions on a kernel without ioperm.
            EXPECT_EQ(PortInstructionsAvailable(System), Build && Kernel) << Build << Kernel;
            EXPECT_TRUE(System.GrantsTried.empty());
        }
}

}  // namespace
}  // namespace zorvek::testing
