#include "cli/port_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/test_support.h"

namespace zorvek::cli {
namespace {

namespace fs = std::filesystem;

// A fake /proc holding the given files (path relative to it → content).
class TFakeProc {
public:
    explicit TFakeProc(const std::map<std::string, std::string>& Files)
    {
        for (const auto& [Path, Content] : Files) {
            fs::create_directories(Root() / fs::path(Path).parent_path());
            std::ofstream(Root() / Path) << Content;
        }
    }
    fs::path Root() const { return FFolder.Path(""); }

private:
    zorvek::testing::TScratchFolder FFolder;
};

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
    const std::vector<TCase> Cases = {
        {"nothing known", {}, {}},
        {"no parport lines", {{"ioports", "0000-001f : dma1\n0060-0060 : keyboard\n"}}, {}},
        {"ioports only, lowest range is the base",
         {{"ioports", PcIoports}},
         {{"parport0", 0x378}, {"parport1", 0xd010}}},
        {"sysctl only, skipping entries without base-addr",
         {{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
          {"sys/dev/parport/parport1/base-addr", "632\t1656\n"},
          {"sys/dev/parport/default/timeslice", "200\n"}},
         {{"parport0", 0x378}, {"parport1", 0x278}}},
        {"sysctl wins over ioports, which adds what it lacks",
         {{"sys/dev/parport/parport0/base-addr", "888\t1912\n"},
          {"ioports", "  0278-027a : parport0\n  d010-d012 : parport1\n"}},
         {{"parport0", 0x378}, {"parport1", 0xd010}}},
        {"addresses hidden from unprivileged readers are skipped",
         {{"ioports", "  0000-0000 : parport0\n"}}, {}},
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

TEST(DescribePorts, GivesEachPortItsPortOption)
{
    EXPECT_EQ(DescribePorts({{"parport0", 0x378}, {"parport1", 0x278}, {"parport2", 0xd010}}),
              "parport0 at 0x378: --port 1\n"
              "parport1 at 0x278: --port 2\n"
              "parport2 at 0xd010: --port 0xd010\n");
}

TEST(DescribePorts, PointsToTheModuleWhenNoneIsKnown)
{
    EXPECT_NE(DescribePorts({}).find("parport_pc"), std::string::npos);
}

}  // namespace
}  // namespace zorvek::cli
