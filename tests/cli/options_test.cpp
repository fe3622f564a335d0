/*
 * Runs command lines through ParseOptions and checks either the option fields that come back or
 * the text of the EUsage it throws. Parse turns a list of words into the argument array a main
 * would get, and the tables of accepted and refused lines, the port access cases and the file
 * limit go through it. The last test starts from ParsePort instead and applies its result to a
 * TGameDoctor, to see which port settings change.
 */
#include "cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorvek::cli {
namespace {

using ::testing::HasSubstr;

// Takes the words by value, since ParseOptions wants writable character pointers and these point
// straight into the strings held here.
TOptions Parse(std::vector<std::string> Words)
{
    // Must come before the pointers are collected: inserting can move the strings and would leave
    // earlier pointers dangling.
    Words.insert(Words.begin(), "zorvek-send");
    std::vector<char*> Args;
    for (auto& Word : Words) Args.push_back(Word.data());
    // The array ends in a null pointer, as a main's does, and the count leaves it out: "-p 2 a b"
    // gives a count of 5 and 6 entries.
    Args.push_back(nullptr);
    return ParseOptions(static_cast<int>(Words.size()), Args.data());
}

struct TGoodCase {
    std::vector<std::string> Words;
    TMode Mode;
    bool Quiet;
    // False when the port was given as an address. The row's Port is then only a filler and is not
    // compared.
    bool Named;
    TParallelPort Port;
    std::uint16_t Base;
    std::vector<std::string> Files;
};

TEST(ParseOptions, AcceptsTheDocumentedForms)
{
    // The addresses include both ends of the range, 256 (0x100) and 0xFFFC. "--" turns the "-p"
    // after it into a file name, --help is accepted although an unknown option follows it, and the
    // modes that send nothing need no file.
    const std::vector<TGoodCase> Cases = {
        {{"a.v64"}, TMode::Send, false, true, ppLPT1, 0x378, {"a.v64"}},
        {{"-p", "2", "a", "b"}, TMode::Send, false, true, ppLPT2, 0x278, {"a", "b"}},
        {{"--port=1", "a"}, TMode::Send, false, true, ppLPT1, 0x378, {"a"}},
        {{"--port", "0xd010", "a"}, TMode::Send, false, false, ppLPT1, 0xd010, {"a"}},
        {{"-p", "0XFFFC", "a"}, TMode::Send, false, false, ppLPT1, 0xfffc, {"a"}},
        {{"-p", "256", "a"}, TMode::Send, false, false, ppLPT1, 0x100, {"a"}},
        {{"--simulate", "-q", "a"}, TMode::Simulate, true, true, ppLPT1, 0x378, {"a"}},
        {{"a", "--quiet", "b"}, TMode::Send, true, true, ppLPT1, 0x378, {"a", "b"}},
        {{"--", "-p"}, TMode::Send, false, true, ppLPT1, 0x378, {"-p"}},
        {{"-l"}, TMode::ListPorts, false, true, ppLPT1, 0x378, {}},
        {{"--list-ports"}, TMode::ListPorts, false, true, ppLPT1, 0x378, {}},
        {{"--check", "-p", "0xd010"}, TMode::Check, false, false, ppLPT1, 0xd010, {}},
        {{"--help", "--bogus"}, TMode::Help, false, true, ppLPT1, 0x378, {}},
        {{"-h"}, TMode::Help, false, true, ppLPT1, 0x378, {}},
        {{"--version"}, TMode::Version, false, true, ppLPT1, 0x378, {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Words));
        const TOptions Options = Parse(Case.Words);
        EXPECT_EQ(Options.Mode, Case.Mode);
        EXPECT_EQ(Options.Quiet, Case.Quiet);
        EXPECT_EQ(Options.Port.Named, Case.Named);
        if (Case.Named) {
            EXPECT_EQ(Options.Port.Port, Case.Port);
        }
        EXPECT_EQ(Options.Port.Base, Case.Base);
        EXPECT_EQ(Options.Files, Case.Files);
    }
}

TEST(ParseOptions, RefusesWhatCannotBeCarriedOut)
{
    // Shared by every refused number. 0xFF and 0xFFFD lie just outside the range, 0x37a is inside
    // it but leaves 2 when divided by 4, and 0x10000 would become 0 if it were cut to 16 bits.
    const std::string Range = "from 0x100 to 0xFFFC that is a multiple of 4";
    // Options are named in full even when shortened, so "--qui=" is reported as --quiet. In a
    // cluster the letter at fault is named: "-qx" blames x, and "-qp" finds p without its value.
    // Control characters in a bad value must come out escaped, so that the message cannot act on
    // the terminal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{"-p", "3", "a"}, Range},
        {{"-p", "0xFF", "a"}, Range},
        {{"-p", "0xFFFD", "a"}, Range},
        {{"-p", "0x10000", "a"}, Range},
        {{"-p", "0x37a", "a"}, Range},
        {{"-p", "0x", "a"}, Range},
        {{"-p", "", "a"}, Range},
        {{"-p", "-888", "a"}, Range},
        {{"-p", "888x", "a"}, Range},
        {{"--port=LPT1", "a"}, "invalid port 'LPT1'"},
        {{"-p"}, "option '-p' needs a value"},
        {{"--port"}, "option '--port' needs a value"},
        {{"--bogus", "a"}, "unknown option '--bogus'"},
        {{"--bogus=1", "a"}, "unknown option '--bogus'"},
        {{"--quiet=yes", "a"}, "option '--quiet' takes no value"},
        {{"--qui=", "a"}, "option '--quiet' takes no value"},
        {{"--simulate=1", "a"}, "option '--simulate' takes no value"},
        {{"-x", "a"}, "unknown option '-x'"},
        {{"-qx", "a"}, "unknown option '-x'"},
        {{"-qp"}, "option '-p' needs a value"},
        {{}, "no FILE given"},
        {{"-q"}, "no FILE given"},
        {{"-l", "a"}, "--list-ports takes no FILE"},
        {{"--check", "a"}, "--check takes no FILE"},
        // Two modes are refused as conflicting in either order, not taken as the last.
        {{"--check", "--simulate"}, "--check and --simulate cannot be used together"},
        {{"--simulate", "--check"}, "--simulate and --check cannot be used together"},
        {{"-l", "--check"}, "--list-ports and --check cannot be used together"},
        {{"--simulate", "a", "-l"}, "--simulate and --list-ports cannot be used together"},
        {{"--port-access=ioperm", "a"}, "invalid port access 'ioperm': use auto, instructions or dev-port"},
        {{"--port-access=", "a"}, "invalid port access ''"},
        {{"--port-access=\x1b]0;x\a", "a"}, "invalid port access $'\\033'']0;x'$'\\a':"},
        {{"--port-access"}, "option '--port-access' needs a value"},
    };
    for (const auto& [Words, Message] : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Words));
        try {
            Parse(Words);
            // Reached only when nothing was thrown; without it an accepted line would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const EUsage& Error) {
            EXPECT_THAT(Error.what(), HasSubstr(Message));
        }
    }
}

TEST(ParseOptions, ChoosesThePortAccessPath)
{
    const std::vector<std::pair<std::vector<std::string>, TAccessPath>> Cases = {
        {{"a"}, TAccessPath::Auto},
        {{"--port-access=auto", "a"}, TAccessPath::Auto},
        {{"--port-access", "instructions", "a"}, TAccessPath::Instructions},
        {{"a", "--port-access=dev-port"}, TAccessPath::DevPort},
    };
    for (const auto& [Words, Path] : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Words));
        EXPECT_EQ(Parse(Words).Access, Path);
    }
}

TEST(ParseOptions, TakesAtMost255Files)
{
    // 255 and 256 sit on either side of the limit, so a limit off by one in either direction fails
    // here.
    EXPECT_EQ(Parse(std::vector<std::string>(255, "f")).Files.size(), 255U);
    try {
        Parse(std::vector<std::string>(256, "f"));
        ADD_FAILURE() << "256 files accepted";
    } catch (const EUsage& Error) {
        EXPECT_THAT(Error.what(), HasSubstr("at most 255"));
    }
}

TEST(PortChoice, SetsTheNamedPortOrTheBase)
{
    // Reads give 0 and writes are dropped, so the test touches no hardware.
    struct TDummyAccess : TPortAccess {
        std::uint8_t ReadByte(std::uint16_t) override { return 0; }
        void WriteByte(std::uint16_t, std::uint8_t) override {}
    } Access;
    TGameDoctor Doctor(nullptr, Access);
    ParsePort("2").ApplyTo(Doctor);
    EXPECT_EQ(Doctor.Port(), ppLPT2);
    EXPECT_EQ(Doctor.PortBase(), 0x278);
    // Applied to the same object on purpose: after port 2 was set, it shows what an address leaves
    // unchanged.
    ParsePort("0xd010").ApplyTo(Doctor);
    EXPECT_EQ(Doctor.Port(), ppLPT2);  // Port keeps its value; only the base moves
    EXPECT_EQ(Doctor.PortBase(), 0xd010);
}

}  // namespace
}  // namespace zorvek::cli
