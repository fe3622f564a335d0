#pragma once

#include <string>
#include <string_view>

namespace zorvek {

// How zorvek-send and zorvek-sender end: the one list of their exit statuses. Their help
// is made from it, --check chooses from it, the window tells how its zorvek-send ended
// with it, and a test keeps the README's and the man pages' tables equal to it.
enum TExitStatus : int {
    ExitSuccess = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    // --check's causes.
    ExitNoAccess = 3,
    ExitNoPort = 4,
    ExitPortHeld = 5,
    ExitNoAnswer = 6,
    // What a shell reports for a program a signal ended: this plus the signal's number.
    ExitSignalBase = 128,
};

// Which program, and which of zorvek-send's modes, a status is told for.
enum class TExitContext { Send, Check, Window };

struct TExitStatusMeaning {
    TExitContext Context;
    TExitStatus Status;
    std::string_view Meaning;  // what the status says, as --help and the tables begin it
};

inline constexpr TExitStatusMeaning ExitStatuses[] = {
    {TExitContext::Send, ExitSuccess, "every file was sent"},
    {TExitContext::Send, ExitFailed, "the transfer failed"},
    {TExitContext::Send, ExitUsage, "usage error"},
    {TExitContext::Send, ExitSignalBase, "ended by signal N"},
    {TExitContext::Check, ExitSuccess, "the device answered the sync"},
    {TExitContext::Check, ExitUsage, "usage error"},
    {TExitContext::Check, ExitNoAccess, "no port access"},
    {TExitContext::Check, ExitNoPort, "no port at this base"},
    {TExitContext::Check, ExitPortHeld, "the port is held by another driver or program"},
    {TExitContext::Check, ExitNoAnswer, "the port is there, but the device did not answer"},
    {TExitContext::Check, ExitFailed, "anything else"},
    {TExitContext::Window, ExitSuccess, "the window was closed"},
    {TExitContext::Window, ExitFailed, "the program could not start"},
    {TExitContext::Window, ExitUsage, "usage error"},
};

// A status as the tables show it: "2", and "128 + N" for the signals.
std::string ExitStatusText(TExitStatus Status);

// The statuses of Context, one a line, each indented and followed by its meaning.
std::string DescribeExitStatuses(TExitContext Context);

// What Status means in Context; empty for a status the list does not hold.
std::string_view ExitStatusMeaning(TExitContext Context, int Status);

}  // namespace zorvek
