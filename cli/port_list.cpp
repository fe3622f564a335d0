#include "port_list.h"

#include <sstream>

#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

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
