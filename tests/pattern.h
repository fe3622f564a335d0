#pragma once
// Test file contents, shared by the GoogleTest and Qt Test suites.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvek::testing {

// Bytes whose values depend on their position, so that a lost or doubled byte shows.
inline std::vector<std::uint8_t> Pattern(std::size_t Size, unsigned Seed = 1)
{
    std::vector<std::uint8_t> Bytes(Size);
    for (std::size_t Index = 0; Index < Size; ++Index)
        Bytes[Index] = static_cast<std::uint8_t>((Index * 131 + Index / 251 + Seed * 7) & 0xFF);
    return Bytes;
}

// The first four bytes of an N64 image in each of its three orders.
constexpr std::array<std::uint8_t, 4> V64Head{0x37, 0x80, 0x40, 0x12};
constexpr std::array<std::uint8_t, 4> Z64Head{0x80, 0x37, 0x12, 0x40};
constexpr std::array<std::uint8_t, 4> N64Head{0x40, 0x12, 0x37, 0x80};

// An N64 image of Size bytes that begins with Head: the pattern after it.
inline std::vector<std::uint8_t> Image(std::size_t Size, const std::array<std::uint8_t, 4>& Head)
{
    std::vector<std::uint8_t> Bytes = Pattern(Size);
    for (std::size_t Index = 0; Index < Head.size() && Index < Size; ++Index) Bytes[Index] = Head[Index];
    return Bytes;
}

// Where each byte of a four-byte group in the device's order comes from in an image of
// the other two orders.
constexpr std::array<std::size_t, 4> FromZ64{1, 0, 3, 2};
constexpr std::array<std::size_t, 4> FromN64{2, 3, 0, 1};

// Bytes with each whole group of four permuted by index: byte I of a group is byte
// From[I] of the same group in Bytes. A last group short of four stays as it is.
inline std::vector<std::uint8_t> Regrouped(const std::vector<std::uint8_t>& Bytes,
                                           const std::array<std::size_t, 4>& From)
{
    std::vector<std::uint8_t> Result = Bytes;
    for (std::size_t Group = 0; Group + 4 <= Bytes.size(); Group += 4)
        for (std::size_t Index = 0; Index < 4; ++Index) Result[Group + Index] = Bytes[Group + From[Index]];
    return Result;
}

}  // namespace zorvek::testing
