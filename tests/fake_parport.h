#pragma once
// A stand-in for ppdev: no real /dev/parportN is ever opened.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "port/port_claim.h"

namespace zorvek::testing {

// Records each call as text; Open and Claim answer from queues (by default: descriptor
// 3, 4, ... and success).
class TFakeParport : public TParportSystem {
public:
    std::vector<std::string> Calls;
    std::deque<int> OpenResults;
    std::deque<int> ClaimResults;
    std::optional<std::chrono::steady_clock::time_point> Deadline;
    bool ClaimThrows = false;

    int Open(const std::string& Path) override
    {
        Calls.push_back("open " + Path);
        return Next(OpenResults, FNextFd++);
    }
    int Claim(int Fd, std::chrono::steady_clock::time_point Until) override
    {
        Calls.push_back("claim " + std::to_string(Fd));
        if (ClaimThrows) throw Exception("Cannot set a time limit on a wait");
        Deadline = Until;
        return Next(ClaimResults, 0);
    }
    void Close(int Fd) override { Calls.push_back("close " + std::to_string(Fd)); }

private:
    static int Next(std::deque<int>& Results, int Default)
    {
        if (Results.empty()) return Default;
        const int Result = Results.front();
        Results.pop_front();
        return Result;
    }
    int FNextFd = 3;
};

}  // namespace zorvek::testing
