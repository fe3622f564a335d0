#include "main_window.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QShortcut>
#include <QSignalBlocker>
#include <QWindow>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.h"
#include "combo_field_accessible.h"
#include "event_loop_wait.h"
#include "open_dialog.h"
#include "screen_placement.h"
#include "stored_picture.h"
#include "transfer/image_order.h"
#include "ui_main_window.h"

namespace zorvek {

namespace {

// Screen readers take a top-level window for one when it is a frame; a plain widget
// would be a "filler". The background picture and the bevels round the gauge only
// decorate, and have nothing to read: they are left out of the window's children.
class TWindowAccessible : public QAccessibleWidget {
public:
    explicit TWindowAccessible(QWidget* Window) : QAccessibleWidget(Window, QAccessible::Window) {}

    int childCount() const override { return static_cast<int>(Readable().size()); }
    QAccessibleInterface* child(int Index) const override
    {
        const std::vector<QAccessibleInterface*> Children = Readable();
        const auto Position = static_cast<std::size_t>(Index);
        return Index >= 0 && Position < Children.size() ? Children[Position] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* Child) const override
    {
        const std::vector<QAccessibleInterface*> Children = Readable();
        const auto Found = std::find(Children.begin(), Children.end(), Child);
        return Found == Children.end() ? -1 : static_cast<int>(Found - Children.begin());
    }

private:
    std::vector<QAccessibleInterface*> Readable() const
    {
        std::vector<QAccessibleInterface*> Children;
        for (int Index = 0; Index < QAccessibleWidget::childCount(); ++Index) {
            QAccessibleInterface* Child = QAccessibleWidget::child(Index);
            if (Child && Child->role() != QAccessible::Graphic && Child->role() != QAccessible::Border)
                Children.push_back(Child);
        }
        return Children;
    }
};

QAccessibleInterface* MakeWindowAccessible(const QString&, QObject* Object)
{
    auto* Window = qobject_cast<TForm1*>(Object);
    return Window ? new TWindowAccessible(Window) : TComboFieldAccessible::Make(Object);
}

// Parent, once Qt knows the accessible kinds of the window and of its port box's field:
// installed before the window is made, since where screen readers are on, Qt 6.8 asks
// for the window's interface while it is being made, and keeps the first it got.
QWidget* WithWindowAccessible(QWidget* Parent)
{
    static const bool Installed = (QAccessible::installFactory(MakeWindowAccessible), true);
    Q_UNUSED(Installed);
    return Parent;
}

// While a transfer runs the window stays alive, but input to its controls is dropped, not
// kept for after it: only what presses Exit (a click or a key on it, Alt+X) or closes the
// window (Alt+F4) goes through, so that no second transfer or dialog can start. The
// controls keep their looks, and the keyboard stays where it was; a busy cursor shows
// that the transfer runs.
class TInputDuringTransfer : public QObject {
public:
    TInputDuringTransfer(const QWidget& Window, const QWidget& Exit) : FWindow(Window), FExit(Exit)
    {
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~TInputDuringTransfer() override
    {
        // Input made during the transfer that the window has not taken yet goes too.
        QCoreApplication::processEvents();
        QApplication::restoreOverrideCursor();
        qApp->removeEventFilter(this);
    }
    TInputDuringTransfer(const TInputDuringTransfer&) = delete;
    TInputDuringTransfer& operator=(const TInputDuringTransfer&) = delete;

protected:
    // Each input event reaches its window first, then its widget, where it is dropped. A
    // press or a turn of the wheel moves the keyboard to the control under it before
    // that: it is dropped at the window already.
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (Watched == FWindow.windowHandle()) return !OverExit(*static_cast<QSinglePointEvent*>(Event));
            [[fallthrough]];
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease: return Watched->isWidgetType() && Watched != &FExit;
        default: return false;
        }
    }

private:
    bool OverExit(const QSinglePointEvent& Event) const
    {
        const QWidget* Under = FWindow.childAt(Event.position().toPoint());
        return Under && (Under == &FExit || FExit.isAncestorOf(Under));
    }

    const QWidget& FWindow;
    const QWidget& FExit;
};

}  // namespace

// A failure is shown in the error box over this window and goes no further, so no
// exception ever unwinds through Qt's frames and the window stays usable.
template <typename Work>
void TForm1::Handle(Work&& DoWork)
{
    try {
        DoWork();
    } catch (const std::exception& Error) {
        TApplication::Instance().ShowException(Error, this);
    }
}

QImage TForm1::ReadBackground()
{
    return ReadStoredPicture(":/art/background.bmp");
}

TForm1::TForm1(THelperGameDoctor::THelper Helper, const QImage& Background, QWidget* Parent)
    : QWidget(WithWindowAccessible(Parent), Qt::Window | Qt::FramelessWindowHint),
      FUi(std::make_unique<Ui::TForm1>()),
      FGameDoctor1(std::make_unique<THelperGameDoctor>(nullptr, std::move(Helper))),
      FOpenDialog1(new TOpenDialog(this))
{
    FGameDoctor1->SetName("GameDoctor1");
    FGameDoctor1->SetWait([this](std::span<THelperGameDoctor::TWatched> Watched,
                                 std::chrono::milliseconds Timeout) { FWait.Wait(Watched, Timeout); });
    FGameDoctor1->SetPort(ppLPT1);
    FGameDoctor1->SetOnProgress([this](TGameDoctorAction Action, const std::string&, std::uint8_t,
                                       std::uint8_t Progress) { GameDoctor1Progress(Action, Progress); });
    FUi->setupUi(this);
    FUi->Image1->setPixmap(QPixmap::fromImage(Background));
    ShowNoPortChosen();
    // Placed before its native window is made: made first, the native window keeps 0,0
    // as its place for Qt, and a window manager does not always correct it, so Qt would
    // centre the dialogs over the screen's corner. The user cannot drag a borderless
    // window back, so it is kept whole on the screen (a small one, or one scaled up).
    move(FitOnScreen(QRect(StoredPosition, size()), AvailableAround(StoredPosition)));
    TApplication::NameOnDesktop(*this);
    // Screen readers name it as the task bar does, not by its caption, which nothing shows.
    setAccessibleName(TApplication::Title);
    NamePortFieldForScreenReaders();
    FUi->ComboBox1->installEventFilter(this);
    // A file dropped anywhere on the window is the file to send; on the port box it
    // would otherwise become the port's text.
    setAcceptDrops(true);
    FUi->ComboBox1->lineEdit()->setAcceptDrops(false);
    ConnectHandlers();
    FUi->ComboBox1->setFocus();
}

void TForm1::ConnectHandlers()
{
    connect(FUi->ComboBox1, &QComboBox::editTextChanged, this, &TForm1::ComboBox1Change);
    connect(FUi->ComboBox1, &QComboBox::activated, this, &TForm1::SelectPortText);
    connect(FUi->Btnexit, &QPushButton::clicked, this, &TForm1::BtnexitClick);
    connect(FUi->btnsend, &QPushButton::clicked, this, &TForm1::btnsendClick);
    connect(FUi->btnopen, &QPushButton::clicked, this, &TForm1::btnopenClick);
    // Alt+F4 closes the window as the desktop's close does. A window manager that binds it
    // takes it before the window sees it, but mutter lets it through while it grabs its
    // keys afresh, as it does when the keyboard changes: the window closes itself then,
    // during a transfer too, where its other keys are dropped.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this), &QShortcut::activated, this,
            &TForm1::close);
}

// Closing the window takes the keyboard from its controls, and the port box answers
// that with signals. Once this destructor has begun, none of them may reach a slot of
// this class: its members are going, and QWidget's destructor, which does the closing,
// runs after them.
TForm1::~TForm1()
{
    FUi->ComboBox1->removeEventFilter(this);
    for (const QObject* Control : findChildren<QObject*>()) Control->disconnect(this);
}

// The box's text field and its list are read by the label's name, as the box is.
void TForm1::NamePortFieldForScreenReaders()
{
    FUi->ComboBox1->lineEdit()->setAccessibleName(FUi->Label1->text());
    FUi->ComboBox1->view()->setAccessibleName(FUi->Label1->text());
}

// The box shows "Select" with no item current, so the first Down gives "1". That is no
// change of the port: it stays LPT1 until the user changes the text.
void TForm1::ShowNoPortChosen()
{
    const QSignalBlocker Quiet(FUi->ComboBox1);
    FUi->ComboBox1->setCurrentIndex(-1);
    FUi->ComboBox1->setEditText("Select");
}

// The port text is selected whole whenever the box gets the keyboard other than by a
// click, and whenever an item is chosen, so the next key typed replaces it.
bool TForm1::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FUi->ComboBox1 && Event->type() == QEvent::FocusIn) {
        const Qt::FocusReason Reason = static_cast<QFocusEvent*>(Event)->reason();
        if (Reason != Qt::MouseFocusReason && Reason != Qt::PopupFocusReason) SelectPortText();
    }
    return QWidget::eventFilter(Watched, Event);
}

void TForm1::SelectPortText()
{
    FUi->ComboBox1->lineEdit()->selectAll();
}

void TForm1::ComboBox1Change()
{
    // Exactly LPT1's choice picks it; any other text, LPT2's among them, picks LPT2.
    const std::string_view Lpt1 = StandardPorts[ppLPT1].Choice;
    const bool Lpt1Chosen = FUi->ComboBox1->currentText() == QLatin1String(Lpt1.data(), Lpt1.size());
    Handle([this, Lpt1Chosen] { FGameDoctor1->SetPort(Lpt1Chosen ? ppLPT1 : ppLPT2); });
}

void TForm1::BtnexitClick()
{
    close();
}

// Exit, Alt+X or the desktop's close during a transfer ends it as SIGTERM ends
// zorvek-send, which puts the port back; the window closes once it has.
void TForm1::closeEvent(QCloseEvent* Event)
{
    if (!FGameDoctor1->Sending()) return QWidget::closeEvent(Event);
    Event->ignore();
    FClosing = true;
    FGameDoctor1->Stop();
}

void TForm1::btnsendClick()
{
    if (FGameDoctor1->Sending()) return;
    Handle([this] { SendChosenFile(); });
    if (FClosing) close();
}

// A transfer that was stopped for the window to close shows nothing more.
void TForm1::SendChosenFile()
{
    try {
        const TInputDuringTransfer Held(*this, *FUi->Btnexit);
        const struct TWatching {
            TEventLoopWait& Wait;
            ~TWatching() { Wait.Forget(); }
        } Watching{FWait};
        FGameDoctor1->SendFile(QFile::encodeName(FOpenDialog1->FileName()).toStdString());
    } catch (const ETransferStopped&) {
        return;
    } catch (...) {
        if (FClosing) return;
        AskForAttention();
        throw;
    }
    AskForAttention();
}

// The end of a send, sent or failed, is marked for a user who is at another window.
void TForm1::AskForAttention()
{
    if (isActiveWindow()) return;
    QApplication::alert(this);
    // Qt would keep the request until the window next has business with the display.
    QGuiApplication::sync();
}

void TForm1::btnopenClick()
{
    if (FGameDoctor1->Sending()) return;
    Handle([this] {
        FOpenDialog1->SetFileName("*.v64");
        if (FOpenDialog1->Execute()) ShowChosenFile();
    });
}

void TForm1::TakeFile(const QString& Path)
{
    FOpenDialog1->SetFileName(Path);
    ShowChosenFile();
}

void TForm1::ShowChosenFile()
{
    FUi->Label5->setText(FOpenDialog1->FileName());
    FUi->Label5->adjustSize();
    // A long path runs past the window's edge; the tooltip shows it whole, and says
    // when the device gets the file in another order than the file's own.
    QString Tip = FOpenDialog1->FileName();
    const TImageOrder Order = ReadConversion(QFile::encodeName(Tip).toStdString());
    if (const std::string_view Name = ImageOrderName(Order); !Name.empty())
        Tip += QString("\nAn N64 image in %1 order, sent in .v64 order, the Doctor64's")
                   .arg(QLatin1String(Name.data(), static_cast<qsizetype>(Name.size())));
    FUi->Label5->setToolTip(Tip);
}

// Only one local file is taken, as the open dialog takes one: several, a folder, a place
// elsewhere, or anything during a transfer are refused, and the desktop shows the drop
// refused.
std::optional<QString> TForm1::DroppedFile(const QMimeData& Data) const
{
    if (FGameDoctor1->Sending()) return std::nullopt;
    const QList<QUrl> Urls = Data.urls();
    if (Urls.size() != 1 || !Urls[0].isLocalFile()) return std::nullopt;
    const QString Path = Urls[0].toLocalFile();
    if (QFileInfo(Path).isDir()) return std::nullopt;
    return Path;
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event)
{
    if (DroppedFile(*Event->mimeData())) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event)
{
    const auto Path = DroppedFile(*Event->mimeData());
    if (!Path) return;
    Event->acceptProposedAction();
    Handle([&] { TakeFile(*Path); });
}

// Waiting and connected start the gauge afresh; each block sent moves it on.
void TForm1::GameDoctor1Progress(TGameDoctorAction Action, std::uint8_t Progress)
{
    FUi->Gauge1->SetProgress(Action == gdaSending ? Progress : TGauge::MinValue);
}

}  // namespace zorvek
