// A program started with a standard descriptor closed must not get its port on it: its
// own messages to stderr would then be written into the I/O ports.
#include "process/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "port/dev_port.h"
#include "test_support.h"

namespace zorvek::testing {
namespace {

constexpr int ChildOk = 0;
constexpr int ChildEnsureFailed = 2;
constexpr int ChildNotOnNull = 3;

bool OnDevNull(int Fd)
{
    std::error_code Error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(Fd), Error) == "/dev/null";
}

// Starts a child with the Closed descriptors closed, as a shell's 2>&- would; it then
// starts as the programs do (EnsureStandardDescriptors when Ensure), opens the stand-in
// port file, and reports an error on stderr. Returns the child's exit status.
int StartWithClosed(const std::vector<int>& Closed, bool Ensure, const std::string& PortFile)
{
    const pid_t Child = fork();
    if (Child == 0) {
        for (const int Fd : Closed) close(Fd);
        if (Ensure) {
            try {
                EnsureStandardDescriptors();
            } catch (...) {
                _exit(ChildEnsureFailed);
            }
        }
        TDevPort Port(PortFile);
        std::cerr << "zorvek-send: Error waiting for port response" << std::endl;
        if (Ensure)
            for (const int Fd : Closed)
                if (!OnDevNull(Fd)) _exit(ChildNotOnNull);
        _exit(ChildOk);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(EnsureStandardDescriptors, KeepsThePortOffTheStandardDescriptors)
{
    const TScratchFolder Folder;
    const std::vector<std::uint8_t> Ports(0x400, 0x00);
    for (const std::vector<int>& Closed : {std::vector<int>{2}, {1}, {0, 1, 2}, {}}) {
        SCOPED_TRACE(::testing::PrintToString(Closed));
        const std::string PortFile = Folder.Write("port", Ports);
        EXPECT_EQ(StartWithClosed(Closed, true, PortFile), ChildOk);
        EXPECT_EQ(Folder.Read("port"), Ports) << "the stand-in port was written";
    }
}

// The fault the call prevents: without it the message lands in the ports from 0 up.
TEST(EnsureStandardDescriptors, WithoutItStderrBecomesThePort)
{
    const TScratchFolder Folder;
    const std::string PortFile = Folder.Write("port", std::vector<std::uint8_t>(0x400, 0x00));
    EXPECT_EQ(StartWithClosed({2}, false, PortFile), ChildOk);
    const auto Written = Folder.Read("port");
    EXPECT_EQ(std::string(Written.begin(), Written.begin() + 11), "zorvek-send");
}

}  // namespace
}  // namespace zorvek::testing
