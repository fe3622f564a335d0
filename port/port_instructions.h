#pragma once

#include <cstdint>

#include "transfer/port_access.h"

namespace zorvek {

// Port access with the processor's own in and out instructions (x86 only): each
// ReadByte is one inb, each WriteByte one outb, in program order. The process must
// have been granted the ports first (ioperm, see OpenPortAccess); an instruction on a
// port it was not granted faults.
class TPortInstructions : public TPortAccess {
public:
    std::uint8_t ReadByte(std::uint16_t Address) override;
    void WriteByte(std::uint16_t Address, std::uint8_t Value) override;
};

}  // namespace zorvek
