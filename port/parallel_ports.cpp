#include "parallel_ports.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <string_view>

namespace zorvek {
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

std::string PortHolder(const TKnownPort& Port, const std::filesystem::path& ProcRoot)
{
    std::ifstream File(ProcRoot / "sys/dev/parport" / Port.Name / "devices/active");
    std::string Holder;
    if (!(File >> Holder) || Holder == "none") return {};
    return Holder;
}

std::optional<TKnownPort> FindPortAt(const std::vector<TKnownPort>& Ports, std::uint16_t Base)
{
    const auto Found = std::find_if(Ports.begin(), Ports.end(),
                                    [Base](const TKnownPort& Port) { return Port.Base == Base; });
    if (Found == Ports.end()) return std::nullopt;
    return *Found;
}

}  // namespace zorvek
