#include "port_list.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

using TPortsByName = std::map<std::string, std::uint16_t>;

bool ParseNumber(std::string_view Text, int Base, unsigned& Value)
{
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    return Error == std::errc() && End != Text.data() && Value != 0 && Value <= 0xFFFF;
}

// Each parportN/base-addr holds the base and the high base in decimal.
void ReadParportTree(const std::filesystem::path& Folder, TPortsByName& Ports)
{
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
        std::ifstream File(Entry.path() / "base-addr");
        std::string Text;
        unsigned Base = 0;
        if (File >> Text && ParseNumber(Text, 10, Base))
            Ports[Entry.path().filename().string()] = static_cast<std::uint16_t>(Base);
    }
}

// Lines such as "  0378-037a : parport0"; a port may own several ranges (ECP adds
// one at base + 0x400): its base is the lowest. Unprivileged readers see 0000-0000.
void ReadIoports(const std::filesystem::path& Path, TPortsByName& Ports, const TPortsByName& Known)
{
    std::ifstream File(Path);
    std::string Line;
    while (std::getline(File, Line)) {
        const auto Separator = Line.find(" : ");
        const auto Start = Line.find_first_not_of(' ');
        if (Separator == std::string::npos || Start >= Separator) continue;
        const std::string Name = Line.substr(Separator + 3);
        unsigned Base = 0;
        const auto Dash = Line.find('-', Start);
        if (Name.rfind("parport", 0) != 0 || Known.contains(Name) ||
            !ParseNumber(std::string_view(Line).substr(Start, Dash - Start), 16, Base))
            continue;
        const auto [Where, Inserted] = Ports.try_emplace(Name, Base);
        if (!Inserted) Where->second = std::min<std::uint16_t>(Where->second, Base);
    }
}

std::string Hex(std::uint16_t Value)
{
    std::ostringstream Text;
    Text << "0x" << std::hex << Value;
    return Text.str();
}

std::string PortOption(std::uint16_t Base)
{
    if (Base == TGameDoctor::LPT1Base) return "1";
    if (Base == TGameDoctor::LPT2Base) return "2";
    return Hex(Base);
}

}  // namespace

std::vector<TKnownPort> ListParallelPorts(const std::filesystem::path& ProcRoot)
{
    TPortsByName FromSysctl;
    ReadParportTree(ProcRoot / "sys/dev/parport", FromSysctl);
    TPortsByName Ports = FromSysctl;
    ReadIoports(ProcRoot / "ioports", Ports, FromSysctl);
    std::vector<TKnownPort> List;
    for (const auto& [Name, Base] : Ports) List.push_back({Name, Base});
    return List;
}

std::string DescribePorts(const std::vector<TKnownPort>& Ports)
{
    if (Ports.empty())
        return "No parallel port is known to the kernel. The parport_pc module reports them\n"
               "(modprobe parport_pc); a card it does not know may still work with --port BASE,\n"
               "run by root.\n";
    std::string Text;
    for (const auto& Port : Ports)
        Text += Port.Name + " at " + Hex(Port.Base) + ": --port " + PortOption(Port.Base) + "\n";
    return Text;
}

}  // namespace zorvek::cli
