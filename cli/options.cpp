/*
 * Turns an argument vector into a TOptions, or throws EUsage at the first thing that cannot be
 * carried out. ParseOptions runs getopt_long, hands values to ParsePort, ParseAccessPath and
 * ParseProgressFd and run modes to SetMode, then takes the remaining words as files and lets
 * CheckOperands judge the whole. The refusal helpers read getopt's globals optind and optopt, so
 * they must run before getopt_long is called again. The parser, its refusal message and the help
 * text share the table StandardPorts, which keeps the choices they name in step.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>

#include "channel/exit_status.h"
#include "channel/quoting.h"
#include "port/io_address.h"
#include "process/program_names.h"

namespace zorvek::cli {
namespace {

// Options without a letter take values from 256 up, beyond what an unsigned char holds, so none
// can collide with a short option's character in the switch of ParseOptions.
constexpr int SimulateOption = 256;
constexpr int VersionOption = 257;
constexpr int PortAccessOption = 258;
constexpr int ProgressFdOption = 259;
constexpr int SimulateAtOption = 260;
constexpr int CheckOption = 261;
constexpr int AsIsOption = 262;
// The standard descriptors are the user's; progress goes elsewhere.
constexpr unsigned MinProgressFd = 3;

// The flag pointers are null, so getopt_long returns the last column itself; --port and -p thus
// reach the same case. The row of zeros ends the table for getopt_long, and a new option has to go
// above it.
const option LongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"port-access", required_argument, nullptr, PortAccessOption},
    {"simulate", no_argument, nullptr, SimulateOption},
    {"simulate-at", required_argument, nullptr, SimulateAtOption},
    {"progress-fd", required_argument, nullptr, ProgressFdOption},
    {"list-ports", no_argument, nullptr, 'l'},
    {"check", no_argument, nullptr, CheckOption},
    {"as-is", no_argument, nullptr, AsIsOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionOption},
    {nullptr, 0, nullptr, 0},
};

// Builds the list of choices from StandardPorts, so a port added there shows up in the message by
// itself.
[[noreturn]] void RefusePort(const std::string& Text)
{
    std::string Choices;
    for (const TStandardPort& Port : StandardPorts)
        Choices += std::string(Port.Choice) + " (" + std::string(Port.Name) + ", " +
                   FormatIoAddress(Port.Base) + "), ";
    // The loop leaves ", " after the last choice as well; these two characters go. This counts on
    // StandardPorts having at least one entry.
    Choices.erase(Choices.size() - 2);
    throw EUsage("invalid port " + QuoteAlways(Text) + ": use " + Choices + " or an I/O base address from " +
                 FormatIoAddress(MinCardBase) + " to " + FormatIoAddress(MaxCardBase) +
                 " that is a multiple of " + std::to_string(CardBaseAlignment));
}

// What --help says of a standard port: its choice, name and base.
std::string DescribeChoice(const TStandardPort& Port)
{
    return std::string(Port.Choice) + " = " + std::string(Port.Name) + " at " + FormatIoAddress(Port.Base);
}

// Accepts a number only if it fills the whole text: "0x378" and "888" both give 888, while "378"
// is decimal 378. from_chars takes no leading space, plus sign or 0x, so the prefix is skipped by
// hand.
bool ParseAddress(const std::string& Text, unsigned& Value)
{
    // A bare "0x" is too short to count as hex; it is read as decimal, stops at the x and is
    // refused.
    const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const char* First = Text.data() + (Hex ? 2 : 0);
    const char* Last = Text.data() + Text.size();
    const auto [End, Error] = std::from_chars(First, Last, Value, Hex ? 16 : 10);
    // Error catches text without digits and numbers too large for unsigned; End == Last catches
    // trailing characters, as in "888k".
    return Error == std::errc() && End == Last && First != Last;
}

// The option getopt_long just refused: a short one by its letter (it may stand in a
// cluster such as -qx), a long one as the user typed it.
std::string OffendingOption(int ArgCount, char* const Args[])
{
    // getopt_long has already stepped over a long option when it refuses it, so the word stands
    // just before optind. The bounds test keeps the index inside Args.
    const int Index = optind - 1;
    const std::string Word = Index > 0 && Index < ArgCount ? Args[Index] : "";
    // Cuts off a value, so --prot=1 is reported as --prot; without '=' find gives npos and substr
    // keeps the whole word.
    if (Word.starts_with("--")) return Word.substr(0, Word.find('='));
    return std::string("-") + static_cast<char>(optopt);
}

// getopt_long refuses a value given to a long option that takes none, as in
// --quiet=yes, as it does an unknown option, but then names the option in optopt.
[[noreturn]] void RefuseOption(int ArgCount, char* const Args[])
{
    // The name test skips the closing row of LongOptions, whose val of 0 would otherwise match an
    // optopt of 0 and whose null name must not reach a std::string.
    const auto Known = std::ranges::find_if(
        LongOptions, [](const option& Long) { return Long.name != nullptr && Long.val == optopt; });
    // For --quiet=yes optopt is 'q', which finds the row of --quiet, and the word begins with
    // "--": the message is that --quiet takes no value. An unknown long option leaves optopt at 0
    // and falls through to the second message.
    if (optopt != 0 && Known != std::end(LongOptions) && OffendingOption(ArgCount, Args).starts_with("--"))
        throw EUsage("option " + QuoteAlways(std::string("--") + Known->name) + " takes no value");
    throw EUsage("unknown option " + QuoteAlways(OffendingOption(ArgCount, Args)));
}

// Checks the number alone, not whether the descriptor is open. "2", "3x" and the empty text are
// refused, "3" is the lowest accepted.
int ParseProgressFd(const std::string& Text)
{
    unsigned Fd = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Fd);
    // The upper limit keeps the cast to int below from changing the value, since Fd is parsed as
    // unsigned.
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() || Fd < MinProgressFd ||
        Fd > static_cast<unsigned>(std::numeric_limits<int>::max()))
        throw EUsage("invalid progress descriptor " + QuoteAlways(Text) +
                     ": use an open pipe's number, 3 or more");
    return static_cast<int>(Fd);
}

// Gives the option's spelling for SetMode's message. The empty default is not reached from there:
// SetMode returns early from its test for Send, and Help and Version end the parsing as soon as
// they are set.
const char* ModeOption(TMode Mode)
{
    switch (Mode) {
    case TMode::Simulate: return "--simulate";
    case TMode::ListPorts: return "--list-ports";
    case TMode::Check: return "--check";
    default: return "";
    }
}

// --simulate, --list-ports and --check each ask for a run of their own: two of them are
// refused in either order, never the later one taken.
void SetMode(TOptions& Options, TMode Mode)
{
    // Send doubles as "no mode asked for yet". Repeating an option is accepted, so --check --check
    // is fine, while --check --simulate throws with the two named in the order they were given.
    if (Options.Mode != TMode::Send && Options.Mode != Mode)
        throw EUsage(std::string(ModeOption(Options.Mode)) + " and " + ModeOption(Mode) +
                     " cannot be used together");
    Options.Mode = Mode;
}

// Runs after the last option has been read, because these rules depend on combinations:
// --simulate-at may come before the --simulate it needs.
void CheckOperands(TOptions& Options)
{
    if (Options.SimulatedDevice && Options.Mode != TMode::Simulate)
        throw EUsage("--simulate-at needs --simulate");
    if (Options.Mode == TMode::ListPorts || Options.Mode == TMode::Check) {
        if (!Options.Files.empty())
            throw EUsage(std::string(Options.Mode == TMode::Check ? "--check" : "--list-ports") +
                         " takes no FILE");
        // Leaves before the tests below, which would demand a FILE from runs that take none.
        return;
    }
    if (Options.Files.empty()) throw EUsage("no FILE given");
    // Exactly MaxFiles files are still accepted. ETooManyFiles is built for its wording alone;
    // throwing EUsage makes this a usage error like the others here.
    if (Options.Files.size() > TGameDoctor::MaxFiles)
        throw EUsage(ETooManyFiles(Options.Files.size()).what());
}

}  // namespace

// Port is read when Named is true and Base when it is false, so whoever fills a TPortChoice must
// set the one that matches.
void TPortChoice::ApplyTo(TGameDoctor& Doctor) const
{
    if (Named)
        Doctor.SetPort(Port);
    else
        Doctor.SetPortBase(Base);
}

// The result has Base filled in for a named port too; --simulate-at relies on that, as it takes
// Base and drops the rest.
TPortChoice ParsePort(const std::string& Text)
{
    // The choices are compared before the text is tried as a number, so "1" means the standard
    // port and not address 1.
    for (const TStandardPort& Standard : StandardPorts)
        if (Text == Standard.Choice) return {true, Standard.Port, Standard.Base};
    unsigned Base = 0;
    // Base is looked at only once the text has parsed. The range test also guards the narrowing to
    // 16 bits below, which holds as long as MaxCardBase fits in them.
    if (!ParseAddress(Text, Base) || Base < MinCardBase || Base > MaxCardBase ||
        Base % CardBaseAlignment != 0)
        RefusePort(Text);
    // ppLPT1 merely fills the field here: with Named false, ApplyTo does not read it.
    return {false, ppLPT1, static_cast<std::uint16_t>(Base)};
}

// The match is exact, so "Auto" or an empty text is refused.
TAccessPath ParseAccessPath(const std::string& Text)
{
    if (Text == "auto") return TAccessPath::Auto;
    if (Text == "instructions") return TAccessPath::Instructions;
    if (Text == "dev-port") return TAccessPath::DevPort;
    throw EUsage("invalid port access " + QuoteAlways(Text) + ": use auto, instructions or dev-port");
}

// Options are handled from left to right. For those with a value the last one wins; for run modes
// SetMode refuses a second, different one.
TOptions ParseOptions(int ArgCount, char* const Args[])
{
    TOptions Options;
    optind = 0;  // getopt keeps state between calls; 0 makes it start afresh
    opterr = 0;  // its messages are ours to word
    int Option;
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
    // lets the two errors have different messages.
    while ((Option = getopt_long(ArgCount, Args, ":p:lqh", LongOptions, nullptr)) != -1) {
        switch (Option) {
        case 'p': Options.Port = ParsePort(optarg); break;
        case PortAccessOption: Options.Access = ParseAccessPath(optarg); break;
        case SimulateOption: SetMode(Options, TMode::Simulate); break;
        case SimulateAtOption: Options.SimulatedDevice = ParsePort(optarg).Base; break;
        case ProgressFdOption: Options.ProgressFd = ParseProgressFd(optarg); break;
        case 'l': SetMode(Options, TMode::ListPorts); break;
        case CheckOption: SetMode(Options, TMode::Check); break;
        case AsIsOption: Options.ImagesAsIs = true; break;
        case 'q': Options.Quiet = true; break;
        // Returns at once, past SetMode and CheckOperands, so help needs no FILE and may follow
        // --check. Errors to its left still win: --help --bogus shows the help, --bogus --help is
        // refused.
        case 'h': Options.Mode = TMode::Help; return Options;
        case VersionOption: Options.Mode = TMode::Version; return Options;
        case ':': throw EUsage("option " + QuoteAlways(OffendingOption(ArgCount, Args)) + " needs a value");
        default: RefuseOption(ArgCount, Args);
        }
    }
    // By default getopt_long moves operands behind the options as it goes, so in "a -q b" both a
    // and b end up from optind on, in the order typed.
    Options.Files.assign(Args + optind, Args + ArgCount);
    CheckOperands(Options);
    return Options;
}

// The port choices, program names and exit statuses are filled in from their own definitions; the
// rest is fixed text that has to be changed by hand along with LongOptions. Indexing StandardPorts
// by ppLPT1 and ppLPT2 needs the table to be in the enum's order.
std::string UsageText()
{
    const std::string Program = SendProgramName;
    return "Usage: " + Program + " [OPTIONS] FILE...\n" + "  or:  " + Program +
           " [--port PORT] [--port-access=HOW] --check\n"
           "Send files to a Doctor64 on a PC printer port, in one transfer, in the order given.\n"
           "\n"
           "  -p, --port PORT    " +
           DescribeChoice(StandardPorts[ppLPT1]) + " (default), " + DescribeChoice(StandardPorts[ppLPT2]) +
           ", or an I/O base\n"
           "                     address such as 0xd010 (add-in PCI/PCIe/ExpressCard ports)\n"
           "      --port-access=HOW\n"
           "                     how to reach the registers: auto (default) uses the processor's\n"
           "                     port instructions, granted for this port only, where the kernel\n"
           "                     allows them, else /dev/port; instructions or dev-port forces one\n"
           "      --simulate     send to the built-in device simulator instead of a port, then\n"
           "                     show what the device received\n"
           "      --simulate-at=PORT\n"
           "                     with --simulate: the simulated device stands at PORT, not at\n"
           "                     the port sent to\n"
           "      --progress-fd=FD\n"
           "                     also report progress on FD, an open pipe, one line per event\n"
           "                     (for the program that runs " +
           Program + ", such as " + WindowProgramName + ")\n" +
           "      --as-is        send N64 images in .z64 or .n64 order as they are; without it\n"
           "                     they are sent in .v64 order, the only one the Doctor64 runs\n"
           "  -l, --list-ports   list the parallel ports this machine has, with their base addresses,\n"
           "                     ECRs, modes and holders, and parallel cards the kernel did not take\n"
           "      --check        find out why nothing happens: port access, what the kernel knows, the\n"
           "                     port at the base, its ECR and the device's answer to a sync, one line\n"
           "                     each; sends no file\n"
           "  -q, --quiet        no progress output\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n"
           "\n"
           "Exit status:\n" +
           DescribeExitStatuses(TExitContext::Send) + "With --check:\n" +
           DescribeExitStatuses(TExitContext::Check) +
           "Port access needs CAP_SYS_RAWIO (or root); it is dropped before any FILE is opened.\n"
           "Unless run by root, only members of group lp may send, only to ports --list-ports\n"
           "shows, while they hold them through ppdev.\n";
}

}  // namespace zorvek::cli
