#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "event_loop_wait.h"
#include "helper/helper_game_doctor.h"

class QMimeData;

namespace Ui {
class TForm1;
}

namespace zorvek {

class TOpenDialog;

// The program's only window: pick the printer port and a file, send it, leave. Its
// controls come from main_window.ui; its work is done in the handlers below, each of
// which shows what it catches through the application object's error box.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Where the window stands wherever it fits on the screen.
    static constexpr QPoint StoredPosition{267, 121};

    // The background picture as stored in the resources; decoding it needs no display,
    // so the program may do it beside Qt's own start.
    static QImage ReadBackground();

    // Each Send runs Helper (zorvek-send), which alone may reach the port.
    explicit TForm1(THelperGameDoctor::THelper Helper, const QImage& Background = ReadBackground(),
                    QWidget* Parent = nullptr);
    ~TForm1() override;

    THelperGameDoctor& GameDoctor1() noexcept { return *FGameDoctor1; }
    TOpenDialog& OpenDialog1() noexcept { return *FOpenDialog1; }

    // Path becomes the file to send, as when it is confirmed in the open dialog: a file
    // dropped on the window, or named on the command line.
    void TakeFile(const QString& Path);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void ConnectHandlers();
    void ComboBox1Change();
    void BtnexitClick();
    void btnsendClick();
    void btnopenClick();
    // Runs a handler's work; what it throws is shown, never passed on.
    template <typename Work>
    void Handle(Work&& DoWork);
    void ShowNoPortChosen();
    void NamePortFieldForScreenReaders();
    void ShowChosenFile();
    std::optional<QString> DroppedFile(const QMimeData& Data) const;
    void SendChosenFile();
    void AskForAttention();
    void SelectPortText();
    void GameDoctor1Progress(TGameDoctorAction Action, std::uint8_t Progress);

    std::unique_ptr<Ui::TForm1> FUi;
    std::unique_ptr<THelperGameDoctor> FGameDoctor1;
    TOpenDialog* FOpenDialog1;
    TEventLoopWait FWait;
    // Asked to close during a transfer: it closes once the transfer has been stopped.
    bool FClosing = false;
};

}  // namespace zorvek
