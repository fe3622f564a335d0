/*
 * Sends progress lines over a descriptor that must already be a FIFO at construction and that
 * stays open when the object goes.
 */
#include "progress_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zorvek::cli {

TProgressPipe::TProgressPipe(int Fd) : FFd(Fd)
{
    struct stat Status {};
    if (fstat(Fd, &Status) != 0 || !S_ISFIFO(Status.st_mode))
        throw Exception("The progress descriptor " + std::to_string(Fd) + " is not an open pipe");
}

void TProgressPipe::Write(const TProgressLine& Line) const
{
    const std::string Text = FormatProgressLine(Line);
    // A write may take only part of the text: if 25 of 40 bytes go, the next turn sends the
    // remaining 15.
    for (std::size_t Done = 0; Done < Text.size();) {
        const ssize_t Count = write(FFd, Text.data() + Done, Text.size() - Done);
        if (Count < 0 && errno == EINTR) continue;
        if (Count < 0) throw Exception(std::string("Cannot report progress: ") + std::strerror(errno));
        Done += static_cast<std::size_t>(Count);
    }
}

}  // namespace zorvek::cli
