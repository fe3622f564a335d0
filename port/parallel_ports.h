#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvek {

struct TKnownPort {
    std::string Name;  // the kernel's name, such as "parport0"
    std::uint16_t Base;
    // The base of the port's second range, where ECP-capable ports have their extended
    // control register (ECR, EcrOffset above it); 0 where the kernel does not know one.
    std::uint16_t BaseHi = 0;
    bool operator==(const TKnownPort&) const = default;
};

// The parallel ports the kernel knows, from ProcRoot/sys/dev/parport/*/base-addr and
// the parport lines of ProcRoot/ioports, ordered by name. Needs no privileges.
std::vector<TKnownPort> ListParallelPorts(const std::filesystem::path& ProcRoot = "/proc");

// The name of the driver or program that holds Port now, as the kernel gives it in
// ProcRoot/sys/dev/parport/NAME/devices/active ("lp", "ppdev0"); empty when nobody
// holds it or the kernel does not say.
std::string PortHolder(const TKnownPort& Port, const std::filesystem::path& ProcRoot = "/proc");

// The transfer modes the kernel found the port capable of ("PCSPP,TRISTATE,COMPAT,ECP"),
// from ProcRoot/sys/dev/parport/NAME/modes; empty where it does not say.
std::string PortModes(const TKnownPort& Port, const std::filesystem::path& ProcRoot = "/proc");

// Where the kernel puts Port's ECR: EcrOffset above BaseHi, where it knows a BaseHi.
std::optional<std::uint16_t> KernelEcrAddress(const TKnownPort& Port);

// Who a holder that PortHolder named is ("lp, the kernel's printer driver"), and how the
// user gets the port back from it.
std::string DescribeHolder(const std::string& Holder);
std::string HowToFreePort(const std::string& Holder);

// A range of I/O addresses that a device or driver holds, as /proc/ioports lists it.
struct TIoOwner {
    std::uint16_t First;
    std::uint16_t Last;  // included
    std::string Name;    // "parport0", "0000:03:00.0", "dma1"...
    bool Holds(std::uint16_t Address) const { return Address >= First && Address <= Last; }
    bool operator==(const TIoOwner&) const = default;
};

// The innermost entries of ProcRoot/ioports: those that hold addresses themselves, not
// the bus windows that only contain others. Empty for readers who are not privileged,
// to whom the kernel shows every range as 0000-0000.
std::vector<TIoOwner> ReadIoOwners(const std::filesystem::path& ProcRoot = "/proc");

// Whether Address is one of Port's registers: BaseRegisterCount from its base,
// HighRegisterCount from its high base where it has one.
bool InPortRegisters(const TKnownPort& Port, unsigned Address);

// The port among Ports whose base is Base, if there is one.
std::optional<TKnownPort> FindPortAt(const std::vector<TKnownPort>& Ports, std::uint16_t Base);

// One I/O range of a PCI device, both ends included.
struct TIoRange {
    std::uint16_t First;
    std::uint16_t Last;
    bool operator==(const TIoRange&) const = default;
};

// A PCI or PCIe parallel-port card (class 0x0701xx) that no parallel-port driver made
// into a kernel port.
struct TUnlistedCard {
    std::string Slot;                // "0000:03:00.0"
    std::vector<TIoRange> IoRanges;  // its I/O BARs, in BAR order
    bool Bound = false;              // some driver took it, yet it registered no port
    bool operator==(const TUnlistedCard&) const = default;
};

// The cards in SysRoot/bus/pci/devices whose I/O BARs hold none of Known's bases.
std::vector<TUnlistedCard> ListUnlistedParallelCards(const std::vector<TKnownPort>& Known,
                                                     const std::filesystem::path& SysRoot = "/sys");

}  // namespace zorvek
