#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace zorvek {

// SIGTERM, SIGHUP and SIGINT would end the window at once, leaving a zorvek-send it runs
// to notice only at its next line, and one that is stopped (SIGSTOP) stopped for good.
// Here they close the windows instead, as Exit does, which stops a transfer first; then
// EndAsReceived ends the program by the signal, as it would have ended. One at a time.
class TClosingSignals : public QObject {
    Q_OBJECT

public:
    TClosingSignals();
    ~TClosingSignals() override;
    TClosingSignals(const TClosingSignals&) = delete;
    TClosingSignals& operator=(const TClosingSignals&) = delete;

    // Ends the program by the signal that came, if one did, with its default action.
    void EndAsReceived() const;

private:
    void Take();

    std::unique_ptr<QSocketNotifier> FNotifier;
    int FReceived = 0;
};

}  // namespace zorvek
