/*
 * Feeds made-up kernel files to the functions that find parallel ports, the owners of I/O ranges,
 * a port's holder and modes, and cards the kernel has no port for. Each test lays out a tree from
 * a map of relative paths to contents and passes its root in place of /proc or /sys, so the
 * results do not depend on the machine. Missing or malformed entries are expected to give empty
 * results, not errors.
 */
#include "port/parallel_ports.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_proc.h"

namespace zorvek::testing {
namespace {

// Deeper indentation means a range inside the one above it. parport0 has two ranges 0x400 apart,
// while parport1 lies three levels down, inside a bus window and a card's range.
const std::string PcIoports =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0378-037a : parport0\n"
    "  0778-077a : parport0\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  d000-dfff : PCI Bus 0000:03\n"
    "    d010-d017 : 0000:03:00.0\n"
    "      d010-d012 : parport1\n";

TEST(ListParallelPorts, ReadsWhatTheKernelKnows)
{
    struct TCase {
        const char* Name;
        std::map<std::string, std::string> Files;
        std::vector<TKnownPort> Expected;
    };
    // base-addr holds the base and the high base in decimal: 888 and 1912 are 0x378 and 0x778,
    // 12304 and 12288 are 0x3010 and 0x3000. In ioports alone a distance of 0x400 tells which
    // range is the high one; 0x3000 and 0x3010 lack it, so that port is left out. The ECR sits 2
    // above the high base: 0x3000 gives 0x3002, inside parport2's range, and 65534 gives 0x10000,
    // past 0xFFFF, so these high bases go while their ports stay.
    const std::vector<TCase> Cases = {
        {"nothing known", {}, {}},
        {"no parport lines", {{"ioports", "0000-001f : dma1\n0060-0060 : keyboard\n"}}, {}},
        {"ioports only: a range 0x400 above another is the high one",
         {{"ioports", PcIoports}},
         {{"parport0", 0x378, 0x778}, {"parport1", 0xd010}}},
        {"ioports only: a card's ECR range below its base leaves the base unknown",
         {{"ioports", "  3000-3002 : parport0\n  3010-3012 : parport0\n"}},
         {}},
        {"sysctl gives base and high base, even where the ECR range lies below the base",
         {{"sys/dev/parport/parport0/base-addr", "12304\t12288\n"},
          {"ioports", "  3000-3002 : parport0\n  3010-3012 : parport0\n"}},
         {{"parport0", 0x3010, 0x3000}}},
        {"sysctl only, skipping entries without base-addr; high base 0 is none known",
         {{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
          {"sys/dev/parport/parport1/base-addr", "632\t0\n"},
          {"sys/dev/parport/parport2/base-addr", "0\t0\n"},
          {"sys/dev/parport/default/timeslice", "200\n"}},
         {{"parport0", 0x378, 0x778}, {"parport1", 0x278}}},
        {"sysctl wins over ioports, which adds what it lacks",
         {{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
          {"ioports", "  0278-027a : parport0\n  d010-d012 : parport1\n"}},
         {{"parport0", 0x378, 0x778}, {"parport1", 0xd010}}},
        {"addresses hidden from unprivileged readers are skipped",
         {{"ioports", "  0000-0000 : parport0\n"}},
         {}},
        {"a high base is dropped where its ECR would lie among another port's registers",
         {{"sys/dev/parport/parport0/base-addr", "12304\t12288\n"},
          {"sys/dev/parport/parport1/base-addr", "632\t1656\n"},
          {"ioports", "  3000-3002 : parport2\n  0678-067a : parport3\n"}},
         {{"parport0", 0x3010}, {"parport1", 0x278}, {"parport2", 0x3000}, {"parport3", 0x678}}},
        {"a high base is dropped where its ECR would lie past the last I/O address",
         {{"sys/dev/parport/parport0/base-addr", "888\t65534\n"}},
         {{"parport0", 0x378}}},
        {"malformed lines are skipped",
         {{"ioports", "parport0\n : parport1\n  zz-zz : parport2\n"},
          {"sys/dev/parport/parport3/base-addr", "junk\n"}},
         {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TFakeProc Proc(Case.Files);
        EXPECT_EQ(ListParallelPorts(Proc.Root()), Case.Expected);
    }
}

// Only the innermost entries hold their addresses: a bus window or a card's BAR that
// contains a port's range does not make each address in it another owner's.
TEST(ReadIoOwners, TakesTheInnermostRangesAndNothingFromAnUnprivilegedView)
{
    const TFakeProc Pc{{{"ioports", PcIoports}}};
    const std::vector<TIoOwner> Expected{{0x0000, 0x001F, "dma1"},
                                         {0x0378, 0x037A, "parport0"},
                                         {0x0778, 0x077A, "parport0"},
                                         {0xD010, 0xD012, "parport1"}};
    EXPECT_EQ(ReadIoOwners(Pc.Root()), Expected);
    // Without privileges the kernel shows each range as 0000-0000, which says nothing about where
    // a port is. dma1 above also starts at 0 but ends at 0x1F, so it counts.
    const TFakeProc Unprivileged{{{"ioports", "0000-0000 : PCI Bus 0000:00\n  0000-0000 : parport0\n"}}};
    EXPECT_TRUE(ReadIoOwners(Unprivileged.Root()).empty());
}

TEST(PortHolder, NamesWhoHoldsThePort)
{
    const TKnownPort Port{"parport0", 0x378};
    const std::string Active = "sys/dev/parport/parport0/devices/active";
    // The word none, an empty file and a missing file all come out as no holder; a real name comes
    // back without its line break.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> Cases = {
        {{{Active, "lp\n"}}, "lp"},
        {{{Active, "ppdev0\n"}}, "ppdev0"},
        {{{Active, "none\n"}}, ""},
        {{{Active, ""}}, ""},
        {{}, ""},
    };
    for (const auto& [Files, Expected] : Cases) {
        const TFakeProc Proc(Files);
        EXPECT_EQ(PortHolder(Port, Proc.Root()), Expected);
    }
}

TEST(PortModes, GivesTheKernelsModes)
{
    const TKnownPort Port{"parport0", 0x378};
    const TFakeProc Proc(
        std::map<std::string, std::string>{{"sys/dev/parport/parport0/modes", "PCSPP,ECP\n"}});
    EXPECT_EQ(PortModes(Port, Proc.Root()), "PCSPP,ECP");
    EXPECT_EQ(PortModes({"parport1", 0x278}, Proc.Root()), "");
}

// A PCI device entry in a fake /sys: class, the resource lines of its BARs, and a
// driver link where Driver is set.
std::map<std::string, std::string> PciDevice(const std::string& Slot, const std::string& Class,
                                             const std::string& Resource, bool Driver = false)
{
    const std::string Folder = "bus/pci/devices/" + Slot + "/";
    std::map<std::string, std::string> Files{{Folder + "class", Class + "\n"},
                                             {Folder + "resource", Resource}};
    if (Driver) Files[Folder + "driver"] = "";
    return Files;
}

// Each line gives start, end and flags. Flag 0x100 marks an I/O range and 0x200 a memory range, so
// only the first two lines can hold port registers; the zero line is an unused BAR.
const std::string CardResource =
    "0x000000000000d010 0x000000000000d017 0x0000000000040101\n"
    "0x000000000000d000 0x000000000000d007 0x0000000000040101\n"
    "0x00000000fe000000 0x00000000fe000fff 0x0000000000040200\n"
    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";

TEST(ListUnlistedParallelCards, FindsParallelCardsWithoutAKernelPort)
{
    std::map<std::string, std::string> Files = PciDevice("0000:03:00.0", "0x070100", CardResource);
    // A card bound to a driver is still reported, with the flag set. merge keeps the entries apart
    // because each path contains the card's own slot.
    Files.merge(PciDevice("0000:04:00.0", "0x070102",
                          "0x000000000000e000 0x000000000000e007 0x0000000000040101\n", true));
    Files.merge(PciDevice("0000:05:00.0", "0x070002", CardResource));  // a serial port
    // A parallel card by its class, but with memory ranges only, so it offers no I/O address and
    // is left out.
    Files.merge(
        PciDevice("0000:06:00.0", "0x070103", "0x00000000fe100000 0x00000000fe100fff 0x0000000000040200\n"));
    // Left out because its range 0xc000 to 0xc007 contains the base of parport1 in Known: the
    // kernel already has a port there.
    Files.merge(
        PciDevice("0000:07:00.0", "0x070101", "0x000000000000c000 0x000000000000c007 0x0000000000040101\n"));
    const TFakeProc Sys(Files);  // the same kind of tree stands in for /sys
    const std::vector<TKnownPort> Known = {{"parport0", 0x378}, {"parport1", 0xc000}};
    EXPECT_EQ(ListUnlistedParallelCards(Known, Sys.Root()),
              (std::vector<TUnlistedCard>{{"0000:03:00.0", {{0xd010, 0xd017}, {0xd000, 0xd007}}, false},
                                          {"0000:04:00.0", {{0xe000, 0xe007}}, true}}));
    // A tree that does not exist gives an empty list and no exception.
    EXPECT_THAT(ListUnlistedParallelCards(Known, Sys.Root() / "nothing"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zorvek::testing
