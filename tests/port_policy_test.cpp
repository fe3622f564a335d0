/*
 * Runs CheckPortAllowed over a table of users, known ports, access paths and instruction
 * availability, always for port 0x378. The function reports a refusal by throwing EPortNotAllowed
 * and permission by returning, and the loop turns both into one string to compare, empty for
 * permission. The messages are compared whole, so a case also fixes which rule answers when
 * several could refuse. The cases share no changing state, so their order does not matter.
 */
#include "port/port_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace zorvek {
namespace {

// The flags are root, membership of group lp, and being in the system's own user namespace. The
// last is left out here and counts as true; only Namespaced sets it to false.
constexpr TPortUser Root{true, false};
constexpr TPortUser Member{false, true};
constexpr TPortUser Stranger{false, false};
// User 0 of a user namespace made for it (unshare -r), where bind mounts can put it in lp.
constexpr TPortUser Namespaced{false, true, false};

const std::string NotMember =
    "Only root and the members of group lp may drive a printer port: add the user to the group "
    "(sudo adduser \"$USER\" lp), then log in again";
const std::string NotListed =
    "Port 0x378 is not a parallel port the kernel knows, and only root may drive other I/O addresses: "
    "use a port that --list-ports shows (sudo modprobe parport_pc lists the ports it knows), or run "
    "zorvek-send as root";
const std::string InNamespace =
    "Refused in a user namespace of its own (unshare, a container): the user, its groups and the files that "
    "decide who may drive a printer port are not the system's there; run zorvek-send outside it";
const std::string DevPortRefused =
    "Only root may use /dev/port, which reaches every I/O port, where the port instructions work: leave "
    "out --port-access=dev-port";

// Who may drive which port, by which path; "" where it is allowed.
TEST(CheckPortAllowed, LetsRootDriveAnyPortAndOthersOnlyWhatTheSystemAllowsThem)
{
    // Lists the very port being checked; cases with {} instead make 0x378 a port the kernel does
    // not know.
    const std::vector<TKnownPort> Listed = {{"parport0", 0x378}};
    struct TCase {
        const char* Name;
        TPortUser User;
        std::vector<TKnownPort> Known;
        TAccessPath Path;
        bool InstructionsAvailable;
        std::string Refusal;
    };
    // Neighbouring cases differ in few inputs, to show what decides. A stranger asking for an
    // unlisted port gets NotMember, so membership is judged before the list. A member gets
    // /dev/port only where the instructions are unavailable.
    const TCase Cases[] = {
        {"root, a listed port", Root, Listed, TAccessPath::Auto, true, ""},
        {"root, a port nobody lists", Root, {}, TAccessPath::Auto, true, ""},
        {"root, /dev/port where the instructions work", Root, {}, TAccessPath::DevPort, true, ""},
        {"lp member, a listed port", Member, Listed, TAccessPath::Auto, true, ""},
        {"lp member, LPT1 that the kernel does not list", Member, {}, TAccessPath::Auto, true, NotListed},
        {"lp member, /dev/port where the instructions work", Member, Listed, TAccessPath::DevPort, true,
         DevPortRefused},
        {"lp member, /dev/port where they do not", Member, Listed, TAccessPath::DevPort, false, ""},
        {"lp member, the instructions forced", Member, Listed, TAccessPath::Instructions, true, ""},
        {"not in lp, a listed port", Stranger, Listed, TAccessPath::Auto, true, NotMember},
        {"not in lp, a port nobody lists", Stranger, {}, TAccessPath::Auto, true, NotMember},
        {"in a user namespace, a listed port", Namespaced, Listed, TAccessPath::Auto, true, InNamespace},
    };
    for (const TCase& Case : Cases) {
        std::string Refusal;
        // Only the policy's own exception is caught; any other type escapes and fails the test.
        try {
            CheckPortAllowed(0x378, Case.User, Case.Known, Case.Path, Case.InstructionsAvailable);
        } catch (const EPortNotAllowed& Error) {
            Refusal = Error.what();
        }
        EXPECT_EQ(Refusal, Case.Refusal) << Case.Name;
    }
}

}  // namespace
}  // namespace zorvek
