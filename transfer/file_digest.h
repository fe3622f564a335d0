#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace zorvek {

// A digest of bytes in order, however they are split between calls: enough to tell a
// file that changed under its own sender from the bytes that went out. Eight bytes at a
// time through a multiply and a rotation, each step one-to-one in the word and in the
// state before it, so that a file that differs in one word always gives another digest;
// a tenth of a nanosecond a byte, beside a port access's microsecond.
class TFileDigest {
public:
    void Add(std::span<const std::uint8_t> Bytes) noexcept
    {
        while (FPendingCount != 0 && !Bytes.empty()) {
            FPending[FPendingCount++] = Bytes.front();
            Bytes = Bytes.subspan(1);
            if (FPendingCount == WordSize) {
                Mix(FPending);
                FPendingCount = 0;
            }
        }
        if (FPendingCount != 0) return;  // all taken into the word being filled
        for (; Bytes.size() >= WordSize; Bytes = Bytes.subspan(WordSize)) Mix(Bytes.data());
        std::memcpy(FPending, Bytes.data(), Bytes.size());
        FPendingCount = Bytes.size();
    }

    bool operator==(const TFileDigest& Other) const noexcept
    {
        return FValue == Other.FValue && FPendingCount == Other.FPendingCount &&
               std::memcmp(FPending, Other.FPending, FPendingCount) == 0;
    }

private:
    static constexpr std::size_t WordSize = 8;

    void Mix(const std::uint8_t* Bytes) noexcept
    {
        std::uint64_t Word;
        std::memcpy(&Word, Bytes, WordSize);
        FValue = std::rotl(FValue ^ Word * 0x9E3779B97F4A7C15, 31) * 0xC2B2AE3D27D4EB4F;
    }

    std::uint64_t FValue = 0xCBF29CE484222325;
    std::uint8_t FPending[WordSize] = {};
    std::size_t FPendingCount = 0;
};

}  // namespace zorvek
