#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace zorvek {

// The PC printer port as this program knows it: where the standard ports are and what
// the user calls them, where the registers lie, the control register's lines and values,
// how far a port's addresses reach, and where its extended control register (ECR) is.
// Every layer and the simulator take these from here; no other file writes an address
// or an offset of a port.

// The printer-port choice.
enum TParallelPort : std::uint8_t { ppLPT1 = 0, ppLPT2 = 1 };

struct TStandardPort {
    TParallelPort Port;
    std::string_view Name;    // "LPT1"
    std::string_view Choice;  // what --port and the window's port box take for it: "1"
    std::uint16_t Base;       // the address of its data register
};

// In TParallelPort's order.
inline constexpr std::array<TStandardPort, 2> StandardPorts{{
    {ppLPT1, "LPT1", "1", 0x378},
    {ppLPT2, "LPT2", "2", 0x278},
}};

// The standard port Port names; nullptr for an ordinal that names none.
constexpr const TStandardPort* FindStandardPort(TParallelPort Port)
{
    return Port < StandardPorts.size() ? &StandardPorts[Port] : nullptr;
}

// The registers the link uses, as offsets from a port's base. Status (base + 1) stays
// unread: the device answers on control's lines.
constexpr std::uint16_t DataOffset = 0;
constexpr std::uint16_t ControlOffset = 2;

// The control register's lines the link uses: the host drives the strobe and the
// initialise line, and the device answers a byte on auto-feed and a sync step on
// select-in.
constexpr std::uint8_t StrobeBit = 0x01;
constexpr std::uint8_t ByteAnswerBit = 0x02;
constexpr std::uint8_t InitBit = 0x04;
constexpr std::uint8_t SyncAnswerBit = 0x08;

// The only values the link writes to control, always as whole bytes.
constexpr std::uint8_t ControlInitLow = 0x00;     // initialise low: a sync step
constexpr std::uint8_t ControlRest = 0x04;        // initialise high, strobe 0
constexpr std::uint8_t ControlStrobeHigh = 0x05;  // initialise high, strobe 1

// How far a port's registers reach: eight addresses from its base (an EPP port's data
// registers end at base + 7), three from its high base (an ECP port's FIFO,
// configuration B and ECR).
constexpr unsigned BaseRegisterCount = 8;
constexpr unsigned HighRegisterCount = 3;

// The ECR is the third register of the high base. A port on the ISA bus has its high
// base 0x400 above its base; the legacy bases are the standard ports' and the one that
// monochrome display cards carried.
constexpr std::uint16_t EcrOffset = 2;
constexpr std::uint16_t LegacyHighBaseOffset = 0x400;
inline constexpr std::array<std::uint16_t, 3> LegacyBases{StandardPorts[ppLPT1].Base,
                                                          StandardPorts[ppLPT2].Base, 0x3BC};
// Where a legacy port at Base has its ECR, if it has one.
constexpr std::uint16_t LegacyEcrAddress(std::uint16_t Base)
{
    return static_cast<std::uint16_t>(Base + LegacyHighBaseOffset + EcrOffset);
}

// The bases an add-in card may be given on the command line: the registers the link
// uses must fit below the last I/O address, and the data, status and control registers
// come in fours.
constexpr unsigned MinCardBase = 0x100;
constexpr unsigned MaxCardBase = 0xFFFC;
constexpr unsigned CardBaseAlignment = 4;

// How long a program waits for the kernel's claim on a printer port that another driver
// or program holds. zorvek-send claims the port before its transfer begins, so this is
// also the longest it may stay silent on its progress channel before its first line.
constexpr std::chrono::seconds PortClaimTimeout{5};

}  // namespace zorvek
