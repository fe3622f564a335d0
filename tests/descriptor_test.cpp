// A descriptor is closed once, by the one TDescriptor that owns it: a second close could
// take a descriptor another part of the program has opened since under the same number.
#include "process/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace zorvek::testing {
namespace {

bool IsOpen(int Fd)
{
    return fcntl(Fd, F_GETFD) >= 0;
}

int OpenNull()
{
    const int Fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(Fd, 0);
    return Fd;
}

TEST(TDescriptor, ClosesWhatItOwnsAtItsEndOrAtClose)
{
    int Fd = OpenNull();
    {
        const TDescriptor Owner(Fd);
    }
    EXPECT_FALSE(IsOpen(Fd));

    Fd = OpenNull();
    TDescriptor Owner(Fd);
    EXPECT_TRUE(Owner.Open());
    Owner.Close();
    EXPECT_FALSE(IsOpen(Fd));
    EXPECT_FALSE(Owner.Open());
    EXPECT_EQ(Owner.Get(), -1);
}

// The one moved from leaves the descriptor open when it ends, and is not open itself.
TEST(TDescriptor, AMoveHandsTheDescriptorOn)
{
    const int Fd = OpenNull();
    TDescriptor First(Fd);
    {
        const TDescriptor Second(std::move(First));
        EXPECT_FALSE(First.Open());
        First.Close();
        EXPECT_TRUE(IsOpen(Fd));
        EXPECT_EQ(Second.Get(), Fd);
    }
    EXPECT_FALSE(IsOpen(Fd));
}

}  // namespace
}  // namespace zorvek::testing
