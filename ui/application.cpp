#include "application.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QSpacerItem>
#include <QWindow>
#include <cstdint>
#include <utility>

#include "channel/quoting.h"
#include "process/program_names.h"
#include "returning_dialog.h"
#include "screen_placement.h"
#include "stored_picture.h"

namespace zorvek {

namespace {

// The window's faces are not installed on Linux: each falls back to a Debian font of
// the same character that keeps every text inside its label at the stored size.
const std::pair<QString, QString> StandIns[] = {
    {"MS Sans Serif", "Liberation Sans Narrow"},
    {"Oswald Conspiracy", "PT Sans Narrow"},
    {"PTF Monserio", "Yanone Kaffeesatz"},
    {"PTF Linia", "Yanone Kaffeesatz"},
    {"PTF Genesey", "PT Sans"},
};

void SubstituteMissingFaces()
{
    for (const auto& [Face, StandIn] : StandIns) QFont::insertSubstitution(Face, StandIn);
}

QString StandInFor(const QString& Face)
{
    for (const auto& [Missing, StandIn] : StandIns)
        if (Missing == Face) return StandIn;
    return Face;
}

// Characters that would not show as themselves: controls, and the format characters and
// separators that reorder or hide the text around them (U+202E, zero-width ones).
bool Unseen(char32_t Code)
{
    const auto Category = QChar::category(Code);
    return Category == QChar::Other_Control || Category == QChar::Other_Format ||
           Category == QChar::Separator_Line || Category == QChar::Separator_Paragraph;
}

// A message as the error box shows it. zorvek-send quotes the names it puts in its
// messages as its command line does; any character that would still not show as itself
// is written the same way, each run of them as $'...' with its UTF-8 bytes, so that none
// can hide or reorder what the box says.
QString Shown(const QString& Message)
{
    QString Text;
    bool InRun = false;
    for (const char32_t Code : Message.toUcs4()) {
        if (!Unseen(Code)) {
            Text += InRun ? "'" : "";
            Text += QString::fromUcs4(&Code, 1);
            InRun = false;
            continue;
        }
        Text += InRun ? "" : "$'";
        for (const char Byte : QString::fromUcs4(&Code, 1).toUtf8())
            Text += QString::fromStdString(EscapedByte(static_cast<std::uint8_t>(Byte)));
        InRun = true;
    }
    return InRun ? Text + "'" : Text;
}

// A window manager shows the caption in the box's title bar beside its icon and buttons,
// and a short message gives a box too narrow for it: the caption would be cut. The
// title bar's font is the window manager's; the box's own, bold, stands in for it, and
// the icon and buttons take about six lines' height.
void LeaveRoomForCaption(QMessageBox& Box)
{
    QFont CaptionFont = Box.font();
    CaptionFont.setBold(true);
    const QFontMetrics Metrics(CaptionFont);
    const int Width = Metrics.horizontalAdvance(Box.windowTitle()) + 6 * Metrics.height();
    if (auto* Grid = qobject_cast<QGridLayout*>(Box.layout()))
        Grid->addItem(new QSpacerItem(Width, 0), Grid->rowCount(), 0, 1, Grid->columnCount());
}

// The error box. A long message, which the channel allows up to 16 KiB, would make it
// taller than the screen, its OK button out of reach, and Qt lets a box fill a small
// screen's whole width, leaving its frame off it: the text is cut to what fits, with
// "…", and the box stands wholly on the screen, centred over its owner where it can.
class TErrorBox : public TReturningDialog<QMessageBox> {
public:
    using TReturningDialog::TReturningDialog;

protected:
    // Qt sizes the box to its text as it shows it, and again at each change of its text.
    // Where the frame is known, it is kept on the screen too.
    void showEvent(QShowEvent* Event) override
    {
        TReturningDialog::showEvent(Event);
        if (FitText() && parentWidget()) CentreOver(*this, *parentWidget());
        move(FitOnScreen(frameGeometry(), AvailableAround(frameGeometry().center())));
    }

private:
    // The room the box itself may take: the screen less its panels, and less the frame a
    // window manager adds, where it is not known yet a title bar of two lines' height
    // and borders of a quarter line.
    QSize Room() const
    {
        const QSize Frame = frameGeometry().size() - size();
        const int Line = fontMetrics().height();
        const QSize Allowance = Frame.isEmpty() ? QSize(Line / 2, 2 * Line) : Frame;
        return AvailableAround(geometry().center()).size() - Allowance;
    }

    // As Qt's own sizing does, the layout request the new size posts is taken back: it
    // would size the box afresh.
    bool FitWidth(const QSize& Room)
    {
        if (width() <= Room.width()) return false;
        setFixedSize(Room.width(), layout()->totalHeightForWidth(Room.width()));
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
        return true;
    }

    // Whether the text shows whole: the box within the room, and no word, which Qt's label
    // never breaks, wider than the label.
    bool Fits(const QSize& Room)
    {
        layout()->setGeometry(rect());
        const auto* Label = findChild<const QLabel*>("qt_msgbox_label");
        return height() <= Room.height() && (!Label || Label->minimumSizeHint().width() <= Label->width());
    }

    bool FitText()
    {
        const QSize Room = this->Room();
        const bool Narrowed = FitWidth(Room);
        if (Fits(Room)) return Narrowed;
        const QString Whole = text();
        qsizetype Shown = 0, TooLong = Whole.size();
        while (TooLong - Shown > 1) {
            const qsizetype Tried = (Shown + TooLong) / 2;
            setText(Cut(Whole, Tried));
            FitWidth(Room);
            if (Fits(Room))
                Shown = Tried;
            else
                TooLong = Tried;
        }
        setText(Cut(Whole, Shown));
        FitWidth(Room);
        return true;
    }

    // Never between the two halves of a character outside the basic plane.
    static QString Cut(const QString& Text, qsizetype Length)
    {
        if (Length > 0 && Text[Length - 1].isHighSurrogate()) --Length;
        return Text.left(Length) + QChar(0x2026);
    }
};

}  // namespace

QStringList CutLabels(const QWidget& Window)
{
    QStringList Lines;
    for (const QLabel* Label : Window.findChildren<QLabel*>()) {
        const QRect Text = QFontMetrics(Label->font()).boundingRect(Label->text());
        if (Text.width() <= Label->width() && Text.height() <= Label->height()) continue;
        const QString Face = Label->font().family();
        Lines << QString(
                     "\"%1\" is cut short: %2 x %3 pixels in a label of %4 x %5, its face \"%6\" drawn "
                     "in %7 (meant: %8)")
                     .arg(Label->text())
                     .arg(Text.width())
                     .arg(Text.height())
                     .arg(Label->width())
                     .arg(Label->height())
                     .arg(Face, QFontInfo(Label->font()).family(), StandInFor(Face));
    }
    return Lines;
}

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv)
{
    setApplicationName(WindowProgramName);
    setWindowIcon(QIcon(QPixmap::fromImage(ReadStoredPicture(":/art/icon.ico"))));
    setDesktopFileName(ZORVEK_APP_ID);  // so the desktop finds its entry and icon
    SubstituteMissingFaces();
}

TApplication& TApplication::Instance()
{
    return *qobject_cast<TApplication*>(QCoreApplication::instance());
}

// On X11 the task bar shows a window's native name (_NET_WM_NAME, or WM_NAME where that
// is missing), which Qt takes from the window's caption. The native window is made now
// and given the title instead. No display name is set: Qt would add it to every name.
void TApplication::NameOnDesktop(QWidget& Window)
{
    Window.winId();
    Window.windowHandle()->setTitle(Title);
}

void TApplication::ShowException(const std::exception& Error, QWidget* Owner)
{
    const QString Text = Shown(QString::fromLocal8Bit(Error.what())) + '.';
    if (FErrorBoxHook) {
        FErrorBoxHook(Title, Text);
        return;
    }
    TErrorBox Box(QMessageBox::Critical, Title, Text, QMessageBox::Ok, Owner);
    Box.setTextFormat(Qt::PlainText);  // a name such as "<b>x" is not markup
    LeaveRoomForCaption(Box);
    Box.exec();
}

}  // namespace zorvek
