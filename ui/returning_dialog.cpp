#include "returning_dialog.h"

#include <QCoreApplication>
#include <QWindow>

namespace zorvek {

void TKeyboardHandback::Start(QWidget& Dialog, QWidget& Owner)
{
    Owner.activateWindow();
    new TKeyboardHandback(Dialog.windowHandle(), Owner);
}

TKeyboardHandback::TKeyboardHandback(QWindow* Dialog, QWidget& Owner)
    : QObject(&Owner), FDialog(Dialog), FOwner(Owner)
{
    if (Dialog) Dialog->installEventFilter(this);
    Owner.installEventFilter(this);
}

bool TKeyboardHandback::eventFilter(QObject* Watched, QEvent* Event)
{
    const QEvent::Type Type = Event->type();
    if (Watched == FDialog && (Type == QEvent::KeyPress || Type == QEvent::KeyRelease) &&
        !FDialog->isVisible()) {
        FTypedAhead.emplace_back(Event->clone());
        return true;
    }
    // Passed on once the activation has been handled, so that the keys' shortcuts find
    // the owner active.
    if (Watched == &FOwner && Type == QEvent::WindowActivate) {
        FOwner.removeEventFilter(this);
        QMetaObject::invokeMethod(this, &TKeyboardHandback::PassTypedAhead, Qt::QueuedConnection);
    }
    return false;
}

// A key sent rather than typed is tried as a shortcut first, as a typed one would be.
void TKeyboardHandback::PassTypedAhead()
{
    FDialog = nullptr;
    for (const std::unique_ptr<QEvent>& Key : FTypedAhead)
        QCoreApplication::sendEvent(FOwner.focusWidget() ? FOwner.focusWidget() : &FOwner, Key.get());
    deleteLater();
}

}  // namespace zorvek
