/*
 * Checks on a pseudo-terminal which descriptor and terminal type permit redrawing, and that the
 * column count follows a resize once SIGWINCH has arrived.
 */
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <utility>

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
    // The last row pairs a capable type with /dev/null, so the descriptor alone must make it
    // false.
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
    // Comes before the raise below, since SIGWINCH is ignored by default.
    HandleTerminalSignals();
    Terminal.Resize(100);
    EXPECT_EQ(TerminalColumns(Terminal.Slave()), 100u);
    // A reported width of 0 reads as 80, not as the 50 before it.
    for (const auto& [Columns, Read] : {std::pair{50, 50u}, {0, 80u}, {132, 132u}}) {
        Terminal.Resize(static_cast<unsigned short>(Columns));
        // raise returns after any handler has run, so the next read comes after it.
        std::raise(SIGWINCH);
        EXPECT_EQ(TerminalColumns(Terminal.Slave()), Read);
    }
}

}  // namespace
}  // namespace zorvek::cli
