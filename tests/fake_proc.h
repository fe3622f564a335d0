#pragma once
// A stand-in for /proc holding only the files a test gives it.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/test_support.h"

namespace zorvek::testing {

class TFakeProc {
public:
    // Path (relative to the fake /proc) → content.
    explicit TFakeProc(const std::map<std::string, std::string>& Files)
    {
        for (const auto& [Path, Content] : Files) {
            std::filesystem::create_directories(Root() / std::filesystem::path(Path).parent_path());
            std::ofstream(Root() / Path) << Content;
        }
    }
    std::filesystem::path Root() const { return FFolder.Path(""); }

private:
    TScratchFolder FFolder;
};

}  // namespace zorvek::testing
