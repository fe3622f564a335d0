#pragma once

#include <cstdint>
#include <span>

namespace zorvek {

// FNV-1a over bytes in order: a fast digest, enough to tell a file that changed under
// its own sender from the bytes that went out.
class TFileDigest {
public:
    void Add(std::span<const std::uint8_t> Bytes) noexcept
    {
        for (const std::uint8_t Byte : Bytes) FValue = (FValue ^ Byte) * Prime;
    }
    bool operator==(const TFileDigest&) const = default;

private:
    static constexpr std::uint64_t Prime = 0x100000001B3;
    std::uint64_t FValue = 0xCBF29CE484222325;
};

}  // namespace zorvek
