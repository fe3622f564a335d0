#include "port_instructions.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "The port instructions exist only on x86"
#endif

namespace zorvek {

// "memory" keeps the compiler from moving memory accesses across a port access, so the
// device sees every byte in the order the program wrote it.
std::uint8_t TPortInstructions::ReadByte(std::uint16_t Address)
{
    std::uint8_t Value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Address) : "memory");
    return Value;
}

void TPortInstructions::WriteByte(std::uint16_t Address, std::uint8_t Value)
{
    __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Address) : "memory");
}

}  // namespace zorvek
