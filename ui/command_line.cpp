/*
 * Turns the raw argument array into window options, or answers it on the terminal and returns an
 * exit status. ReadWindowOptions decodes the arguments, has the parser check them, then settles
 * the first case that applies, so the order of its tests is the order of precedence. Outcomes that
 * end the program pass through Finish, usage errors by way of RefuseUsage. A caller therefore
 * looks at ExitStatus before using the other fields.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <iostream>

#include "channel/exit_status.h"
#include "process/program_names.h"

namespace zorvek {
namespace {

const QString Program = QLatin1String(WindowProgramName);

TWindowOptions Finish(int Status)
{
    TWindowOptions Options;
    Options.ExitStatus = Status;
    return Options;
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
    // Errors other than an unknown option, such as a value given to a flag (--simulate=1), leave
    // this list empty and keep Qt's wording.
    if (Unknown.isEmpty()) return Parser.errorText();
    const QString Dashes = Unknown.first().size() == 1 ? "-" : "--";
    return "unknown option '" + Dashes + Unknown.first() + "'";
}

// The parser would name the program after the running application, which does not
// exist yet, so the usage line is ours.
QString HelpText(const QCommandLineParser& Parser)
{
    const QString Text = Parser.helpText();
    // Qt's own first line is cut off up to its newline, which stays to end ours.
    return "Usage: " + Program + " [OPTIONS] [FILE]" + Text.mid(Text.indexOf('\n')) +
           "\n"
           "Exit status:\n" +
           QString::fromStdString(DescribeExitStatuses(TExitContext::Window)) +
           "The window holds no privilege: each Send runs " + QLatin1String(SendProgramName) +
           ", from the window's folder.\n";
}

}  // namespace

TWindowOptions ReadWindowOptions(int Argc, const char* const Argv[])
{
    QStringList Arguments;
    // Qt holds every name as UTF-8 text: a name that is not would become another name.
    QStringList NotUtf8;
    for (int Index = 0; Index < Argc; ++Index) {
        Arguments << QFile::decodeName(Argv[Index]);
        // A byte that is not UTF-8 decodes to a replacement character, which encodes to other
        // bytes, so the round trip shows the loss.
        if (QFile::encodeName(Arguments.back()) != Argv[Index]) NotUtf8 << Arguments.back();
    }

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
    Parser.addPositionalArgument("FILE", "the file to send, chosen at start as if opened with Open",
                                 "[FILE]");

    // parse() only reports; process() would need the application object and could end the program
    // itself. An unknown option is refused even beside --help.
    if (!Parser.parse(Arguments)) return RefuseUsage(DescribeError(Parser));
    if (Parser.isSet(Help)) {
        std::cout << qPrintable(HelpText(Parser));
        return Finish(ExitSuccess);
    }
    if (Parser.isSet(Version)) {
        std::cout << qPrintable(Program) << " " ZORVEK_VERSION "\n";
        return Finish(ExitSuccess);
    }
    const QStringList Files = Parser.positionalArguments();
    if (Files.size() > 1)
        return RefuseUsage("unexpected argument '" + Files[1] + "': the window takes one FILE");
    TWindowOptions Options;
    Options.Simulate = Parser.isSet(Simulate);
    if (Files.isEmpty()) return Options;
    if (NotUtf8.contains(Files[0]))
        return RefuseUsage("FILE's name is not valid UTF-8, so the window cannot send it: use " +
                           QLatin1String(SendProgramName));
    // Made absolute against the current folder at start. Whether the file exists is not checked
    // here.
    Options.File = QFileInfo(Files[0]).absoluteFilePath();
    return Options;
}

}  // namespace zorvek
