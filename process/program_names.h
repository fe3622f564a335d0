#pragma once

namespace zorvek {

// The two programs' names: the files they are installed as, and how each names itself
// in what it says. The window runs the sender by this name from its own folder.
inline constexpr char SendProgramName[] = "zorvek-send";
inline constexpr char WindowProgramName[] = "zorvek-sender";

}  // namespace zorvek
