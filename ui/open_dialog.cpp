#include "open_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>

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
    // Qt's own dialog lays itself out on a grid; the box goes on a row of its own below.
    if (auto* Grid = qobject_cast<QGridLayout*>(FDialog->layout())) {
        FReadOnlyBox = new QCheckBox(tr("Open as &read-only"), FDialog);
        FReadOnlyBox->setObjectName("readOnlyBox");
        Grid->addWidget(FReadOnlyBox, Grid->rowCount(), 0, 1, Grid->columnCount());
    }
}

bool TOpenDialog::Execute()
{
    FDialog->selectFile(FFileName);
    if (FReadOnlyBox) FReadOnlyBox->setChecked(FReadOnly);
    const bool Confirmed = FRunner(*FDialog);
    // Hand the keyboard back (a window manager would; without one nothing else does).
    FDialog->parentWidget()->activateWindow();
    if (!Confirmed) return false;
    if (FReadOnlyBox) FReadOnly = FReadOnlyBox->isChecked();
    FFileName = FDialog->selectedFiles().value(0);
    return true;
}

}  // namespace zorvek
