#include "event_loop_wait.h"

#include <QCoreApplication>
#include <algorithm>

namespace zorvek {

// Each pass of the event loop handles what has come, and returns: a readable descriptor
// and the timeout wake it, as any other event does.
void TEventLoopWait::Wait(std::span<TWatched> Watched, std::chrono::milliseconds Timeout) noexcept
{
    const auto IsWatched = [&](int Fd) {
        return std::ranges::any_of(Watched, [Fd](auto& One) { return One.Fd == Fd; });
    };
    for (auto& [Fd, Notifier] : FNotifiers) Notifier->setEnabled(IsWatched(Fd));
    for (const TWatched& One : Watched) {
        if (FNotifiers.contains(One.Fd)) continue;
        auto& Notifier = FNotifiers[One.Fd] =
            std::make_unique<QSocketNotifier>(One.Fd, QSocketNotifier::Read);
        QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this, Fd = One.Fd] { Mark(Fd); });
    }
    FWaiting = Watched;
    FTimeout.setSingleShot(true);
    FTimeout.start(Timeout);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    FTimeout.stop();
    FWaiting = {};
}

void TEventLoopWait::Mark(int Fd) noexcept
{
    for (TWatched& One : FWaiting)
        if (One.Fd == Fd) One.Ready = true;
}

}  // namespace zorvek
