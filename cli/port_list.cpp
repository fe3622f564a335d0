/*
 * Collects the parallel ports the kernel knows and the PCI cards it made no port of, and words
 * them for the user. ReadPortListing does the reading and DescribePorts the formatting, with
 * TPortListing passed between them, so the text can be produced from any listing. PortOption and
 * DescribeEcr also stand alone; the port check uses the latter.
 */
#include "port_list.h"

#include "port/io_address.h"
#include "process/program_names.h"
#include "transfer/printer_port.h"

namespace zorvek::cli {
namespace {

// Empty modes or an empty holder are put into words, so that the line has no gaps.
std::string DescribePort(const TListedPort& Listed)
{
    const TKnownPort& Port = Listed.Port;
    return Port.Name + " at " + FormatIoAddress(Port.Base) + ": --port " + PortOption(Port.Base) +
           "\n  ECR: " + DescribeEcr(Port) +
           "; modes: " + (Listed.Modes.empty() ? "not given" : Listed.Modes) +
           "; held by: " + (Listed.Holder.empty() ? "nobody" : DescribeHolder(Listed.Holder)) + "\n";
}

// Joins the card's ranges as First-Last pairs with commas between them. A bound card and one
// without a driver are told apart, as a driver may be present and still make no port.
std::string DescribeCard(const TUnlistedCard& Card)
{
    std::string Ranges;
    for (const auto& Range : Card.IoRanges)
        Ranges +=
            (Ranges.empty() ? "" : ", ") + FormatIoAddress(Range.First) + "-" + FormatIoAddress(Range.Last);
    return "  " + Card.Slot + ": I/O " + Ranges +
           (Card.Bound ? " (its driver made no parallel port of it)" : " (no driver)") + "\n";
}

std::string DescribeCards(const std::vector<TUnlistedCard>& Cards)
{
    std::string Text = "PCI parallel port cards the kernel made no port of:\n";
    for (const auto& Card : Cards) Text += DescribeCard(Card);
    return Text +
           "To have the kernel take one: sudo modprobe parport_serial (for the cards it knows), or\n"
           "sudo modprobe parport_pc io=BASE io_hi=HIGH with the card's I/O ranges (io_hi=0 where none\n"
           "holds an ECR). Beware: io= turns off the kernel's own probing, so name every port you use.\n"
           "Root may also use a card's base directly: sudo " +
           SendProgramName + " --port BASE FILE.\n";
}

}  // namespace

TPortListing ReadPortListing(const std::filesystem::path& ProcRoot, const std::filesystem::path& SysRoot)
{
    // Read first, because the search for unlisted cards needs the known ports to compare with.
    const auto Known = ListParallelPorts(ProcRoot);
    TPortListing Listing{.Ports = {}, .Cards = ListUnlistedParallelCards(Known, SysRoot)};
    for (const auto& Port : Known)
        Listing.Ports.push_back({Port, PortModes(Port, ProcRoot), PortHolder(Port, ProcRoot)});
    return Listing;
}

// The reverse of ParsePort: the base of a standard port gives its short choice, another base its
// address. FormatIoAddress must therefore keep to a form that ParsePort can read.
std::string PortOption(std::uint16_t Base)
{
    for (const TStandardPort& Standard : StandardPorts)
        if (Base == Standard.Base) return std::string(Standard.Choice);
    return FormatIoAddress(Base);
}

std::string DescribeEcr(const TKnownPort& Port)
{
    const auto Ecr = KernelEcrAddress(Port);
    return Ecr ? FormatIoAddress(*Ecr) : "none known";
}

std::string DescribePorts(const TPortListing& Listing)
{
    std::string Text;
    // The note does not end the text: cards found without a port are still described after it.
    if (Listing.Ports.empty())
        Text =
            "No parallel port is known to the kernel. The parport_pc module reports them\n"
            "(modprobe parport_pc); a card it does not know may still work with --port BASE,\n"
            "run by root.\n";
    for (const auto& Listed : Listing.Ports) Text += DescribePort(Listed);
    if (!Listing.Cards.empty()) Text += DescribeCards(Listing.Cards);
    return Text;
}

}  // namespace zorvek::cli
