#include "screen_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zorvek {

namespace {

int FitAlong(int Start, int Length, int AvailableStart, int AvailableLength)
{
    if (Length > AvailableLength) return AvailableStart + (AvailableLength - Length) / 2;
    return std::clamp(Start, AvailableStart, AvailableStart + AvailableLength - Length);
}

}  // namespace

QPoint FitOnScreen(const QRect& Wanted, const QRect& Available)
{
    return {FitAlong(Wanted.x(), Wanted.width(), Available.x(), Available.width()),
            FitAlong(Wanted.y(), Wanted.height(), Available.y(), Available.height())};
}

QRect AvailableAround(const QPoint& Point)
{
    const QScreen* Screen = QGuiApplication::screenAt(Point);
    if (!Screen) Screen = QGuiApplication::primaryScreen();
    return Screen ? Screen->availableGeometry() : QRect(Point, QSize(1 << 16, 1 << 16));
}

// Qt's own placement moves a dialog up and left by the frame it guesses a window
// manager gives, taken from the owner's frame; the borderless owner has none, so Qt
// falls back to 10 and 40 pixels, and the dialog stands that far off the centre.
void CentreOver(QWidget& Dialog, const QWidget& Owner)
{
    const QPoint Centre = Owner.mapToGlobal(Owner.rect().center());
    QRect Wanted(QPoint(), Dialog.size());
    Wanted.moveCenter(Centre);
    Dialog.move(FitOnScreen(Wanted, AvailableAround(Centre)));
}

}  // namespace zorvek
