#pragma once

#include "transfer/progress_channel.h"

namespace zorvek::cli {

// The progress channel (--progress-fd) of the program that runs zorvek-send: the lines
// of progress_channel.h, each written whole.
class TProgressPipe {
public:
    // Fd must already be an open pipe: checked before any port or file is opened, so
    // that none of them can take its number and receive the lines. Throws Exception.
    explicit TProgressPipe(int Fd);

    // Throws Exception when the line cannot be written.
    void Write(const TProgressLine& Line) const;

private:
    int FFd;
};

}  // namespace zorvek::cli
