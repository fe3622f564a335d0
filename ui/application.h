#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace zorvek {

// One line for each label of Window whose text does not fit its rectangle in the face
// the system found for it, naming the face it asked for and the one standing in: a
// missing font cuts labels short ("Printer Por").
QStringList CutLabels(const QWidget& Window);

// The application object: its title names the program and captions every error box,
// and every failure a handler catches is shown through ShowException.
class TApplication : public QApplication {
    Q_OBJECT

public:
    static inline const QString Title = QStringLiteral("ZORVEK Sender by [Tavrik]");

    // Receives what the error box would show, in place of the modal box.
    using TErrorBoxHook = std::function<void(const QString& Caption, const QString& Text)>;

    TApplication(int& Argc, char** Argv);

    // The running application object; there is exactly one in every program that has
    // a window of ours.
    static TApplication& Instance();

    // Gives Window the title as its name on the desktop, the name its task-bar button
    // shows; the window's own caption (windowTitle) stays as it is.
    static void NameOnDesktop(QWidget& Window);

    // The error box: critical icon, OK, caption = Title, text = message and a full stop.
    // It belongs to Owner, or else to the active window: it shows over that window and
    // hands the keyboard back to it as it closes. The window a handler runs for is not
    // always the active one yet: keys typed at once after a dialog closes can reach it
    // before the desktop has told Qt that it has the keyboard again.
    void ShowException(const std::exception& Error, QWidget* Owner = activeWindow());
    void SetErrorBoxHook(TErrorBoxHook Hook) { FErrorBoxHook = std::move(Hook); }

private:
    TErrorBoxHook FErrorBoxHook;
};

}  // namespace zorvek
