/*
 * Sorts a caught exception by its dynamic type, into an exit status or into text, and keeps no
 * state between calls. Both text functions build on QuotedMessage and differ in when an open
 * failure's reason is added.
 */
#include "failure_status.h"

#include "channel/quoting.h"
#include "options.h"
#include "port/dev_port.h"
#include "port/port_claim.h"
#include "port/port_user.h"
#include "port_check.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

template <typename TKind>
bool Is(const std::exception& Error)
{
    // The pointer form of the cast gives null on a mismatch instead of throwing; a class derived
    // from TKind matches too.
    return dynamic_cast<const TKind*>(&Error) != nullptr;
}

std::string QuotedMessage(const std::exception& Error)
{
    const auto* FileError = dynamic_cast<const EFileError*>(&Error);
    // Any other kind of failure keeps its what() text, with no quoting added here.
    return FileError ? FileError->MessageWith(QuoteName(FileError->FileName())) : Error.what();
}

}  // namespace

// An open failure that names no file would say nothing without its reason.
std::string ShownFailure(const std::exception& Error)
{
    const auto* OpenError = dynamic_cast<const EFOpenError*>(&Error);
    return OpenError && OpenError->FileName().empty() ? DescribeFailure(Error) : QuotedMessage(Error);
}

std::string DescribeFailure(const std::exception& Error)
{
    const auto* OpenError = dynamic_cast<const EFOpenError*>(&Error);
    return OpenError ? QuotedMessage(Error) + ": " + OpenError->Reason() : QuotedMessage(Error);
}

TExitStatus ExitStatusFor(const std::exception& Error, TExitContext Context)
{
    // Tested before Context, so a usage error gives ExitUsage in a check too.
    if (Is<EUsage>(Error)) return ExitUsage;
    // The finer statuses below are for a check alone: EPortBusy gives ExitPortHeld there, but
    // ExitFailed in a send.
    if (Context != TExitContext::Check) return ExitFailed;
    if (Is<EPortAccess>(Error) || Is<EPortNotAllowed>(Error)) return ExitNoAccess;
    if (Is<ENoPort>(Error)) return ExitNoPort;
    if (Is<EPortBusy>(Error)) return ExitPortHeld;
    if (Is<ENoAnswer>(Error) || Is<EPortTimeout>(Error)) return ExitNoAnswer;
    return ExitFailed;
}

}  // namespace zorvek::cli
