#include "open_dialog.h"

#include <QDir>
#include <QFileDialog>

namespace zorvek {

TOpenDialog::TOpenDialog(QWidget* Parent)
    : QObject(Parent),
      FDialog(new QFileDialog(Parent)),
      FRunner([](QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; })
{
    FDialog->setOption(QFileDialog::DontUseNativeDialog);
    FDialog->setOption(QFileDialog::HideNameFilterDetails);
    FDialog->setAcceptMode(QFileDialog::AcceptOpen);
    FDialog->setFileMode(QFileDialog::AnyFile);
    FDialog->setNameFilter("Doctor64 (*.v64)");
    FDialog->setDirectory(QDir::homePath());
}

bool TOpenDialog::Execute()
{
    FDialog->selectFile(FFileName);
    const bool Confirmed = FRunner(*FDialog);
    // Hand the keyboard back (a window manager would; without one nothing else does).
    FDialog->parentWidget()->activateWindow();
    if (!Confirmed) return false;
    FFileName = FDialog->selectedFiles().value(0);
    return true;
}

}  // namespace zorvek
