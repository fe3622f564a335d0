#include "cli/port_list.h"

#include <gtest/gtest.h>

namespace zorvek::cli {
namespace {

TEST(DescribePorts, GivesEachPortItsPortOption)
{
    EXPECT_EQ(DescribePorts({{"parport0", 0x378}, {"parport1", 0x278}, {"parport2", 0xd010}}),
              "parport0 at 0x378: --port 1\n"
              "parport1 at 0x278: --port 2\n"
              "parport2 at 0xD010: --port 0xD010\n");
}

TEST(DescribePorts, PointsToTheModuleWhenNoneIsKnown)
{
    EXPECT_NE(DescribePorts({}).find("parport_pc"), std::string::npos);
}

}  // namespace
}  // namespace zorvek::cli
