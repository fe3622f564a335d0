/*
 * Paints the gauge and presents it to screen readers. SetProgress clamps and stores a new value,
 * repaints, then announces it. Painting and the accessible object both read that stored value, so
 * they agree.
 */
#include "gauge.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace zorvek {

namespace {

// What a screen reader asks of the gauge: a progress bar, its name (the accessible name
// the window gives it) and its value, read only.
class TGaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TGaugeAccessible(TGauge* Gauge) : QAccessibleWidget(Gauge, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType Type) override
    {
        // The void pointer must point at the value interface's own base part, hence the cast
        // before it is returned.
        if (Type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }
    QString text(QAccessible::Text Kind) const override
    {
        if (Kind == QAccessible::Value) return QString::number(Gauge().Progress()) + '%';
        return QAccessibleWidget::text(Kind);
    }
    QVariant currentValue() const override { return Gauge().Progress(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return TGauge::MaxValue; }
    QVariant minimumValue() const override { return TGauge::MinValue; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // The constructor accepts only a TGauge, so this cast needs no check.
    const TGauge& Gauge() const { return *static_cast<const TGauge*>(object()); }
};

QAccessibleInterface* MakeGaugeAccessible(const QString&, QObject* Object)
{
    // Qt offers the factory other objects too; null leaves those to other factories.
    auto* Gauge = qobject_cast<TGauge*>(Object);
    return Gauge ? new TGaugeAccessible(Gauge) : nullptr;
}

}  // namespace

TGauge::TGauge(QWidget* Parent) : QWidget(Parent)
{
    // The static runs the installation once, with the first gauge; the comma gives the void call a
    // value.
    static const bool FactoryInstalled = (QAccessible::installFactory(MakeGaugeAccessible), true);
    Q_UNUSED(FactoryInstalled);
}

void TGauge::SetProgress(int Value)
{
    const int Clamped = std::clamp(Value, MinValue, MaxValue);
    if (Clamped == FProgress) return;
    // Stored first, since repaint() may paint before it returns.
    FProgress = Clamped;
    repaint();
    QAccessibleValueChangeEvent Changed(this, FProgress);
    QAccessible::updateAccessibility(&Changed);
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    Painter.setPen(Qt::black);
    Painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRect Inside = rect().adjusted(1, 1, -1, -1);
    // Multiplying first keeps the fraction: 200 pixels at 37 give 7400 / 100 = 74, while 37 / 100
    // would be 0.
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
        // Both copies are centred in Inside, not in Part, so they coincide and a digit across the
        // bar's edge changes colour there.
        Painter.drawText(Inside, Qt::AlignCenter, Text);
    }
}

}  // namespace zorvek
