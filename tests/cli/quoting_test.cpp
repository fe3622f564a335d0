/*
 * Checks how names are quoted for display, alone and inside messages. Expected strings pin the
 * exact form, and bash itself then reads the always-quoted form back, so a form that merely looks
 * right but stands for another name fails too.
 */
#include "cli/quoting.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

// POSIX leaves it to the program to declare this; the child gets the test's own environment
// through it.
extern char** environ;

namespace zorvek::cli {
namespace {

// What bash makes of Word: the name it stands for, if the quoting is right.
std::string ReadByBash(const std::string& Word)
{
    std::array<int, 2> Pipe{};
    if (pipe(Pipe.data()) != 0) return "no pipe";
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    // Word goes in unquoted so that bash parses its quoting. printf %s adds no newline, so a name
    // that ends in one still compares exactly.
    std::string Command = "printf %s " + Word;
    char* Args[] = {const_cast<char*>("bash"), const_cast<char*>("-c"), Command.data(), nullptr};
    pid_t Child = -1;
    const bool Started = posix_spawnp(&Child, "bash", &Actions, nullptr, Args, environ) == 0;
    posix_spawn_file_actions_destroy(&Actions);
    // The parent must drop its write end before reading: while any copy stays open, read would
    // block instead of returning 0 after the child exits.
    close(Pipe[1]);
    std::string Read;
    std::array<char, 256> Buffer{};
    for (ssize_t Count; (Count = read(Pipe[0], Buffer.data(), Buffer.size())) > 0;)
        Read.append(Buffer.data(), Count);
    close(Pipe[0]);
    // Child is still -1 if the spawn failed, and waitpid would take that as any child.
    if (Started) waitpid(Child, nullptr, 0);
    return Read;
}

// Every shown form is what bash reads back as the name.
TEST(Quoting, ShowsNamesAsTheShellWouldReadThem)
{
    struct TCase {
        std::string Name, Shown, Always;
    };
    // Shown stays bare for spaces and valid UTF-8, but a control character, a broken sequence or a
    // single quote forces quoting. Unprintable bytes without a short escape become three octal
    // digits, so 0x1b gives \033.
    const std::vector<TCase> Cases = {
        {"game.v64", "game.v64", "'game.v64'"},
        {"my game.v64", "my game.v64", "'my game.v64'"},
        {"caf\xc3\xa9.v64", "caf\xc3\xa9.v64", "'caf\xc3\xa9.v64'"},
        {"", "", "''"},
        {"a\nb", "'a'$'\\n''b'", "'a'$'\\n''b'"},
        {"\nx\n", "$'\\n''x'$'\\n'", "$'\\n''x'$'\\n'"},
        {"\x1b[31mred", "$'\\033''[31mred'", "$'\\033''[31mred'"},
        {"tab\there\r\x7f", "'tab'$'\\t''here'$'\\r\\177'", "'tab'$'\\t''here'$'\\r\\177'"},
        {"it's", "'it'\\''s'", "'it'\\''s'"},
        {"'\n'", "\\'$'\\n'\\'", "\\'$'\\n'\\'"},
        // A C1 control, stray bytes, a cut sequence, an overlong one, a surrogate, a
        // lead byte of no sequence.
        {"c1\xc2\x9bx", "'c1'$'\\302\\233''x'", "'c1'$'\\302\\233''x'"},
        {"\xff\xfe", "$'\\377\\376'", "$'\\377\\376'"},
        {"a\xe2\x80", "'a'$'\\342\\200'", "'a'$'\\342\\200'"},
        {"\xc0\xaf", "$'\\300\\257'", "$'\\300\\257'"},
        {"\xed\xa0\x80", "$'\\355\\240\\200'", "$'\\355\\240\\200'"},
        {"\xf8\x90\x80\x80", "$'\\370\\220\\200\\200'", "$'\\370\\220\\200\\200'"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Shown);
        EXPECT_EQ(QuoteName(Case.Name), Case.Shown);
        EXPECT_EQ(QuoteAlways(Case.Name), Case.Always);
        // Only the Always form goes to bash: a bare "my game.v64" would split into two words and
        // come back as "mygame.v64".
        EXPECT_EQ(ReadByBash(Case.Always), Case.Name);
    }
}

TEST(Quoting, QuotesTheNamesInAMessage)
{
    // The second name is also the tail of the first, so the longer match has to win; otherwise
    // "dir/" would be left outside the quotes.
    const std::vector<std::string> Names = {"dir/a\nb", "a\nb", "plain", "x'"};
    EXPECT_EQ(QuoteNamesIn("Cannot open file dir/a\nb: reason", Names),
              "Cannot open file 'dir/a'$'\\n''b': reason");
    // Both occurrences of the same name are replaced, and the plain one stays as it is.
    EXPECT_EQ(QuoteNamesIn("a\nb and a\nb, plain x'", Names),
              "'a'$'\\n''b' and 'a'$'\\n''b', plain 'x'\\'");
    EXPECT_EQ(QuoteNamesIn("File changed while it was being sent: plain", Names),
              "File changed while it was being sent: plain");
}

}  // namespace
}  // namespace zorvek::cli
