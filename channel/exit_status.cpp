/*
 * Builds help text from the exit status table and looks up single meanings in it. Both match on
 * context, since one number can mean different things in each.
 */
#include "exit_status.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace zorvek {

std::string ExitStatusText(TExitStatus Status)
{
    return Status == ExitSignalBase ? std::to_string(Status) + " + N" : std::to_string(Status);
}

std::string DescribeExitStatuses(TExitContext Context)
{
    std::string Text;
    for (const TExitStatusMeaning& Entry : ExitStatuses)
        if (Entry.Context == Context) {
            std::string Status = ExitStatusText(Entry.Status);
            // Nine columns, or more for a longer status: "2" gains eight spaces, "128 + N" two.
            Status.resize(std::max<std::size_t>(Status.size() + 2, 9), ' ');
            Text += "  " + Status + std::string(Entry.Meaning) + '\n';
        }
    return Text;
}

std::string_view ExitStatusMeaning(TExitContext Context, int Status)
{
    const auto* Found = std::ranges::find_if(ExitStatuses, [&](const TExitStatusMeaning& Entry) {
        // 128 alone names no signal, so it finds nothing.
        return Entry.Context == Context && Entry.Status == Status && Status != ExitSignalBase;
    });
    return Found == std::end(ExitStatuses) ? std::string_view() : Found->Meaning;
}

}  // namespace zorvek
