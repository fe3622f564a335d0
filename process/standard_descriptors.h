#pragma once

#include <string_view>

namespace zorvek {

// Opens /dev/null, read-only, on each of descriptors 0, 1 and 2 that is closed. Call it first in
// main, before any port is opened: a program started with stderr closed would otherwise
// get the port as descriptor 2 and write its own messages into the I/O ports. Throws
// zorvek::Exception if one cannot be opened; the program must then stop.
void EnsureStandardDescriptors();

// Flushes and closes stdout, as the last step of a program that wrote to it: output that
// could not be written fails the run, as in coreutils. The error may show only when the
// buffer is flushed, or when the file is closed. False after saying so on stderr,
// "PROGRAM: write error: REASON".
bool CloseStandardOutput(std::string_view Program);

}  // namespace zorvek
