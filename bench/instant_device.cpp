/*
 * Keeps the last byte written to LPT1's control register and derives every read from it: 0x04
 * reads as 0xC4, 0x05 as 0xC7.
 */
#include "instant_device.h"

#include "transfer/printer_port.h"

std::uint8_t TInstantDevice::ReadByte(std::uint16_t)
{
    ++Accesses;
    return static_cast<std::uint8_t>(0xC4 | (FControl & 0x01) | (FControl & 0x01) << 1);
}

void TInstantDevice::WriteByte(std::uint16_t Address, std::uint8_t Value)
{
    ++Accesses;
    if (Address == zorvek::StandardPorts[zorvek::ppLPT1].Base + zorvek::ControlOffset) FControl = Value;
}

zorvek::TPortAccess& InstantDevicePort(TInstantDevice& Device)
{
    return Device;
}
