#pragma once

#include <QString>
#include <optional>

namespace zorvek {

// What the window's command line asks for. --help, --version and a command line that
// cannot be used are answered at once; ExitStatus is then how the program ends.
struct TWindowOptions {
    bool Simulate = false;
    // FILE, as a full path: the window starts with it chosen, as a confirmed Open leaves it.
    std::optional<QString> File;
    std::optional<int> ExitStatus;
};

// Reads the command line before there is an application object, so it may run before
// privileges are given up: Qt itself is handed no arguments (its own options can load
// libraries). Help and version go to stdout, usage errors to stderr (exit status 2).
TWindowOptions ReadWindowOptions(int Argc, const char* const Argv[]);

}  // namespace zorvek
