#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace zorvek {

// Where a top-level window of Wanted's size goes so that it lies wholly in Available,
// the screen less its panels: at Wanted's place where it fits there, moved just enough
// along an axis where it would run off, and centred along an axis it cannot fit.
QPoint FitOnScreen(const QRect& Wanted, const QRect& Available);

// The screen area left to windows, where Point is (or else on the main screen).
QRect AvailableAround(const QPoint& Point);

// Places Dialog, sized already, centred over Owner and on the screen.
void CentreOver(QWidget& Dialog, const QWidget& Owner);

}  // namespace zorvek
