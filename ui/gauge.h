#pragma once

#include <QWidget>

namespace zorvek {

// A horizontal progress bar from 0 to 100 inside a 1-pixel black frame: black bar on
// white, with the whole percentage centred and drawn inverted against what lies beneath.
// It repaints at once on every change, so that the value shown is never behind the
// transfer. Screen readers know it as a progress bar with its value.
class TGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Progress READ Progress WRITE SetProgress)

public:
    static constexpr int MinValue = 0;
    static constexpr int MaxValue = 100;

    explicit TGauge(QWidget* Parent = nullptr);

    int Progress() const noexcept { return FProgress; }
    // Values outside MinValue..MaxValue are clamped.
    void SetProgress(int Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int FProgress = MinValue;
};

}  // namespace zorvek
