#pragma once

#include <QObject>
#include <QPointer>
#include <QShowEvent>
#include <QWidget>
#include <memory>
#include <vector>

#include "screen_placement.h"

class QWindow;

namespace zorvek {

// Hands the keyboard from a closing dialog back to the window under it, its owner;
// without a window manager nothing else would. The keys a user types at once after
// the one that closes the dialog (Return, then Alt+S) belong to the owner, but the X
// server gives each key to the window that had the keyboard as it was typed:
// - the owner is made active before the dialog leaves the screen, so that no key
//   falls between the two to no window at all;
// - keys the server gave the dialog, which the program reads only after it closed,
//   are kept and passed to the owner once it is active, as if typed there.
class TKeyboardHandback : public QObject {
public:
    // Dialog is about to close. The hand-back lives until Owner is active.
    static void Start(QWidget& Dialog, QWidget& Owner);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TKeyboardHandback(QWindow* Dialog, QWidget& Owner);
    void PassTypedAhead();

    QPointer<QWindow> FDialog;
    QWidget& FOwner;
    std::vector<std::unique_ptr<QEvent>> FTypedAhead;
};

// A dialog that shows centred over its parent and hands the keyboard back to it as it
// closes. Every way of closing a dialog ends in hiding it.
template <typename TDialog>
class TReturningDialog : public TDialog {
public:
    using TDialog::TDialog;

    void setVisible(bool Visible) override
    {
        QWidget* Owner = this->parentWidget();
        if (!Visible && this->isVisible() && Owner) TKeyboardHandback::Start(*this, *Owner);
        TDialog::setVisible(Visible);
    }

protected:
    // Sent before the dialog reaches the screen, once it has its size.
    void showEvent(QShowEvent* Event) override
    {
        TDialog::showEvent(Event);
        if (QWidget* Owner = this->parentWidget(); Owner && !Event->spontaneous()) CentreOver(*this, *Owner);
    }
};

}  // namespace zorvek
