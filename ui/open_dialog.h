#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

class QCheckBox;
class QEvent;
class QFileDialog;
class QWidget;

namespace zorvek {

// The open-file dialog: one filter, "Doctor64" for *.v64, starting in the user's home
// directory; a name typed for a file that does not exist is accepted (sending it
// fails later with the open error). The file name is typed in a plain field, with no
// completion list. Its read-only box starts ticked and keeps what the user left it at
// in a confirmed dialog; nothing reads it.
//
// Qt's dialog is costly to build (a file system model with a thread of its own), so it
// is built on the first Execute and then kept, with the folder the user last browsed to.
// It is whole before it shows, and from then on only the user writes its name field.
class TOpenDialog : public QObject {
    Q_OBJECT

public:
    // Runs the dialog and tells whether the user confirmed a file. The default runs it
    // modally; tests put in one that acts as the user would.
    using TRunner = std::function<bool(QFileDialog& Dialog)>;

    explicit TOpenDialog(QWidget* Parent);

    const QString& FileName() const noexcept { return FFileName; }
    void SetFileName(const QString& Name) { FFileName = Name; }

    // Shows the dialog with FileName in its name field. On confirmation FileName becomes
    // the full path of the chosen file and the result is true; a cancel keeps FileName.
    bool Execute();

    void SetRunner(TRunner Runner) { FRunner = std::move(Runner); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QFileDialog& Dialog();
    void QuietenList(bool Quiet) const;

    QWidget* FParent;
    QFileDialog* FDialog = nullptr;     // built on first use
    QCheckBox* FReadOnlyBox = nullptr;  // null where Qt's dialog has no room for it
    bool FReadOnly = true;
    QString FFileName;
    TRunner FRunner;
};

}  // namespace zorvek
