/*
 * Checks who may drive which I/O address. The uid and the known ports are plain arguments, so both
 * the root and the user cases run under any account, and a refusal shows as EPortNotAllowed.
 */
#include "cli/port_permission.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace zorvek::cli {
namespace {

constexpr uid_t Root = 0;
constexpr uid_t User = 1000;

TEST(CheckPortAllowed, LetsOnlyRootDriveAPortTheKernelDoesNotList)
{
    const std::vector<TKnownPort> Listed = {{"parport0", 0x378}, {"parport1", 0xD010}};
    struct TCase {
        std::uint16_t Base;
        uid_t RealUid;
        std::vector<TKnownPort> Known;
        bool Allowed;
    };
    // For a user a listed port counts only by its exact base: 0xD010 is in Listed and passes, but
    // 0xD014, four addresses higher, is refused. Root needs no listing at all.
    const std::vector<TCase> Cases = {
        {0x378, User, {}, true},  // LPT1 and LPT2 even where the kernel lists none
        {0x278, User, {}, true},
        {0xD010, User, Listed, true},
        {0xD010, User, {}, false},
        {0xD014, User, Listed, false},
        {0x3BC, User, Listed, false},
        {0x20, Root, {}, true},
        {0xD010, Root, {}, true},
    };
    for (const auto& Case : Cases) {
        // std::hex stays in force on the stream, so without std::dec uid 1000 would print as 3e8.
        SCOPED_TRACE(::testing::Message() << std::hex << Case.Base << " uid " << std::dec << Case.RealUid);
        if (Case.Allowed)
            EXPECT_NO_THROW(CheckPortAllowed(Case.Base, Case.RealUid, Case.Known));
        else
            EXPECT_THROW(CheckPortAllowed(Case.Base, Case.RealUid, Case.Known), EPortNotAllowed);
    }
}

TEST(CheckPortAllowed, SaysWhyAndWhatToDo)
{
    zorvek::testing::ExpectError<Exception>(
        [] { CheckPortAllowed(0xD014, User, {{"parport1", 0xD010}}); },
        "Port 0xD014 is not a parallel port the kernel knows, and only root may drive other I/O "
        "addresses: use a port that --list-ports shows (modprobe parport_pc lists the cards it knows), "
        "or run zorvek-send as root");
}

}  // namespace
}  // namespace zorvek::cli
