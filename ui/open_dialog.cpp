#include "open_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>

#include "returning_dialog.h"

namespace zorvek {

TOpenDialog::TOpenDialog(QWidget* Parent)
    : QObject(Parent),
      FParent(Parent),
      FRunner([](QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; })
{}

QFileDialog& TOpenDialog::Dialog()
{
    if (FDialog) return *FDialog;
    FDialog = new TReturningDialog<QFileDialog>(FParent);
    FDialog->setOption(QFileDialog::DontUseNativeDialog);
    FDialog->setOption(QFileDialog::HideNameFilterDetails);
    FDialog->setAcceptMode(QFileDialog::AcceptOpen);
    FDialog->setFileMode(QFileDialog::AnyFile);
    // The device's own order first; the others are sent converted.
    FDialog->setNameFilters({"Doctor64 (*.v64)", "N64 images (*.v64 *.z64 *.n64)"});
    FDialog->setDirectory(QDir::homePath());
    // Without a window manager a completion list outlives the dialog and takes the
    // next key meant for the window.
    if (auto* NameField = FDialog->findChild<QLineEdit*>("fileNameEdit")) NameField->setCompleter(nullptr);
    // Qt's own dialog lays itself out on a grid; the box goes on a row of its own below.
    if (auto* Grid = qobject_cast<QGridLayout*>(FDialog->layout())) {
        FReadOnlyBox = new QCheckBox(tr("Open as &read-only"), FDialog);
        FReadOnlyBox->setObjectName("readOnlyBox");
        Grid->addWidget(FReadOnlyBox, Grid->rowCount(), 0, 1, Grid->columnCount());
    }
    return *FDialog;
}

bool TOpenDialog::Execute()
{
    QFileDialog& Shown = Dialog();
    Shown.selectFile(FFileName);
    if (FReadOnlyBox) FReadOnlyBox->setChecked(FReadOnly);
    if (!FRunner(Shown)) return false;
    if (FReadOnlyBox) FReadOnly = FReadOnlyBox->isChecked();
    FFileName = Shown.selectedFiles().value(0);
    return true;
}

}  // namespace zorvek
