// The one list of exit statuses, and the tables that tell users about it: the README's
// and the man pages' must hold the same statuses, in the same order, each meaning begun
// as the list words it.
#include "channel/exit_status.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

using TRows = std::vector<std::pair<std::string, std::string>>;  // status, meaning

std::vector<std::string> ReadLines(const std::string& Name)
{
    std::ifstream File(std::string(ZORVEK_SOURCE_DIR) + "/" + Name);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(File, Line);) Lines.push_back(Line);
    return Lines;
}

std::string Trim(const std::string& Text)
{
    const auto First = Text.find_first_not_of(' ');
    return First == std::string::npos ? std::string()
                                      : Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

// The rows of the Markdown table under the header line Header.
TRows MarkdownTable(const std::vector<std::string>& Lines, const std::string& Header)
{
    TRows Rows;
    auto Line = std::ranges::find(Lines, Header);
    if (Line == Lines.end()) return Rows;
    for (Line += 2; Line != Lines.end() && Line->starts_with("| "); ++Line) {
        const auto Between = Line->find(" | ");
        Rows.emplace_back(Trim(Line->substr(2, Between - 2)),
                          Trim(Line->substr(Between + 3, Line->rfind(" |") - Between - 3)));
    }
    return Rows;
}

// The groups of .TP entries in the man page's [EXIT STATUS] section, a .PP between two.
std::vector<TRows> ManPageTables(const std::vector<std::string>& Lines)
{
    std::vector<TRows> Tables;
    auto Line = std::ranges::find(Lines, "[EXIT STATUS]");
    for (Tables.emplace_back(); Line != Lines.end() && ++Line != Lines.end() && !Line->starts_with("[");) {
        if (*Line == ".PP") Tables.emplace_back();
        if (Line->starts_with(".B ") && std::prev(Line)->starts_with(".TP"))
            Tables.back().emplace_back(Line->substr(3), "");
        else if (!Line->starts_with(".") && !Tables.back().empty())
            Tables.back().back().second += (Tables.back().back().second.empty() ? "" : " ") + *Line;
    }
    // The troff escapes for fonts and dashes, as the reader sees them.
    for (TRows& Rows : Tables)
        for (auto& Row : Rows)
            Row.second = std::regex_replace(std::regex_replace(Row.second, std::regex(R"(\\f[BIRP])"), ""),
                                            std::regex(R"(\\-)"), "-");
    return Tables;
}

// The list's statuses for Context, with their meanings.
TRows Listed(TExitContext Context)
{
    TRows Rows;
    for (const TExitStatusMeaning& Entry : ExitStatuses)
        if (Entry.Context == Context)
            Rows.emplace_back(ExitStatusText(Entry.Status), std::string(Entry.Meaning));
    return Rows;
}

bool BeginsAsListed(std::string Told, const std::string& Meaning)
{
    std::erase(Told, '`');
    if (!Told.empty()) Told[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Told[0])));
    return Told.starts_with(Meaning);
}

void ExpectAsListed(const TRows& Told, TExitContext Context, const std::string& Where)
{
    const TRows List = Listed(Context);
    ASSERT_EQ(Told.size(), List.size()) << Where;
    for (std::size_t Index = 0; Index < List.size(); ++Index) {
        EXPECT_EQ(Told[Index].first, List[Index].first) << Where;
        EXPECT_TRUE(BeginsAsListed(Told[Index].second, List[Index].second))
            << Where << ": status " << List[Index].first << " is told as \"" << Told[Index].second
            << "\", not begun as \"" << List[Index].second << "\"";
    }
}

TEST(ExitStatuses, TheReadmesTablesHoldTheList)
{
    const auto Readme = ReadLines("README.md");
    ExpectAsListed(MarkdownTable(Readme, "| exit status | meaning |"), TExitContext::Send,
                   "README, zorvek-send");
    ExpectAsListed(MarkdownTable(Readme, "| `--check` exit status | meaning |"), TExitContext::Check,
                   "README, --check");
}

TEST(ExitStatuses, TheManPagesHoldTheList)
{
    const auto Send = ManPageTables(ReadLines("packaging/man/zorvek-send.h2m"));
    ASSERT_EQ(Send.size(), 2u);
    ExpectAsListed(Send[0], TExitContext::Send, "zorvek-send(1)");
    ExpectAsListed(Send[1], TExitContext::Check, "zorvek-send(1), --check");
    const auto Window = ManPageTables(ReadLines("packaging/man/zorvek-sender.h2m"));
    ASSERT_EQ(Window.size(), 1u);
    ExpectAsListed(Window[0], TExitContext::Window, "zorvek-sender(1)");
}

// The help shows each status of a context on a line of its own, the signals' as a rule;
// the window tells a status the list holds by its meaning, and nothing for one it does not.
TEST(ExitStatuses, AreToldFromTheList)
{
    EXPECT_EQ(DescribeExitStatuses(TExitContext::Send),
              "  0        every file was sent\n"
              "  1        the transfer failed\n"
              "  2        usage error\n"
              "  128 + N  ended by signal N\n");
    EXPECT_EQ(ExitStatusMeaning(TExitContext::Check, 5), "the port is held by another driver or program");
    EXPECT_EQ(ExitStatusMeaning(TExitContext::Send, 5), "");
    EXPECT_EQ(ExitStatusMeaning(TExitContext::Send, 128), "");
}

}  // namespace
}  // namespace zorvek::testing
