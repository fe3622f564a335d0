// Who the user is, as the port policy sees it, through a fake /proc.
#include "port/port_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fake_proc.h"

namespace zorvek::testing {
namespace {

TEST(InInitialUserNamespace, OnlyTheMapOfEveryIdToItself)
{
    const struct {
        const char* UidMap;
        bool Initial;
    } Cases[] = {
        {"         0          0 4294967295\n", true},
        {"0 0 4294967295", true},
        {"         0       1000          1\n", false},  // unshare -r
        {"         0     100000      65536\n", false},  // a container's
        {"0 0 4294967294\n", false},
        {"0 0 4294967295\n1 1 1\n", false},
        {"0 +0 4294967295\n", false},  // the same numbers, not as the kernel writes them
        {"00 0 4294967295\n", false},
        {"", false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(InInitialUserNamespace(Case.UidMap), Case.Initial) << Case.UidMap;
}

// User 0 counts as root only in the system's own namespace.
TEST(CurrentPortUser, RootOnlyAsUserZeroOfTheInitialNamespace)
{
    const TFakeProc Initial{{{"self/uid_map", "         0          0 4294967295\n"}}};
    const TFakeProc Inner{{{"self/uid_map", "         0       1000          1\n"}}};
    EXPECT_EQ(CurrentPortUser(Initial.Root()).Root, getuid() == 0);
    EXPECT_EQ(CurrentPortUser(Inner.Root()), (TPortUser{false, false, false}));
    EXPECT_FALSE(CurrentPortUser(Initial.Root() / "missing").Root);
}

}  // namespace
}  // namespace zorvek::testing
