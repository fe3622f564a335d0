#include <fontconfig/fontconfig.h>

#include <QImage>
#include <QStringList>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "application.h"
#include "channel/exit_status.h"
#include "closing_signals.h"
#include "command_line.h"
#include "helper/helper_game_doctor.h"
#include "main_window.h"
#include "process/privileges.h"
#include "process/program_names.h"
#include "process/standard_descriptors.h"

namespace {

// Qt ends the program when it cannot reach a display: an abort, after lines of its own and
// a hint to reinstall it. While the application object starts, Qt's messages are held
// back; should Qt give up, one line says why and the program ends with status 1.
QStringList HeldMessages;

void HoldStartMessage(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    if (Type != QtFatalMsg) {
        HeldMessages << Message;
        return;
    }
    const char* Display = std::getenv("DISPLAY");
    std::cerr << zorvek::WindowProgramName << ": cannot open the window: "
              << (Display && *Display ? std::string("no display at ") + Display
                                      : "no display (DISPLAY is not set)")
              << '\n';
    std::_Exit(zorvek::ExitFailed);
}

void ShowHeldMessages()
{
    qInstallMessageHandler(nullptr);
    for (const QString& Message : HeldMessages) std::cerr << qPrintable(Message) << '\n';
    HeldMessages.clear();
}

// A Wayland compositor places windows itself: the stored place, the fitting on the screen
// and dialogs centred over the window hold only on X11. Qt would take Wayland wherever it
// can, so X11 is chosen where there is one, unless the user chose a platform.
void PreferX11()
{
    const char* Display = std::getenv("DISPLAY");
    const char* Platform = std::getenv("QT_QPA_PLATFORM");
    if (Display && *Display && !(Platform && *Platform)) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace

int main(int Argc, char* Argv[])
{
    const zorvek::TWindowOptions Options = zorvek::ReadWindowOptions(Argc, Argv);
    if (Options.ExitStatus)
        return zorvek::CloseStandardOutput(zorvek::WindowProgramName) ? *Options.ExitStatus
                                                                      : zorvek::ExitFailed;
    // The window holds no privilege: each Send runs zorvek-send, which takes the port and
    // gives up its rights before it opens the file. A window given rights itself would
    // hand them to every plugin and theme Qt loads on the user's say.
    zorvek::THelperGameDoctor::THelper Helper{.Path = {}, .Simulate = Options.Simulate};
    // Started with SIGCHLD ignored, the window would find each zorvek-send reaped before it
    // could learn how it ended.
    std::signal(SIGCHLD, SIG_DFL);
    try {
        zorvek::EnsureStandardDescriptors();
        zorvek::RefusePrivileges(zorvek::WindowProgramName);
        Helper.Path = zorvek::THelperGameDoctor::HelperBesideThisProgram();
    } catch (const std::exception& Error) {
        std::cerr << zorvek::WindowProgramName << ": " << Error.what() << '\n';
        return zorvek::ExitFailed;
    }

    // The font configuration and the background need no display: they are read on a
    // second thread while Qt connects to the display, so that the window draws sooner,
    // and are done before it is built.
    QImage Background;
    std::jthread Preparation([&Background] {
        FcInit();
        Background = zorvek::TForm1::ReadBackground();
    });
    // Qt sees no arguments: its own options are not ours to offer.
    int QtArgc = 1;
    PreferX11();
    qInstallMessageHandler(HoldStartMessage);
    zorvek::TApplication Application(QtArgc, Argv);
    ShowHeldMessages();
    Preparation.join();
    zorvek::TForm1 Form1(std::move(Helper), Background);
    // A missing font cuts labels short: the terminal says which, and what stood in.
    for (const QString& Line : zorvek::CutLabels(Form1))
        std::cerr << zorvek::WindowProgramName << ": " << qPrintable(Line) << '\n';
    if (Options.File) Form1.TakeFile(*Options.File);
    Form1.show();
    // Without a window manager nothing else would give it the keyboard, and its
    // Alt shortcuts work only in the active window.
    Form1.activateWindow();
    const zorvek::TClosingSignals Signals;
    const int Status = Application.exec();
    Signals.EndAsReceived();
    return Status;
}
