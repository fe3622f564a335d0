#include "command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <iostream>

#include "channel/exit_status.h"

namespace zorvek {
namespace {

const QString Program = QStringLiteral("zorvek-sender");

TWindowOptions Finish(int Status)
{
    return {false, Status};
}

TWindowOptions RefuseUsage(const QString& Reason)
{
    std::cerr << qPrintable(Program) << ": " << qPrintable(Reason) << "\nTry '" << qPrintable(Program)
              << " --help' for more information.\n";
    return Finish(ExitUsage);
}

// Worded as zorvek-send words it: the option as it was typed.
QString DescribeError(const QCommandLineParser& Parser)
{
    const QStringList Unknown = Parser.unknownOptionNames();
    if (Unknown.isEmpty()) return Parser.errorText();
    const QString Dashes = Unknown.first().size() == 1 ? "-" : "--";
    return "unknown option '" + Dashes + Unknown.first() + "'";
}

// The parser would name the program after the running application, which does not
// exist yet, so the usage line is ours.
QString HelpText(const QCommandLineParser& Parser)
{
    const QString Text = Parser.helpText();
    return "Usage: " + Program + " [OPTIONS]" + Text.mid(Text.indexOf('\n')) +
           "\n"
           "Exit status:\n" +
           QString::fromStdString(DescribeExitStatuses(TExitContext::Window)) +
           "The window holds no privilege: each Send runs zorvek-send, from the window's folder.\n";
}

}  // namespace

TWindowOptions ReadWindowOptions(int Argc, const char* const Argv[])
{
    QStringList Arguments;
    for (int Index = 0; Index < Argc; ++Index) Arguments << QString::fromLocal8Bit(Argv[Index]);

    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        "Send a file to a Doctor64 on a PC printer port from a small window: choose the port,\n"
        "open the file, press Send.");
    const QCommandLineOption Simulate("simulate",
                                      "a simulated Doctor64 stands on LPT1 in place of "
                                      "the printer port");
    const QCommandLineOption Help({"h", "help"}, "show this help and exit");
    const QCommandLineOption Version("version", "show the version and exit");
    Parser.addOptions({Simulate, Help, Version});

    if (!Parser.parse(Arguments)) return RefuseUsage(DescribeError(Parser));
    if (Parser.isSet(Help)) {
        std::cout << qPrintable(HelpText(Parser));
        return Finish(ExitSuccess);
    }
    if (Parser.isSet(Version)) {
        std::cout << qPrintable(Program) << " " ZORVEK_VERSION "\n";
        return Finish(ExitSuccess);
    }
    if (!Parser.positionalArguments().isEmpty())
        return RefuseUsage("unexpected argument '" + Parser.positionalArguments().first() +
                           "': the window takes no FILE");
    return {Parser.isSet(Simulate), std::nullopt};
}

}  // namespace zorvek
