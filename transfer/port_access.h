#pragma once

#include <cstdint>

namespace zorvek {

// Single-byte access to absolute I/O addresses. Every call is exactly one port access,
// in program order: implementations never buffer, merge or cache.
class TPortAccess {
public:
    virtual ~TPortAccess() = default;
    virtual std::uint8_t ReadByte(std::uint16_t Address) = 0;
    virtual void WriteByte(std::uint16_t Address, std::uint8_t Value) = 0;
};

}  // namespace zorvek
