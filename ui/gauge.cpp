#include "gauge.h"

#include <QPainter>
#include <algorithm>
#include <utility>

namespace zorvek {

TGauge::TGauge(QWidget* Parent) : QWidget(Parent) {}

void TGauge::SetProgress(int Value)
{
    const int Clamped = std::clamp(Value, MinValue, MaxValue);
    if (Clamped == FProgress) return;
    FProgress = Clamped;
    repaint();
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    Painter.setPen(Qt::black);
    Painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRect Inside = rect().adjusted(1, 1, -1, -1);
    const int BarWidth = Inside.width() * (FProgress - MinValue) / (MaxValue - MinValue);
    const QRect Bar(Inside.topLeft(), QSize(BarWidth, Inside.height()));
    const QRect Rest = Inside.adjusted(BarWidth, 0, 0, 0);
    Painter.fillRect(Bar, Qt::black);
    Painter.fillRect(Rest, Qt::white);

    // The same text twice, each copy clipped to the part it contrasts with.
    const QString Text = QString::number(FProgress) + '%';
    for (const auto& [Part, Ink] : {std::pair{Bar, Qt::white}, std::pair{Rest, Qt::black}}) {
        Painter.setClipRect(Part);
        Painter.setPen(Ink);
        Painter.drawText(Inside, Qt::AlignCenter, Text);
    }
}

}  // namespace zorvek
