#include "cli/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace zorvek::cli {
namespace {

// A pseudo-terminal whose size the test sets.
class TPseudoTerminal {
public:
    TPseudoTerminal()
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster >= 0 && grantpt(FMaster) == 0 && unlockpt(FMaster) == 0)
            FSlave = open(ptsname(FMaster), O_RDWR | O_NOCTTY);
    }
    ~TPseudoTerminal()
    {
        close(FSlave);
        close(FMaster);
    }
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    int Slave() const { return FSlave; }
    void Resize(unsigned short Columns) const
    {
        const winsize Size{24, Columns, 0, 0};
        ioctl(FMaster, TIOCSWINSZ, &Size);
    }

private:
    int FMaster = -1;
    int FSlave = -1;
};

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

}  // namespace
}  // namespace zorvek::cli
