#pragma once
// A stand-in for the system calls that open port access: no real port is reached.

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/port_open.h"

namespace zorvek::testing {

// An access that only says which path it stands for.
// Where Target is given, every access goes on to it.
class TPathMarker : public TPortAccess {
public:
    explicit TPathMarker(std::string Path, TPortAccess* Target = nullptr)
        : FPath(std::move(Path)), FTarget(Target)
    {}
    const std::string& Path() const { return FPath; }
    std::uint8_t ReadByte(std::uint16_t Address) override { return FTarget ? FTarget->ReadByte(Address) : 0; }
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override
    {
        if (FTarget) FTarget->WriteByte(Address, Value);
    }

private:
    std::string FPath;
    TPortAccess* FTarget;
};

class TFakePortSystem : public TPortSystem {
public:
    bool BuildHasInstructions = true;
    std::map<std::uint16_t, int> GrantErrors;  // errno by port; the others are granted
    std::string Lockdown = "[none] integrity confidentiality\n";
    std::vector<std::uint16_t> GrantsTried;
    TPortAccess* Port = nullptr;  // where the accesses it opens go, if anywhere
    std::string DevPortRefusal;   // the reason /dev/port gives, where it is refused

    std::unique_ptr<TPortAccess> PortInstructions() override
    {
        return BuildHasInstructions ? std::make_unique<TPathMarker>("instructions", Port) : nullptr;
    }
    int GrantPort(std::uint16_t Address) override
    {
        GrantsTried.push_back(Address);
        const auto Error = GrantErrors.find(Address);
        return Error == GrantErrors.end() ? 0 : Error->second;
    }
    std::unique_ptr<TPortAccess> OpenDevPort() override
    {
        if (!DevPortRefusal.empty()) return std::make_unique<TRefusedPort>(DevPortRefusal);
        return std::make_unique<TPathMarker>("dev-port", Port);
    }
    bool HasDevPort() override { return DevPortPresent; }
    bool DevPortPresent = true;
    // Turning a port off fails only where the kernel has no ioperm at all.
    int RevokePort(std::uint16_t) override { return KernelHasIoperm ? 0 : ENOSYS; }
    std::string LockdownState() override { return Lockdown; }
    bool KernelHasIoperm = true;
};

}  // namespace zorvek::testing
