#pragma once

namespace zorvek {

// Opens /dev/null, read-only, on each of descriptors 0, 1 and 2 that is closed. Call it first in
// main, before any port is opened: a program started with stderr closed would otherwise
// get the port as descriptor 2 and write its own messages into the I/O ports. Throws
// zorvek::Exception if one cannot be opened; the program must then stop.
void EnsureStandardDescriptors();

}  // namespace zorvek
