// How a failure ends a run of zorvek-send: the message it shows and the status it ends with.
#include "cli/failure_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "cli/options.h"
#include "cli/port_check.h"
#include "port/dev_port.h"
#include "port/port_claim.h"
#include "port/port_user.h"
#include "tests/test_support.h"

namespace zorvek::cli {
namespace {

using testing::TCharacterSet;

// The name a failure is about is quoted where it stands, and nothing else is: a
// message that holds the name's text elsewhere is left as it is.
TEST(DescribeFailure, QuotesTheNameAFailureIsAbout)
{
    TCharacterSet Set("C.UTF-8");
    EXPECT_EQ(DescribeFailure(EFOpenError("dir/a\nb", "No such file or directory")),
              "Cannot open file 'dir/a'$'\\n''b': No such file or directory");
    EXPECT_EQ(DescribeFailure(EFOpenError("'", "in use by another program")),
              "Cannot open file \\': in use by another program");
    EXPECT_EQ(DescribeFailure(EFileChanged("port's")), "File changed while it was being sent: 'port'\\''s'");
    EXPECT_EQ(DescribeFailure(EFileShort("s's", 3, 4096)),
              "File shorter than its size says (3 of 4096 bytes): 's'\\''s'");
    EXPECT_EQ(DescribeFailure(EFileError("Cannot read file ", "a\tb", ": Input/output error")),
              "Cannot read file 'a'$'\\t''b': Input/output error");
    EXPECT_EQ(DescribeFailure(Exception("Cannot reach the printer port's registers")),
              "Cannot reach the printer port's registers");
    EXPECT_EQ(DescribeFailure(EFileTooLarge("big.v64")), "File too large to send (2 GiB or more): big.v64");
}

// The window has no room for an open failure's reason, but a message that names no file
// says nothing without it.
TEST(ShownFailure, GivesTheReasonOnlyWhereNoFileIsNamed)
{
    TCharacterSet Set("C.UTF-8");
    EXPECT_EQ(ShownFailure(EFOpenError("a\tb", "Permission denied")), "Cannot open file 'a'$'\\t''b'");
    EXPECT_EQ(ShownFailure(EFOpenError("", "No such file or directory")),
              "Cannot open file : No such file or directory");
    EXPECT_EQ(ShownFailure(EFileChanged("")), "File changed while it was being sent: ");
}

// --check gives each cause its status; a send fails alike whatever the cause; a command
// line that cannot be used is a usage error in both.
TEST(ExitStatusFor, MapsEachKindOfFailureToItsStatus)
{
    const struct {
        const char* Name;
        std::function<void()> Throw;
        TExitStatus Check, Send;
    } Cases[] = {
        {"access refused", [] { throw EPortAccess("refused"); }, ExitNoAccess, ExitFailed},
        {"base not allowed", [] { throw EPortNotAllowed("root only"); }, ExitNoAccess, ExitFailed},
        {"no port", [] { throw ENoPort("nothing"); }, ExitNoPort, ExitFailed},
        {"port held", [] { throw EPortBusy("held"); }, ExitPortHeld, ExitFailed},
        {"no answer in a wait", [] { throw EPortTimeout(); }, ExitNoAnswer, ExitFailed},
        {"no answer to the sync", [] { throw ENoAnswer("silent"); }, ExitNoAnswer, ExitFailed},
        {"usage", [] { throw EUsage("bad"); }, ExitUsage, ExitUsage},
        {"another exception", [] { throw Exception("other"); }, ExitFailed, ExitFailed},
        {"a standard one", [] { throw std::runtime_error("other"); }, ExitFailed, ExitFailed},
    };
    for (const auto& Case : Cases) {
        try {
            Case.Throw();
        } catch (const std::exception& Error) {
            EXPECT_EQ(ExitStatusFor(Error, TExitContext::Check), Case.Check) << Case.Name;
            EXPECT_EQ(ExitStatusFor(Error, TExitContext::Send), Case.Send) << Case.Name;
        }
    }
}

}  // namespace
}  // namespace zorvek::cli
