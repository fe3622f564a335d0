#include "application.h"

#include <QFont>
#include <QIcon>
#include <QMessageBox>

namespace zorvek {

namespace {

// The window's faces are not installed on Linux: each falls back to a Debian font of
// the same character that keeps every text inside its label at the stored size.
void SubstituteMissingFaces()
{
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans Narrow");
    QFont::insertSubstitution("Oswald Conspiracy", "PT Sans Narrow");
    QFont::insertSubstitution("PTF Monserio", "Yanone Kaffeesatz");
    QFont::insertSubstitution("PTF Linia", "Yanone Kaffeesatz");
    QFont::insertSubstitution("PTF Genesey", "PT Sans");
}

}  // namespace

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv)
{
    setApplicationName("zorvek-sender");
    setApplicationDisplayName(Title);
    setWindowIcon(QIcon(":/art/icon.ico"));
    setDesktopFileName(ZORVEK_APP_ID);  // so the desktop finds its entry and icon
    SubstituteMissingFaces();
}

TApplication& TApplication::Instance()
{
    return *qobject_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::ShowException(const std::exception& Error)
{
    const QString Text = QString::fromLocal8Bit(Error.what()) + '.';
    if (FErrorBoxHook) {
        FErrorBoxHook(Title, Text);
        return;
    }
    QWidget* Window = activeWindow();
    QMessageBox Box(QMessageBox::Critical, Title, Text, QMessageBox::Ok, Window);
    Box.exec();
    // Hand the keyboard back (a window manager would; without one nothing else does).
    if (Window) Window->activateWindow();
}

}  // namespace zorvek
