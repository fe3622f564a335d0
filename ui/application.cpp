#include "application.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QSpacerItem>
#include <QWindow>
#include <utility>

#include "returning_dialog.h"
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

// A file name may hold control characters: each is shown as its visible symbol (a
// newline as U+240A), a C1 control as U+FFFD, so that none reaches the box raw.
QString WithoutControls(QString Text)
{
    for (QChar& Character : Text) {
        const char16_t Code = Character.unicode();
        if (Code < 0x20)
            Character = QChar(0x2400 + Code);
        else if (Code == 0x7F)
            Character = QChar(0x2421);
        else if (Character.category() == QChar::Other_Control)
            Character = QChar::ReplacementCharacter;
    }
    return Text;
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
    setApplicationName("zorvek-sender");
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
    const QString Text = WithoutControls(QString::fromLocal8Bit(Error.what())) + '.';
    if (FErrorBoxHook) {
        FErrorBoxHook(Title, Text);
        return;
    }
    TReturningDialog<QMessageBox> Box(QMessageBox::Critical, Title, Text, QMessageBox::Ok, Owner);
    Box.setTextFormat(Qt::PlainText);  // a name such as "<b>x" is not markup
    LeaveRoomForCaption(Box);
    Box.exec();
}

}  // namespace zorvek
