#include "file_holds.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <csignal>

namespace zorvek {

int TFileHolds::LockExclusive(int Fd) const
{
    return flock(Fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// A break is told by a signal, SIGIO unless F_SETSIG names another, and SIGIO would end
// the process. So the signal is first made one whose default is to be ignored, for a
// break that comes before the next step; then the descriptor is given no owner, so
// that no signal is sent at all.
int TFileHolds::TakeReadLease(int Fd) const
{
    if (fcntl(Fd, F_SETSIG, SIGURG) != 0 || fcntl(Fd, F_SETLEASE, F_RDLCK) != 0) return errno;
    if (fcntl(Fd, F_SETOWN, 0) == 0) return 0;
    const int Error = errno;
    fcntl(Fd, F_SETLEASE, F_UNLCK);
    return Error;
}

bool TFileHolds::HoldsReadLease(int Fd) const
{
    return fcntl(Fd, F_GETLEASE) == F_RDLCK;
}

const TFileHolds& TFileHolds::Kernel()
{
    static const TFileHolds Holds;
    return Holds;
}

}  // namespace zorvek
