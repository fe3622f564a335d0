#pragma once
// Test file contents, shared by the GoogleTest and Qt Test suites.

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

}  // namespace zorvek::testing
