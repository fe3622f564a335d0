#include "open_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QItemSelectionModel>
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
    FDialog->installEventFilter(this);
    return *FDialog;
}

void TOpenDialog::QuietenList(bool Quiet) const
{
    const auto* List = FDialog->findChild<QAbstractItemView*>("listView");
    if (List && List->selectionModel()) List->selectionModel()->blockSignals(Quiet);
}

// Until the dialog has the keyboard, Qt's dialog takes its name field for unused, and
// writes there the name of each file its list selects, while keys typed at once already
// reach the field, and the list selects the file they name: the selection is kept
// quiet until then.
bool TOpenDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FDialog && Event->type() == QEvent::WindowActivate) QuietenList(false);
    return QObject::eventFilter(Watched, Event);
}

bool TOpenDialog::Execute()
{
    QFileDialog& Shown = Dialog();
    // What the dialog left for later (queued calls, its layout) is done before it shows.
    QCoreApplication::sendPostedEvents(&Shown);
    Shown.selectFile(FFileName);
    if (FReadOnlyBox) FReadOnlyBox->setChecked(FReadOnly);
    // The first key typed replaces the name shown.
    if (auto* NameField = Shown.findChild<QLineEdit*>("fileNameEdit")) NameField->selectAll();
    QuietenList(true);
    const bool Confirmed = FRunner(Shown);
    QuietenList(false);
    if (!Confirmed) return false;
    if (FReadOnlyBox) FReadOnly = FReadOnlyBox->isChecked();
    FFileName = Shown.selectedFiles().value(0);
    return true;
}

}  // namespace zorvek
