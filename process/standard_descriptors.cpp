#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "transfer/exception.h"

namespace zorvek {

void EnsureStandardDescriptors()
{
    for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd) {
        if (fcntl(Fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free descriptor: Fd, since those below it are open by now.
        // Read-only, so that output meant for a closed stdout or stderr still fails.
        if (open("/dev/null", O_RDONLY) < 0)
            throw Exception("Cannot open /dev/null on closed descriptor " + std::to_string(Fd) + ": " +
                            std::strerror(errno));
    }
}

bool CloseStandardOutput(std::string_view Program)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && close(STDOUT_FILENO) == 0) return true;
    std::cerr << Program << ": write error" << (errno != 0 ? std::string(": ") + std::strerror(errno) : "")
              << '\n';
    return false;
}

}  // namespace zorvek
