#include <fontconfig/fontconfig.h>

#include <QImage>
#include <QStringList>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "application.h"
#include "command_line.h"
#include "device/device_simulator.h"
#include "main_window.h"
#include "port/port_claim.h"
#include "port/port_open.h"
#include "port/privileges.h"
#include "port/standard_descriptors.h"
#include "transfer/game_doctor.h"

namespace {

// The real port is opened while the process may still hold the right to it, for LPT1 and
// LPT2 since the user may switch ports later; every privilege is then given up, with or
// without a real port, before any file or window is touched. A port that could not be
// opened is reported at the first Send, so the window still starts.
std::unique_ptr<zorvek::TPortAccess> OpenPortAccess(bool Simulate)
{
    std::unique_ptr<zorvek::TPortAccess> Access;
    if (Simulate) {
        auto Simulator = std::make_unique<zorvek::TDeviceSimulator>();
        Simulator->KeepData(false);
        Access = std::move(Simulator);
    } else {
        constexpr std::uint16_t Bases[] = {zorvek::TGameDoctor::LPT1Base, zorvek::TGameDoctor::LPT2Base};
        Access = zorvek::OpenPortAccess(Bases, zorvek::TAccessPath::Auto);
    }
    zorvek::DropPrivileges();
    return Access;
}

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
    std::cerr << "zorvek-sender: cannot open the window: "
              << (Display && *Display ? std::string("no display at ") + Display : "no display (DISPLAY is not set)")
              << '\n';
    std::_Exit(1);
}

void ShowHeldMessages()
{
    qInstallMessageHandler(nullptr);
    for (const QString& Message : HeldMessages) std::cerr << qPrintable(Message) << '\n';
    HeldMessages.clear();
}

}  // namespace

int main(int Argc, char* Argv[])
{
    const zorvek::TWindowOptions Options = zorvek::ReadWindowOptions(Argc, Argv);
    if (Options.ExitStatus) return *Options.ExitStatus;
    std::unique_ptr<zorvek::TPortAccess> PortAccess;
    try {
        zorvek::EnsureStandardDescriptors();
        PortAccess = OpenPortAccess(Options.Simulate);
    } catch (const std::exception& Error) {
        std::cerr << "zorvek-sender: " << Error.what() << '\n';
        return 1;
    }

    // Reading the font configuration is the longest step before the window can draw its
    // texts; it and decoding the background need no display, so they run on the second
    // core while Qt connects to the display, and are done before the window is built.
    QImage Background;
    std::jthread Preparation([&Background] {
        FcInit();
        Background = zorvek::TForm1::ReadBackground();
    });
    // Qt sees no arguments: its own options are not ours to offer.
    int QtArgc = 1;
    qInstallMessageHandler(HoldStartMessage);
    zorvek::TApplication Application(QtArgc, Argv);
    ShowHeldMessages();
    Preparation.join();
    zorvek::TPortClaimer Claimer(
        [](const std::string& Message) { std::cerr << "zorvek-sender: " << Message << '\n'; });
    zorvek::TForm1 Form1(*PortAccess, Background);
    if (!Options.Simulate)
        Form1.SetPortHolder([&Claimer](std::uint16_t Base, const std::function<void()>& Transfer) {
            const zorvek::TPortClaim Claim = Claimer.Claim(Base);
            Transfer();
        });
    Form1.show();
    // Without a window manager nothing else would give it the keyboard, and its
    // Alt shortcuts work only in the active window.
    Form1.activateWindow();
    return Application.exec();
}
