#include "port/parallel_ports.h"

#include <gtest/gtest.h>

#include "tests/fake_proc.h"

namespace zorvek::testing {
namespace {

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

TEST(PortHolder, NamesWhoHoldsThePort)
{
    const TKnownPort Port{"parport0", 0x378};
    const std::string Active = "sys/dev/parport/parport0/devices/active";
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

}  // namespace
}  // namespace zorvek::testing
