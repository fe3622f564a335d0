#include "channel/quoting.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

extern char** environ;

namespace zorvek::testing {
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
    std::string Command = "printf %s " + Word;
    char* Args[] = {const_cast<char*>("bash"), const_cast<char*>("-c"), Command.data(), nullptr};
    pid_t Child = -1;
    const bool Started = posix_spawnp(&Child, "bash", &Actions, nullptr, Args, environ) == 0;
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Read = ReadToEnd(Pipe[0]);
    if (Started) waitpid(Child, nullptr, 0);
    return Read;
}

// Every shown form is what bash reads back as the name, in either locale.
TEST(Quoting, ShowsNamesAsTheShellWouldReadThem)
{
    struct TCase {
        std::string Name, InUtf8, InC;  // as shown in a UTF-8 locale and in the C locale
    };
    const std::vector<TCase> Cases = {
        {"game.v64", "game.v64", "game.v64"},
        {"my game.v64", "my game.v64", "my game.v64"},
        {"", "", ""},
        {"caf\xc3\xa9.v64", "caf\xc3\xa9.v64", "'caf'$'\\303\\251''.v64'"},
        // 0x9B, a C1 control byte to a terminal that takes 8-bit controls.
        {"\xc3\x9b", "\xc3\x9b", "$'\\303\\233'"},
        {"\xf0\x9f\x8e\xae.v64", "\xf0\x9f\x8e\xae.v64", "$'\\360\\237\\216\\256''.v64'"},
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
        // Format characters: a right-to-left override that shows "gamev46.exe" as
        // "game" + "exe.64v", a right-to-left isolate and its end, a zero-width space,
        // a byte-order mark, a soft hyphen, a tag character, a line separator.
        {"game\xe2\x80\xae"
         "46v.exe",
         "'game'$'\\342\\200\\256''46v.exe'", "'game'$'\\342\\200\\256''46v.exe'"},
        {"\xe2\x81\xa7x\xe2\x81\xa9", "$'\\342\\201\\247''x'$'\\342\\201\\251'",
         "$'\\342\\201\\247''x'$'\\342\\201\\251'"},
        {"a\xe2\x80\x8b"
         "b",
         "'a'$'\\342\\200\\213''b'", "'a'$'\\342\\200\\213''b'"},
        {"\xef\xbb\xbfrom", "$'\\357\\273\\277''rom'", "$'\\357\\273\\277''rom'"},
        {"soft\xc2\xad", "'soft'$'\\302\\255'", "'soft'$'\\302\\255'"},
        {"\xf3\xa0\x81\x81", "$'\\363\\240\\201\\201'", "$'\\363\\240\\201\\201'"},
        {"a\xe2\x80\xa8"
         "b",
         "'a'$'\\342\\200\\250''b'", "'a'$'\\342\\200\\250''b'"},
    };
    for (const auto& [Locale, Shown] : {std::pair{"C.UTF-8", &TCase::InUtf8}, std::pair{"C", &TCase::InC}}) {
        TCharacterSet Set(Locale);
        for (const auto& Case : Cases) {
            const std::string& Expected = Case.*Shown;
            SCOPED_TRACE(Locale + (": " + Expected));
            EXPECT_EQ(QuoteName(Case.Name), Expected);
            const std::string Always = QuoteAlways(Case.Name);
            EXPECT_EQ(Always, Expected == Case.Name ? "'" + Case.Name + "'" : Expected);
            EXPECT_EQ(ReadByBash(Always), Case.Name);
        }
    }
}

}  // namespace
}  // namespace zorvek::testing
