#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "port/port_mode.h"
#include "tests/cli/pseudo_terminal.h"

namespace zorvek::cli {
namespace {

using zorvek::testing::TPseudoTerminal;

TEST(Terminal, RedrawsOnlyOnATerminalThatUnderstandsIt)
{
    const TPseudoTerminal Terminal;
    ASSERT_GE(Terminal.Slave(), 0);
    const int File = open("/dev/null", O_WRONLY);
    struct TCase {
        int Fd;
        const char* Term;
        bool Redraw;
    };
    const TCase Cases[] = {{Terminal.Slave(), "xterm-256color", true}, {Terminal.Slave(), "linux", true},
                           {Terminal.Slave(), "dumb", false},          {Terminal.Slave(), "", false},
                           {Terminal.Slave(), nullptr, false},         {File, "xterm", false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Term ? Case.Term : "unset");
        EXPECT_EQ(CanRedraw(Case.Fd, Case.Term), Case.Redraw);
    }
    close(File);
}

TEST(Terminal, ReadsTheWidthAgainAfterAResize)
{
    const TPseudoTerminal Terminal;
    ASSERT_GE(Terminal.Slave(), 0);
    HandleTerminalSignals();
    Terminal.Resize(100);
    EXPECT_EQ(TerminalColumns(Terminal.Slave()), 100u);
    for (const auto& [Columns, Read] : {std::pair{50, 50u}, {0, 80u}, {132, 132u}}) {
        Terminal.Resize(static_cast<unsigned short>(Columns));
        std::raise(SIGWINCH);
        EXPECT_EQ(TerminalColumns(Terminal.Slave()), Read);
    }
}

// A port whose ECR is in ECP mode and which says on stderr what is written to it, so a
// death test can show it.
class TReportingPort : public TPortAccess {
public:
    std::uint8_t ReadByte(std::uint16_t) override { return 0x75; }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        std::fprintf(stderr, "write 0x%X = 0x%02X\n", Address, Value);
    }
};

TEST(TerminalDeathTest, EndingSignalsPutBackThePortsMode)
{
    for (const int Signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                HandleEndingSignals();
                TReportingPort Port;
                const TPortModeSwitch Mode(Port, 0x77A);
                std::raise(Signal);
            },
            ::testing::KilledBySignal(Signal), "^write 0x77A = 0x34\nwrite 0x77A = 0x75\n$");
    }
}

}  // namespace
}  // namespace zorvek::cli
