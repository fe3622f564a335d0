#include "event_loop_wait.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <vector>

#include "helper/helper_game_doctor.h"

namespace zorvek {

void WaitInEventLoop(std::span<const int> Fds, std::chrono::milliseconds Timeout) noexcept
{
    QEventLoop Loop;
    std::vector<std::unique_ptr<QSocketNotifier>> Notifiers;
    for (const int Fd : Fds) {
        Notifiers.push_back(std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read));
        QObject::connect(Notifiers.back().get(), &QSocketNotifier::activated, &Loop, &QEventLoop::quit);
    }
    QTimer::singleShot(Timeout, &Loop, &QEventLoop::quit);
    // Once the application is leaving its loop, no loop runs any more: a plain wait then.
    if (Loop.exec() < 0) THelperGameDoctor::PollWait(Fds, Timeout);
}

}  // namespace zorvek
