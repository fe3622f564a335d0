#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvek {

// An I/O address as messages show it: "0xD010", "0x3F0".
inline std::string FormatIoAddress(std::uint16_t Address)
{
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%X", Address);
    return Text;
}

}  // namespace zorvek
