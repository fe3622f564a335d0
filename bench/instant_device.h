#pragma once

#include <cstdint>

#include "transfer/port_access.h"

// A device that answers every strobe change at once (bit 1 follows bit 0) and counts
// accesses. Defined in its own file so that no caller can see through its calls:
// both the component and the reference loop pay for real virtual calls.
class TInstantDevice : public zorvek::TPortAccess {
public:
    std::uint8_t ReadByte(std::uint16_t Address) override;
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override;
    std::uint64_t Accesses = 0;

private:
    std::uint8_t FControl = 0x04;
};

// Made elsewhere, so the caller does not know which implementation it gets.
zorvek::TPortAccess& InstantDevicePort(TInstantDevice& Device);
