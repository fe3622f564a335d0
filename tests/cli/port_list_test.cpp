/*
 * Checks the port listing at both ends: a hand-built TPortListing is turned into text by
 * DescribePorts, and ReadPortListing fills one from fake trees. The two roots are passed in, so
 * the ports of the machine running the tests play no part.
 */
#include "cli/port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_proc.h"

namespace zorvek::cli {
namespace {

TEST(DescribePorts, GivesEachPortItsOptionEcrModesAndHolder)
{
    // Each port takes another path through the text. The ECR address is the second base plus 2
    // (0x778 gives 0x77A), and without a second base it is "none known". Bases 0x378 and 0x278
    // become --port 1 and 2, while 0xD010 has to be given as an address.
    const TPortListing Listing{{{{"parport0", 0x378, 0x778}, "PCSPP,TRISTATE,COMPAT,ECP", ""},
                                {{"parport1", 0x278}, "", "lp"},
                                {{"parport2", 0xd010, 0xd000}, "PCSPP", "ppdev0"}},
                               {}};
    EXPECT_EQ(
        DescribePorts(Listing),
        "parport0 at 0x378: --port 1\n"
        "  ECR: 0x77A; modes: PCSPP,TRISTATE,COMPAT,ECP; held by: nobody\n"
        "parport1 at 0x278: --port 2\n"
        "  ECR: none known; modes: not given; held by: lp, the kernel's printer driver\n"
        "parport2 at 0xD010: --port 0xD010\n"
        "  ECR: 0xD002; modes: PCSPP; held by: ppdev0, another program that claimed it through ppdev\n");
}

TEST(DescribePorts, NamesCardsTheKernelDidNotTakeAndHowToMakeItTakeThem)
{
    const TPortListing Listing{{}, {{"0000:03:00.0", {{0xd010, 0xd017}, {0xd000, 0xd007}}, false}}};
    const std::string Text = DescribePorts(Listing);
    EXPECT_NE(Text.find("modprobe parport_pc"), std::string::npos);
    EXPECT_NE(Text.find("  0000:03:00.0: I/O 0xD010-0xD017, 0xD000-0xD007 (no driver)\n"), std::string::npos);
    for (const char* Advice : {"modprobe parport_serial", "parport_pc io=BASE io_hi=HIGH",
                               "io= turns off the kernel's own probing", "sudo zorvek-send --port BASE"})
        EXPECT_NE(Text.find(Advice), std::string::npos) << Advice;
}

TEST(ReadPortListing, ReadsPortsAndCardsFromTheKernelsTrees)
{
    // The kernel writes the bases in decimal, separated by a tab: 888 is 0x378 and 1912 is 0x778.
    // The closing newlines must not end up in Modes or Holder.
    const testing::TFakeProc Proc({{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
                                   {"sys/dev/parport/parport0/modes", "PCSPP,ECP\n"},
                                   {"sys/dev/parport/parport0/devices/active", "lp\n"}});
    // No driver entry exists for this card, hence the false expected below.
    const testing::TFakeProc Sys({{"bus/pci/devices/0000:03:00.0/class", "0x070100\n"},
                                  {"bus/pci/devices/0000:03:00.0/resource",
                                   "0x000000000000d010 0x000000000000d017 0x0000000000040101\n"}});
    const TPortListing Listing = ReadPortListing(Proc.Root(), Sys.Root());
    // Stops the test here if the list is empty, since the next lines index its first element.
    ASSERT_EQ(Listing.Ports.size(), 1u);
    EXPECT_EQ(Listing.Ports[0].Port, (TKnownPort{"parport0", 0x378, 0x778}));
    EXPECT_EQ(Listing.Ports[0].Modes, "PCSPP,ECP");
    EXPECT_EQ(Listing.Ports[0].Holder, "lp");
    EXPECT_EQ(Listing.Cards, (std::vector<TUnlistedCard>{{"0000:03:00.0", {{0xd010, 0xd017}}, false}}));
}

}  // namespace
}  // namespace zorvek::cli
