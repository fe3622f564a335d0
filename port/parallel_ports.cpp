/*
 * Lists the machine's parallel ports from the kernel's text files, and finds PCI parallel cards
 * that such a list does not cover. ListParallelPorts merges two sources into a map keyed by port
 * name, the parport tree first and ioports for names it lacks, then clears high bases whose ECR
 * could hit something else. A BaseHi of 0 means throughout that no high base is known. Nothing
 * here accesses a port or keeps state between calls.
 */
#include "parallel_ports.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "transfer/printer_port.h"

namespace zorvek {
namespace {

using TPortsByName = std::map<std::string, TKnownPort>;
using TRangesByName = std::map<std::string, std::vector<std::uint16_t>>;

constexpr unsigned IoResourceFlag = 0x100;
constexpr unsigned ParallelPortClass = 0x0701;  // the class code's upper 16 bits
constexpr std::size_t PciBarCount = 6;

// Reads the leading digits and ignores what follows them. The 0xFFFF limit makes the callers'
// casts to 16 bits lossless. A number above it is still stored in Value, so Value counts only when
// the result is true.
bool ParseNumber(std::string_view Text, int Base, unsigned& Value)
{
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    return Error == std::errc() && End != Text.data() && Value <= 0xFFFF;
}

std::string ReadFirstWord(const std::filesystem::path& Path)
{
    std::ifstream File(Path);
    std::string Word;
    File >> Word;
    return Word;
}

// Each parportN/base-addr holds the base and the high base in decimal; the high base
// is 0 where the kernel knows none.
void ReadParportTree(const std::filesystem::path& Folder, TPortsByName& Ports)
{
    // With an error code, a folder that cannot be opened gives an empty loop rather than an
    // exception.
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
        std::ifstream File(Entry.path() / "base-addr");
        std::string BaseText, HighText;
        unsigned Base = 0, High = 0;
        if (!(File >> BaseText) || !ParseNumber(BaseText, 10, Base) || Base == 0) continue;
        // High is set back to 0 because a number that is too large has already been stored in it.
        // A file with "888 1912" gives 0x378 and 0x778.
        if (!(File >> HighText) || !ParseNumber(HighText, 10, High)) High = 0;
        const std::string Name = Entry.path().filename().string();
        Ports[Name] = {Name, static_cast<std::uint16_t>(Base), static_cast<std::uint16_t>(High)};
    }
}

// Lines such as "  0378-037a : parport0", one per range a port owns. Unprivileged
// readers see 0000-0000.
TRangesByName ReadIoportsRanges(const std::filesystem::path& Path)
{
    TRangesByName Ranges;
    std::ifstream File(Path);
    std::string Line;
    while (std::getline(File, Line)) {
        const auto Separator = Line.find(" : ");
        const auto Start = Line.find_first_not_of(' ');
        // In the sample line Start is 2, Separator 11 and Dash 6, which gives "0378" and the name
        // "parport0".
        if (Separator == std::string::npos || Start >= Separator) continue;
        const std::string Name = Line.substr(Separator + 3);
        unsigned First = 0;
        const auto Dash = Line.find('-', Start);
        if (Name.rfind("parport", 0) == 0 &&
            ParseNumber(std::string_view(Line).substr(Start, Dash - Start), 16, First) && First != 0)
            Ranges[Name].push_back(static_cast<std::uint16_t>(First));
    }
    return Ranges;
}

// The kernel sorts /proc/ioports by address, not by the order a port registered its
// ranges, and a card's ECR range may lie below its base. A range LegacyHighBaseOffset
// above another is a legacy port's high range; where more than one candidate is left the base cannot
// be told, and the port is better left out than driven at its ECR.
std::optional<TKnownPort> PortFromRanges(const std::string& Name, const std::vector<std::uint16_t>& Ranges)
{
    const auto Has = [&Ranges](unsigned Start) { return std::ranges::find(Ranges, Start) != Ranges.end(); };
    std::vector<std::uint16_t> Bases;
    // Of the ranges 0x378 and 0x378 + LegacyHighBaseOffset the second is dropped, which leaves one
    // base. Two unrelated ranges leave two, and the port is refused. The first test keeps the
    // subtraction from going below zero.
    std::ranges::copy_if(Ranges, std::back_inserter(Bases), [&Has](std::uint16_t Start) {
        return Start < LegacyHighBaseOffset || !Has(Start - LegacyHighBaseOffset);
    });
    if (Bases.size() != 1) return std::nullopt;
    const std::uint16_t Base = Bases.front();
    const bool HighKnown = Base + LegacyHighBaseOffset <= 0xFFFF && Has(Base + LegacyHighBaseOffset);
    return TKnownPort{Name, Base,
                      HighKnown ? static_cast<std::uint16_t>(Base + LegacyHighBaseOffset) : std::uint16_t{0}};
}

// A high base is not believed where the ECR above it would lie past the last I/O address
// or among another port's registers: writing a mode there would drive that other port.
void DropUnsafeHighBases(TPortsByName& Ports)
{
    for (auto& Entry : Ports) {
        TKnownPort& Port = Entry.second;
        // Computed wider than 16 bits, so that a sum past 0xFFFF is seen instead of wrapping. A
        // high base already cleared no longer counts as registers for the ports checked after it.
        const unsigned Ecr = Port.BaseHi + unsigned{EcrOffset};
        const bool Unsafe = Ecr > 0xFFFF || std::ranges::any_of(Ports, [&](const auto& Other) {
                                return &Other.second != &Port && InPortRegisters(Other.second, Ecr);
                            });
        if (Unsafe) Port.BaseHi = 0;
    }
}

std::vector<TIoRange> ReadIoBars(const std::filesystem::path& Resource)
{
    std::vector<TIoRange> Bars;
    std::ifstream File(Resource);
    std::string Line;
    // A rejected line still uses up one of the six places, so later lines of the file are not
    // taken for BARs. Start 0xd010, end 0xd017 and flags 0x40101 pass, as bit 0x100 is set; an
    // all-zero line does not.
    for (std::size_t Bar = 0; Bar < PciBarCount && std::getline(File, Line); ++Bar) {
        unsigned long long Start = 0, End = 0, Flags = 0;
        std::istringstream Fields(Line);
        if (Fields >> std::hex >> Start >> End >> Flags && (Flags & IoResourceFlag) && Start != 0 &&
            End <= 0xFFFF && Start <= End)
            Bars.push_back({static_cast<std::uint16_t>(Start), static_cast<std::uint16_t>(End)});
    }
    return Bars;
}

bool HoldsKnownBase(const std::vector<TIoRange>& Bars, const std::vector<TKnownPort>& Known)
{
    return std::ranges::any_of(Bars, [&Known](const TIoRange& Bar) {
        return std::ranges::any_of(Known, [&Bar](const TKnownPort& Port) {
            return Port.Base >= Bar.First && Port.Base <= Bar.Last;
        });
    });
}

std::size_t Indent(const std::string& Line)
{
    return std::min(Line.find_first_not_of(' '), Line.size());
}

std::optional<TIoOwner> ParseIoOwner(const std::string& Line)
{
    const auto Separator = Line.find(" : ");
    const auto Start = Line.find_first_not_of(' ');
    const auto Dash = Line.find('-', Start);
    unsigned First = 0, Last = 0;
    // The order matters: Dash must be known to lie between Start and Separator before the lengths
    // are subtracted. A hidden range, 0000-0000, fails on Last, while one that merely starts at 0,
    // such as 0000-001f, is kept.
    if (Separator == std::string::npos || Dash == std::string::npos || Dash > Separator ||
        !ParseNumber(std::string_view(Line).substr(Start, Dash - Start), 16, First) ||
        !ParseNumber(std::string_view(Line).substr(Dash + 1, Separator - Dash - 1), 16, Last) || Last == 0)
        return std::nullopt;
    return TIoOwner{static_cast<std::uint16_t>(First), static_cast<std::uint16_t>(Last),
                    Line.substr(Separator + 3)};
}

}  // namespace

bool InPortRegisters(const TKnownPort& Port, unsigned Address)
{
    return (Address >= Port.Base && Address < Port.Base + BaseRegisterCount) ||
           (Port.BaseHi != 0 && Address >= Port.BaseHi && Address < Port.BaseHi + HighRegisterCount);
}

std::vector<TIoOwner> ReadIoOwners(const std::filesystem::path& ProcRoot)
{
    std::ifstream File(ProcRoot / "ioports");
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(File, Line);) Lines.push_back(Line);
    std::vector<TIoOwner> Owners;
    for (std::size_t Index = 0; Index < Lines.size(); ++Index) {
        // A line followed by a more deeply indented one is a container, such as a bus window
        // around a port, and is left out. The lines are gathered first because this test needs the
        // next one.
        const bool Contains = Index + 1 < Lines.size() && Indent(Lines[Index + 1]) > Indent(Lines[Index]);
        if (const auto Owner = ParseIoOwner(Lines[Index]); Owner && !Contains) Owners.push_back(*Owner);
    }
    return Owners;
}

std::vector<TKnownPort> ListParallelPorts(const std::filesystem::path& ProcRoot)
{
    TPortsByName Ports;
    ReadParportTree(ProcRoot / "sys/dev/parport", Ports);
    for (const auto& [Name, Ranges] : ReadIoportsRanges(ProcRoot / "ioports"))
        if (!Ports.contains(Name))
            if (const auto Port = PortFromRanges(Name, Ranges)) Ports[Name] = *Port;
    // Must run after both sources are merged, since each ECR is checked against the other ports.
    DropUnsafeHighBases(Ports);
    // The map gives name order, in which parport10 comes before parport2.
    std::vector<TKnownPort> List;
    for (const auto& Entry : Ports) List.push_back(Entry.second);
    return List;
}

std::string PortHolder(const TKnownPort& Port, const std::filesystem::path& ProcRoot)
{
    const std::string Holder = ReadFirstWord(ProcRoot / "sys/dev/parport" / Port.Name / "devices/active");
    // An empty result stands alike for a free port and for a file that could not be read.
    return Holder == "none" ? std::string() : Holder;
}

std::string PortModes(const TKnownPort& Port, const std::filesystem::path& ProcRoot)
{
    return ReadFirstWord(ProcRoot / "sys/dev/parport" / Port.Name / "modes");
}

std::optional<std::uint16_t> KernelEcrAddress(const TKnownPort& Port)
{
    if (Port.BaseHi == 0) return std::nullopt;
    // The sum fits 16 bits for ports from ListParallelPorts, where DropUnsafeHighBases has cleared
    // the high bases that would overflow.
    return static_cast<std::uint16_t>(Port.BaseHi + EcrOffset);
}

std::string DescribeHolder(const std::string& Holder)
{
    if (Holder.empty()) return "another driver or program";
    if (Holder == "lp") return "lp, the kernel's printer driver";
    if (Holder.starts_with("ppdev")) return Holder + ", another program that claimed it through ppdev";
    return Holder;
}

// Sorts holders into the same four cases as DescribeHolder, so a new kind of holder belongs in
// both.
std::string HowToFreePort(const std::string& Holder)
{
    if (Holder == "lp") return "stop its print jobs or sudo modprobe -r lp";
    if (Holder.empty()) return "wait until it lets go";
    if (Holder.starts_with("ppdev")) return "end that program or wait for it";
    return "stop it or unload it";
}

std::optional<TKnownPort> FindPortAt(const std::vector<TKnownPort>& Ports, std::uint16_t Base)
{
    const auto Found = std::find_if(Ports.begin(), Ports.end(),
                                    [Base](const TKnownPort& Port) { return Port.Base == Base; });
    if (Found == Ports.end()) return std::nullopt;
    return *Found;
}

std::vector<TUnlistedCard> ListUnlistedParallelCards(const std::vector<TKnownPort>& Known,
                                                     const std::filesystem::path& SysRoot)
{
    std::vector<TUnlistedCard> Cards;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(SysRoot / "bus/pci/devices", Error)) {
        unsigned Class = 0;
        const std::string ClassText = ReadFirstWord(Entry.path() / "class");
        // from_chars does not accept "0x", so the prefix is checked and skipped. A class of
        // 0x070103 shifted right by 8 is 0x0701, which matches whatever the low byte holds.
        if (!ClassText.starts_with("0x") ||
            std::from_chars(ClassText.data() + 2, ClassText.data() + ClassText.size(), Class, 16).ec !=
                std::errc() ||
            (Class >> 8) != ParallelPortClass)
            continue;
        auto Bars = ReadIoBars(Entry.path() / "resource");
        if (Bars.empty() || HoldsKnownBase(Bars, Known)) continue;
        Cards.push_back({Entry.path().filename().string(), std::move(Bars),
                         std::filesystem::exists(Entry.path() / "driver", Error)});
    }
    // Directory order is unspecified; sorting by slot makes the result repeatable.
    std::ranges::sort(Cards, {}, &TUnlistedCard::Slot);
    return Cards;
}

}  // namespace zorvek
