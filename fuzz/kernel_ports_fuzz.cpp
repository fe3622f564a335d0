// Arbitrary contents for what the kernel tells about its printer ports, through the
// parsers that read them from a fake /proc and /sys. The input is records split by NUL
// bytes; a record's first byte picks the file (FileFor), the rest is its content.
// Every port found has a base its own text gives, no ECR the kernel places falls into
// another port's registers, the cards left over are well formed, a fake /proc never
// passes for the kernel's whatever its user namespace link says, and nothing else throws.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "port/parallel_ports.h"
#include "port/port_user.h"
#include "tests/fake_proc.h"
#include "transfer/printer_port.h"

namespace {

using zorvek::fuzz::Require;
using namespace zorvek;

constexpr unsigned PortCount = 3;
// A symbolic link whose target is the record's content, as a forger may make one.
const std::string UserNamespaceLink = "self/ns/user";

std::string FileFor(std::uint8_t Selector)
{
    const std::string Port = "sys/dev/parport/parport" + std::to_string(Selector / 8 % PortCount) + '/';
    const std::string Card = "bus/pci/devices/0000:0" + std::to_string(Selector / 8 % PortCount) + ":00.0/";
    switch (Selector % 8) {
    case 0: return "ioports";
    case 1: return Port + "base-addr";
    case 2: return Port + "modes";
    case 3: return Port + "devices/active";
    case 4: return Card + "class";
    case 5: return Card + "resource";
    case 6: return Card + "driver/bound";
    default: return UserNamespaceLink;
    }
}

std::map<std::string, std::string> Files(const std::string& Input)
{
    std::map<std::string, std::string> Files;
    for (std::size_t Start = 0; Start < Input.size();) {
        const std::size_t End = std::min(Input.find('\0', Start), Input.size());
        if (End > Start)
            Files[FileFor(static_cast<std::uint8_t>(Input[Start]))] =
                Input.substr(Start + 1, End - Start - 1);
        Start = End + 1;
    }
    return Files;
}

std::vector<std::string> Words(const std::string& Text)
{
    std::istringstream Stream(Text);
    std::vector<std::string> Words;
    for (std::string Word; Stream >> Word;) Words.push_back(Word);
    return Words;
}

// Word starts with digits that stand for Value, as the kernel writes numbers: no sign.
bool Denotes(const std::string& Word, unsigned long Value, int Radix)
{
    return !Word.empty() && std::isxdigit(static_cast<unsigned char>(Word[0])) &&
           std::strtoul(Word.c_str(), nullptr, Radix) == Value;
}

// The starts of the /proc/ioports ranges that name Port: "  0378-037a : parport0".
std::vector<std::string> IoportsStarts(const std::string& Ioports, const std::string& Port)
{
    std::vector<std::string> Starts;
    std::istringstream Lines(Ioports);
    for (std::string Line; std::getline(Lines, Line);) {
        if (!Line.ends_with(" : " + Port)) continue;
        const auto Start = Line.find_first_not_of(' ');
        Starts.push_back(Line.substr(Start, Line.find('-', Start) - Start));
    }
    return Starts;
}

// Base and BaseHi as the port's base-addr file gives them, or else its ioports lines.
void CheckGivenByItsText(const TKnownPort& Port, const std::map<std::string, std::string>& Given)
{
    Require(Port.Base != 0, "a port has a base");
    const auto BaseAddr = Given.find("sys/dev/parport/" + Port.Name + "/base-addr");
    if (BaseAddr != Given.end() && Words(BaseAddr->second).size() >= 1 &&
        Denotes(Words(BaseAddr->second)[0], Port.Base, 10)) {
        const auto Numbers = Words(BaseAddr->second);
        Require(Port.BaseHi == 0 || (Numbers.size() >= 2 && Denotes(Numbers[1], Port.BaseHi, 10)),
                "the high base is base-addr's second number");
        return;
    }
    const auto Ioports = Given.find("ioports");
    Require(Ioports != Given.end(), "a port not in base-addr is in ioports");
    const auto Starts = IoportsStarts(Ioports->second, Port.Name);
    const auto StartsOne = [&Starts](unsigned Address) {
        return std::ranges::any_of(
            Starts, [Address](const std::string& Start) { return Denotes(Start, Address, 16); });
    };
    Require(StartsOne(Port.Base), "the base starts one of the port's own ioports ranges");
    Require(Port.BaseHi == 0 || StartsOne(Port.BaseHi),
            "the high base starts one of the port's own ioports ranges");
}

// A port's registers: eight from its base (SPP and EPP), three from its high base.
bool InRegisters(const TKnownPort& Port, unsigned Address)
{
    return (Address >= Port.Base && Address < Port.Base + BaseRegisterCount) ||
           (Port.BaseHi != 0 && Address >= Port.BaseHi && Address < Port.BaseHi + HighRegisterCount);
}

void CheckEcrs(const std::vector<TKnownPort>& Ports)
{
    for (const TKnownPort& Port : Ports) {
        const auto Ecr = KernelEcrAddress(Port);
        if (!Ecr) continue;
        Require(*Ecr == Port.BaseHi + EcrOffset, "the ECR is two above the high base, without wrapping");
        for (const TKnownPort& Other : Ports)
            Require(Other.Name == Port.Name || !InRegisters(Other, *Ecr),
                    "no ECR among another port's registers");
    }
}

void CheckCards(const std::vector<TUnlistedCard>& Cards, const std::vector<TKnownPort>& Ports)
{
    Require(std::ranges::is_sorted(Cards, {}, &TUnlistedCard::Slot), "cards come in slot order");
    for (const TUnlistedCard& Card : Cards) {
        Require(!Card.IoRanges.empty() && Card.IoRanges.size() <= 6, "a card has one to six I/O BARs");
        for (const TIoRange& Range : Card.IoRanges) {
            Require(Range.First != 0 && Range.First <= Range.Last, "an I/O BAR is a range");
            for (const TKnownPort& Port : Ports)
                Require(Port.Base < Range.First || Port.Base > Range.Last,
                        "a card left over holds no known base");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    auto Given = Files(std::string(reinterpret_cast<const char*>(Data), Size));
    const auto Link = Given.extract(UserNamespaceLink);
    const zorvek::testing::TFakeProc Proc(Given);
    if (Link && !Link.mapped().empty()) {
        std::filesystem::create_directories(Proc.Root() / "self/ns");
        std::filesystem::create_symlink(Link.mapped(), Proc.Root() / UserNamespaceLink);
    }
    const auto Ports = ListParallelPorts(Proc.Root());
    Require(std::ranges::is_sorted(Ports, {}, &TKnownPort::Name), "ports come in name order");
    for (const TKnownPort& Port : Ports) {
        CheckGivenByItsText(Port, Given);
        // Read for the sanitizers' sake: any word is a holder's name or a list of modes.
        const std::string Holder = PortHolder(Port, Proc.Root());
        DescribeHolder(Holder);
        HowToFreePort(Holder);
        PortModes(Port, Proc.Root());
    }
    CheckEcrs(Ports);
    CheckCards(ListUnlistedParallelCards(Ports, Proc.Root()), Ports);
    bool Refused = false;
    try {
        InSystemUserNamespace(Proc.Root());
    } catch (const EPortNotAllowed&) {
        Refused = true;
    }
    Require(Refused, "a /proc that is no procfs is refused, whatever its user namespace link says");
    return 0;
}
