#include "port_list.h"

#include "port/io_address.h"
#include "transfer/game_doctor.h"

namespace zorvek::cli {
namespace {

std::string PortOption(std::uint16_t Base)
{
    if (Base == TGameDoctor::LPT1Base) return "1";
    if (Base == TGameDoctor::LPT2Base) return "2";
    return FormatIoAddress(Base);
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
        Text += Port.Name + " at " + FormatIoAddress(Port.Base) + ": --port " + PortOption(Port.Base) + "\n";
    return Text;
}

}  // namespace zorvek::cli
