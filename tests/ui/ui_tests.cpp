// Behaviour of the window program: the gauge, the error box and the main window, run
// against the device simulator on Qt's offscreen platform.

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/pattern.h"
#include "ui/application.h"
#include "ui/gauge.h"
#include "ui/main_window.h"
#include "ui/open_dialog.h"
#include "ui/screen_placement.h"

using namespace zorvek;

Q_DECLARE_METATYPE(TParallelPort)

namespace {

// Counts paint events and notes the gauge's value at each, to see what was drawn
// while the event loop was not running.
class TPaintRecorder : public QObject {
public:
    explicit TPaintRecorder(TGauge& Gauge) : FGauge(Gauge) { Gauge.installEventFilter(this); }
    const std::vector<int>& Painted() const { return FPainted; }

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint) FPainted.push_back(FGauge.Progress());
        return false;
    }

private:
    TGauge& FGauge;
    std::vector<int> FPainted;
};

std::vector<int> WithoutRepeats(std::vector<int> Values)
{
    Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
    return Values;
}

QByteArray ByteArray(const std::vector<std::uint8_t>& Bytes)
{
    return QByteArray(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size()));
}

QByteArray Pattern(int Size)
{
    return ByteArray(zorvek::testing::Pattern(static_cast<std::size_t>(Size)));
}

struct TErrorBox {
    QString Caption;
    QString Text;
};

}  // namespace

class TestGauge : public QObject {
    Q_OBJECT

private slots:
    void clampsItsValue_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("shown");
        QTest::newRow("below") << -5 << 0;
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("inside") << 57 << 57;
        QTest::newRow("full") << 100 << 100;
        QTest::newRow("above") << 150 << 100;
    }
    void clampsItsValue()
    {
        QFETCH(int, value);
        QFETCH(int, shown);
        TGauge Gauge;
        Gauge.SetProgress(33);
        Gauge.SetProgress(value);
        QCOMPARE(Gauge.Progress(), shown);
    }

    // The event loop is blocked during a transfer: a change must be drawn before
    // SetProgress returns, and only a change.
    void repaintsAtOnceOnEveryChange()
    {
        TGauge Gauge;
        Gauge.resize(89, 33);
        Gauge.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Gauge));
        QCoreApplication::processEvents();
        TPaintRecorder Recorder(Gauge);
        Gauge.SetProgress(40);
        Gauge.SetProgress(40);
        Gauge.SetProgress(41);
        Gauge.SetProgress(250);
        Gauge.SetProgress(100);
        QCOMPARE(Recorder.Painted(), (std::vector<int>{40, 41, 100}));
    }

    // Frame, bar and a percentage that shows black over white and white over the bar.
    void drawsBarAndInvertedText_data()
    {
        QTest::addColumn<int>("progress");
        QTest::addColumn<bool>("textOverBar");
        QTest::addColumn<bool>("textOverWhite");
        QTest::newRow("empty") << 0 << false << true;
        QTest::newRow("half") << 50 << true << true;
        QTest::newRow("full") << 100 << true << false;
    }
    void drawsBarAndInvertedText()
    {
        QFETCH(int, progress);
        QFETCH(bool, textOverBar);
        QFETCH(bool, textOverWhite);
        TGauge Gauge;
        Gauge.resize(89, 33);
        Gauge.SetProgress(progress);
        const QImage Picture = Gauge.grab().toImage();

        for (const QPoint Corner : {QPoint(0, 0), QPoint(88, 0), QPoint(0, 32), QPoint(88, 32)})
            QCOMPARE(QColor(Picture.pixel(Corner)), QColor(Qt::black));
        const int BarEnd = 1 + 87 * progress / 100;  // first column past the bar
        int InkOverBar = 0, InkOverWhite = 0;
        for (int Y = 1; Y < 32; ++Y)
            for (int X = 1; X < 88; ++X) {
                const int Lightness = QColor(Picture.pixel(X, Y)).lightness();
                if (X < BarEnd)
                    InkOverBar += Lightness > 128;
                else
                    InkOverWhite += Lightness < 128;
            }
        QCOMPARE(InkOverBar > 0, textOverBar);
        QCOMPARE(InkOverWhite > 0, textOverWhite);
        // Away from the text the bar is solid black and the rest solid white.
        if (progress > 0) QCOMPARE(QColor(Picture.pixel(2, 2)), QColor(Qt::black));
        if (progress < 100) QCOMPARE(QColor(Picture.pixel(86, 2)), QColor(Qt::white));
    }

    // A screen reader reads a progress bar from 0 to 100 with its value. (That it is told
    // of each change is seen over AT-SPI under Xvfb: Qt's offscreen platform tells none.)
    void readsAsProgressBarWithItsValue()
    {
        TGauge Gauge;
        QAccessibleInterface* Reader = QAccessible::queryAccessibleInterface(&Gauge);
        QVERIFY(Reader);
        QCOMPARE(Reader->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface* Value = Reader->valueInterface();
        QVERIFY(Value);
        QCOMPARE(Value->minimumValue().toInt(), 0);
        QCOMPARE(Value->maximumValue().toInt(), 100);
        Gauge.SetProgress(250);
        QCOMPARE(Value->currentValue().toInt(), 100);
        QCOMPARE(Reader->text(QAccessible::Value), QString("100%"));
    }
};

class TestApplication : public QObject {
    Q_OBJECT

private slots:
    void errorBoxShowsMessageAndFullStop_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("timeout") << QByteArray("Error waiting for port response")
                                 << "Error waiting for port response.";
        QTest::newRow("empty") << QByteArray() << ".";
        QTest::newRow("already ends in a stop") << QByteArray("Done.") << "Done..";
        QTest::newRow("utf-8 path") << QByteArray("Cannot open file /tmp/caf\xc3\xa9.v64")
                                    << QString::fromUtf8("Cannot open file /tmp/caf\xc3\xa9.v64.");
        // What would not show as itself is written as the command line's quoting writes it.
        QTest::newRow("control characters")
            << QByteArray("Cannot open file /tmp/a\nb\x1b[2J\t\x7f\xc2\x9b.v64")
            << QString("Cannot open file /tmp/a$'\\n'b$'\\033'[2J$'\\t\\177\\302\\233'.v64.");
        QTest::newRow("format characters that reorder or hide text")
            << QByteArray("Cannot open file abc\xe2\x80\xaevos.v64 \xe2\x80\x8b\xe2\x80\xa8")
            << QString("Cannot open file abc$'\\342\\200\\256'vos.v64 $'\\342\\200\\213\\342\\200\\250'.");
        QTest::newRow("a name as zorvek-send quotes it") << QByteArray("Cannot open file 'a'$'\\n''b.v64'")
                                                         << QString("Cannot open file 'a'$'\\n''b.v64'.");
    }
    void errorBoxShowsMessageAndFullStop()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, text);
        std::vector<TErrorBox> Boxes;
        TApplication::Instance().SetErrorBoxHook([&](const QString& Caption, const QString& Text) {
            Boxes.push_back({Caption, Text});
        });
        TApplication::Instance().ShowException(Exception(message.toStdString()));
        TApplication::Instance().SetErrorBoxHook(nullptr);
        QCOMPARE(Boxes.size(), 1u);
        QCOMPARE(Boxes[0].Caption, QString("ZORVEK Sender by [Tavrik]"));
        QCOMPARE(Boxes[0].Text, text);
    }

    // A window manager puts the caption beside the title bar's icon and buttons; a short
    // message must still give a box wide enough for all of it.
    void errorBoxWideEnoughForItsCaption()
    {
        int Width = 0;
        QString Caption;
        QTimer::singleShot(0, [&] {
            QWidget* Box = QApplication::activeModalWidget();
            Width = Box->width();
            Caption = Box->windowTitle();
            Box->close();
        });
        TApplication::Instance().ShowException(Exception("No"), nullptr);
        QCOMPARE(Caption, TApplication::Title);
        QFont Bold = QApplication::font();
        Bold.setBold(true);
        const int CaptionWidth = QFontMetrics(Bold).horizontalAdvance(Caption);
        QVERIFY2(Width >= CaptionWidth + 100,
                 qPrintable(QString("box %1 px, caption %2 px").arg(Width).arg(CaptionWidth)));
    }

    // A message as long as the channel allows would make the box taller than the screen,
    // its OK button out of reach: it is cut to fit, with "…", and the box lies wholly on
    // the screen. A short one is whole, and its box centred over the window.
    void errorBoxLiesOnTheScreen_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cut");
        QTest::newRow("16 KiB of words")
            << QString("Cannot open file ") + QString("word ").repeated(3270) << true;
        QTest::newRow("16 KiB in one word")
            << QString("Cannot open file /") + QString("x").repeated(16360) << true;
        QTest::newRow("short") << "Error waiting for port response" << false;
    }
    void errorBoxLiesOnTheScreen()
    {
        QFETCH(QString, message);
        QFETCH(bool, cut);
        QWidget Owner(nullptr, Qt::Window | Qt::FramelessWindowHint);
        Owner.setGeometry(267, 121, 424, 276);
        Owner.show();
        QRect Box;
        QString Shown;
        QTimer::singleShot(0, [&] {
            auto* Shows = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            Box = Shows->geometry();
            Shown = Shows->text();
            Shows->close();
        });
        TApplication::Instance().ShowException(Exception(message.toStdString()), &Owner);
        const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(Screen.contains(Box), qPrintable(QString("box at %1,%2 %3 x %4")
                                                      .arg(Box.x())
                                                      .arg(Box.y())
                                                      .arg(Box.width())
                                                      .arg(Box.height())));
        if (cut) {
            QVERIFY(Shown.endsWith(QChar(0x2026)));
            QVERIFY(message.startsWith(Shown.chopped(1)));
            QVERIFY(Shown.size() > 100);
        } else {
            QCOMPARE(Shown, message + '.');
            const QPoint Off = Box.center() - Owner.geometry().center();
            QVERIFY2(std::abs(Off.x()) <= 3 && std::abs(Off.y()) <= 3,
                     qPrintable(QString("%1,%2 off the window's centre").arg(Off.x()).arg(Off.y())));
        }
    }

    void picturesAreOfTheStoredKinds()
    {
        QFile Background(":/art/background.bmp");
        QVERIFY(Background.open(QIODevice::ReadOnly));
        const QByteArray Header = Background.read(30);
        QCOMPARE(Header.left(2), QByteArray("BM"));
        QCOMPARE(QImage(":/art/background.bmp").size(), QSize(580, 318));
        QCOMPARE(int(Header[28]), 24);  // bits per pixel

        QFile Icon(":/art/icon.ico");
        QVERIFY(Icon.open(QIODevice::ReadOnly));
        const QByteArray Entry = Icon.read(22);
        QCOMPARE(int(Entry[6]), 32);  // width
        QCOMPARE(int(Entry[7]), 32);  // height
        QCOMPARE(int(Entry[8]), 16);  // colours
        QCOMPARE(TApplication::windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    }

    // Each of the desktop's icons is drawn for its size: sharp (no colour but the icon's
    // own, nothing smoothed), and with the shell's black outline all round, 16 x 16 too.
    void themeIconsDrawnForTheirSize_data()
    {
        QTest::addColumn<int>("side");
        for (const int Side : {16, 32, 48, 64, 128, 256}) QTest::addRow("%d", Side) << Side;
    }
    void themeIconsDrawnForTheirSize()
    {
        QFETCH(int, side);
        const QImage Icon(QString(ZORVEK_ART_DIR "/icon-%1.png").arg(side));
        QCOMPARE(Icon.size(), QSize(side, side));
        const QImage Reference = QImage(":/art/icon.ico").convertToFormat(QImage::Format_ARGB32);
        QSet<QRgb> Allowed{0};
        for (int Y = 0; Y < 32; ++Y)
            for (int X = 0; X < 32; ++X) Allowed << Reference.pixel(X, Y);
        for (int Y = 0; Y < side; ++Y)
            for (int X = 0; X < side; ++X) {
                const QRgb Pixel = Icon.pixel(X, Y);
                QVERIFY2(Allowed.contains(qAlpha(Pixel) ? Pixel : 0),
                         qPrintable(QString("pixel %1,%2").arg(X).arg(Y)));
            }
        // The outline: the first opaque pixel along the middle row and column, from each side.
        const int Middle = side / 2;
        const auto FirstOpaque = [&](int X, int Y, int StepX, int StepY) {
            while (qAlpha(Icon.pixel(X, Y)) == 0) X += StepX, Y += StepY;
            return Icon.pixel(X, Y);
        };
        const QRgb Black = qRgb(0, 0, 0);
        QCOMPARE(FirstOpaque(0, Middle, 1, 0), Black);
        QCOMPARE(FirstOpaque(side - 1, Middle, -1, 0), Black);
        QCOMPARE(FirstOpaque(Middle, 0, 0, 1), Black);
    }
};

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FFolder;
    std::unique_ptr<TForm1> FForm;
    std::vector<TErrorBox> FErrorBoxes;
    int FDialogsShown = 0;

    template <typename TControl = QWidget>
    TControl& Control(const char* Name)
    {
        auto* Found = FForm->findChild<TControl*>(Name);
        if (!Found) throw std::logic_error(std::string("no control ") + Name);
        return *Found;
    }

    QString WriteFile(const QString& Name, const QByteArray& Bytes)
    {
        QFile File(FFolder.filePath(Name));
        if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size())
            throw std::runtime_error("cannot write " + Name.toStdString());
        return File.fileName();
    }

    // The user picks Path in the open dialog and confirms.
    void Choose(const QString& Path)
    {
        FForm->OpenDialog1().SetRunner([Path](QFileDialog& Dialog) {
            Dialog.selectFile(Path);
            return true;
        });
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
    }

    void CancelOpenDialog()
    {
        FForm->OpenDialog1().SetRunner([](QFileDialog&) { return false; });
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
    }

    void Send() { QTest::mouseClick(&Control<QPushButton>("btnsend"), Qt::LeftButton); }

    // A click as the desktop delivers it: to the window, at the control's place.
    void ClickAsTheDesktop(const QWidget& Target)
    {
        QTest::mouseClick(FForm->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          Target.mapTo(FForm.get(), Target.rect().center()));
    }

    // During a transfer the window runs on: Action runs from its event loop while Send is
    // pressed, and the transfer ends once it has, if ThenEnd. Returns what Send took.
    template <typename TAction>
    std::chrono::milliseconds SendWhile(TAction&& Action, bool ThenEnd = true)
    {
        QTimer::singleShot(0, FForm.get(), [&] {
            QTRY_VERIFY(HelperLog().contains("start"));
            Action();
            if (ThenEnd) WriteFile("go", {});
        });
        const auto Start = std::chrono::steady_clock::now();
        Send();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     Start);
    }

    // A stand-in for zorvek-send that notes each SIGTERM and each start in "log", reports
    // half the file sent, then waits for "go" before it ends the transfer.
    void UseWaitingHelper()
    {
        const QString Helper =
            WriteFile("helper", QString("#!/bin/sh\n"
                                        "cd '%1'\n"
                                        "trap 'echo TERM >>log; exit 143' TERM\n"
                                        "echo start >>log\n"
                                        "printf 'waiting\\nconnected\\nsending 1 50\\n' >&3\n"
                                        "while [ ! -e go ]; do sleep 0.02; done\n"
                                        "printf 'sending 1 100\\nsent\\n' >&3\n")
                                    .arg(FFolder.path())
                                    .toUtf8());
        QFile::setPermissions(Helper, QFile::ReadOwner | QFile::ExeOwner);
        QFile::remove(FFolder.filePath("log"));
        QFile::remove(FFolder.filePath("go"));
        FForm = std::make_unique<TForm1>(THelperGameDoctor::THelper{Helper.toStdString(), false});
        FForm->OpenDialog1().SetRunner([this](QFileDialog&) {
            ++FDialogsShown;
            return false;
        });
        FForm->show();
        if (!QTest::qWaitForWindowActive(FForm.get())) throw std::runtime_error("the window is not active");
    }

    QStringList HelperLog()
    {
        QFile Log(FFolder.filePath("log"));
        return Log.open(QIODevice::ReadOnly) ? QString(Log.readAll()).split('\n', Qt::SkipEmptyParts)
                                             : QStringList();
    }

private slots:
    void init()
    {
        QVERIFY(FFolder.isValid());
        // Each Send runs the built zorvek-send against its simulator on LPT1, which
        // fails the send when what arrived differs from the file or broke the link's rules.
        FForm = std::make_unique<TForm1>(THelperGameDoctor::THelper{ZORVEK_SEND, true});
        FErrorBoxes.clear();
        TApplication::Instance().SetErrorBoxHook([this](const QString& Caption, const QString& Text) {
            FErrorBoxes.push_back({Caption, Text});
        });
        FForm->OpenDialog1().SetRunner([](QFileDialog&) { return false; });
        FForm->show();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        FDialogsShown = 0;
    }

    void cleanup()
    {
        FForm.reset();
        TApplication::Instance().SetErrorBoxHook(nullptr);
    }

    void controlsAsStored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        const auto Row = [](const char* Name, const char* Kind, QRect Geometry, const char* Text = "") {
            QTest::newRow(Name) << Name << Kind << Geometry << Text;
        };
        Row("Image1", "QLabel", {-8, -8, 433, 281});
        Row("Bevel2", "QFrame", {296, 184, 121, 65});
        Row("Bevel1", "QFrame", {304, 192, 105, 49});
        Row("Gauge1", "zorvek::TGauge", {312, 200, 89, 33});
        Row("Label1", "QLabel", {8, 256, 52, 13}, "Printer Port");
        Row("Label2", "QLabel", {16, -16, 388, 54}, "ZORVEK Doctor64 Sender");
        Row("Label3", "QLabel", {304, 24, 97, 23}, "Version 0.1 beta");
        Row("Label4", "QLabel", {40, 40, 48, 13}, "File Open:");
        Row("Label5", "QLabel", {96, 40, 24, 13}, "none");
        Row("Label6", "QLabel", {320, 32, 79, 33}, "by [Tavrik]");
        Row("Label7", "QLabel", {288, 168, 130, 13}, "Gauge does NOT work yet!");
        Row("Label8", "QLabel", {168, 24, 98, 34}, "by [Tavrik]");
        Row("ComboBox1", "QComboBox", {64, 248, 73, 21}, "Select");
        Row("Btnexit", "QPushButton", {344, 248, 75, 25}, "E&xit");
        Row("btnsend", "QPushButton", {272, 248, 75, 25}, "&Send");
        Row("btnopen", "QPushButton", {200, 248, 75, 25}, "&Open");
    }
    void controlsAsStored()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QWidget& Widget = Control(qPrintable(name));
        QCOMPARE(Widget.metaObject()->className(), kind);
        QCOMPARE(Widget.geometry(), geometry);
        const char* TextProperty = kind == "QComboBox" ? "currentText" : "text";
        QCOMPARE(Widget.property(TextProperty).toString(), text);
    }

    // Colours, faces and transparency; and every text fits its label at its stored size.
    void labelsLookAsStored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("opaque");
        const QColor Red(Qt::red), Lime(Qt::green), Maroon(0x80, 0, 0), Black(Qt::black);
        QTest::newRow("Label1") << "Label1" << Red << "MS Sans Serif"
                                << "8pt" << false << true;
        QTest::newRow("Label2") << "Label2" << Red << "Oswald Conspiracy"
                                << "35px" << false << false;
        QTest::newRow("Label3") << "Label3" << Red << "PTF Monserio"
                                << "16px" << false << false;
        QTest::newRow("Label4") << "Label4" << Black << "MS Sans Serif"
                                << "8pt" << false << true;
        QTest::newRow("Label5") << "Label5" << Black << "MS Sans Serif"
                                << "8pt" << false << true;
        QTest::newRow("Label6") << "Label6" << Lime << "PTF Linia"
                                << "21px" << false << false;
        QTest::newRow("Label7") << "Label7" << Maroon << "MS Sans Serif"
                                << "8pt" << false << false;
        QTest::newRow("Label8") << "Label8" << Maroon << "PTF Genesey"
                                << "19px" << true << false;
    }
    void labelsLookAsStored()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        QFETCH(QString, face);
        QFETCH(QString, size);
        QFETCH(bool, bold);
        QFETCH(bool, opaque);
        const auto& Label = Control<QLabel>(qPrintable(name));
        QCOMPARE(Label.palette().color(QPalette::WindowText), colour);
        QCOMPARE(Label.font().family(), face);
        const int Size = size.chopped(2).toInt();
        QCOMPARE(size.endsWith("px") ? Label.font().pixelSize() : Label.font().pointSize(), Size);
        QCOMPARE(Label.font().bold(), bold);
        QCOMPARE(Label.autoFillBackground(), opaque);
        if (opaque) QCOMPARE(Label.palette().color(QPalette::Window), QColor::fromRgb(0xC0C0C0));
        const QRect Text = QFontMetrics(Label.font()).boundingRect(Label.text());
        QVERIFY2(Text.width() <= Label.width() && Text.height() <= Label.height(),
                 qPrintable(QString("text %1 x %2 in label %3 x %4")
                                .arg(Text.width())
                                .arg(Text.height())
                                .arg(Label.width())
                                .arg(Label.height())));
    }

    // What the program reports at start when a missing font cuts a label short: nothing
    // for the window as stored, and the label's text, sizes and faces for one whose
    // text does not fit (narrower or lower than its text by one pixel).
    void cutLabelsAreReported_data()
    {
        QTest::addColumn<int>("narrower");
        QTest::addColumn<int>("lower");
        QTest::newRow("as stored") << 0 << 0;
        QTest::newRow("one pixel too narrow") << 1 << 0;
        QTest::newRow("one pixel too low") << 0 << 1;
    }
    void cutLabelsAreReported()
    {
        QFETCH(int, narrower);
        QFETCH(int, lower);
        const QStringList Untouched = CutLabels(*FForm);
        QVERIFY2(Untouched.isEmpty(), qPrintable(Untouched.join('\n')));
        if (!narrower && !lower) return;
        auto& Label = Control<QLabel>("Label1");
        const QRect Text = QFontMetrics(Label.font()).boundingRect(Label.text());
        Label.resize(narrower ? Text.width() - narrower : Label.width(),
                     lower ? Text.height() - lower : Label.height());
        const QString Expected =
            QString(
                "\"Printer Port\" is cut short: %1 x %2 pixels in a label of %3 x %4, its "
                "face \"MS Sans Serif\" drawn in %5 (meant: Liberation Sans Narrow)")
                .arg(Text.width())
                .arg(Text.height())
                .arg(Label.width())
                .arg(Label.height())
                .arg(QFontInfo(Label.font()).family());
        QCOMPARE(CutLabels(*FForm), QStringList{Expected});
    }

    // The window's fill is fixed, so is the text drawn on it: a dark desktop palette
    // (light text) leaves "File Open:" and the chosen path black on the silver fill.
    void labelTextStaysDarkUnderDarkPalette()
    {
        const QPalette Desktop = QApplication::palette();
        QPalette Dark = Desktop;
        Dark.setColor(QPalette::Window, Qt::black);
        Dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(Dark);
        std::vector<QColor> Colours;
        {
            TForm1 Form(THelperGameDoctor::THelper{ZORVEK_SEND, true});
            for (const char* Name : {"Label4", "Label5"})
                for (const QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Window})
                    Colours.push_back(Form.findChild<QLabel*>(Name)->palette().color(Role));
        }
        QApplication::setPalette(Desktop);
        const QColor Black(Qt::black), Silver(QColor::fromRgb(0xC0C0C0));
        QCOMPARE(Colours, (std::vector<QColor>{Black, Silver, Black, Silver}));
    }

    // What a screen reader reads: a window named as the task bar names it, a gauge with a
    // name, and the port box labelled by "Printer Port" beside it.
    void namedForScreenReaders()
    {
        QAccessibleInterface* Window = QAccessible::queryAccessibleInterface(FForm.get());
        QCOMPARE(Window->role(), QAccessible::Window);
        QCOMPARE(Window->text(QAccessible::Name), TApplication::Title);
        QAccessibleInterface* Gauge = QAccessible::queryAccessibleInterface(&Control("Gauge1"));
        QCOMPARE(Gauge->text(QAccessible::Name), QString("Progress of the send"));
        QAccessibleInterface* Box = QAccessible::queryAccessibleInterface(&Control("ComboBox1"));
        const auto Labels = Box->relations(QAccessible::Label);
        QCOMPARE(Labels.size(), 1);
        QCOMPARE(Labels[0].first->object(), &Control("Label1"));
        QCOMPARE(Labels[0].first->text(QAccessible::Name), QString("Printer Port"));
    }

    // The box's text field, read and edited as a screen reader does: labelled as the box
    // is, not focused beside it, its text, selection and edits the field's own.
    void portFieldForScreenReaders()
    {
        auto& Combo = Control<QComboBox>("ComboBox1");
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        QAccessibleInterface* Field = QAccessible::queryAccessibleInterface(Combo.lineEdit());
        QCOMPARE(Field->role(), QAccessible::EditableText);
        QCOMPARE(Field->text(QAccessible::Name), QString("Printer Port"));
        QCOMPARE(Field->relations(QAccessible::Label).value(0).first->object(), &Control("Label1"));
        QVERIFY(QAccessible::queryAccessibleInterface(&Combo)->state().focused);
        QVERIFY(!Field->state().focused);
        QAccessibleTextInterface* Text = Field->textInterface();
        QCOMPARE(Text->characterCount(), 6);
        QCOMPARE(Text->text(1, 4), QString("ele"));
        int Start = -1, End = -1;
        Text->selection(0, &Start, &End);
        QCOMPARE((std::pair{Start, End}), (std::pair{0, 6}));  // the first key replaces it
        Field->editableTextInterface()->replaceText(0, 6, "2");
        QCOMPARE(Field->text(QAccessible::Value), QString("2"));
        QCOMPARE(FForm->GameDoctor1().Port(), ppLPT2);
    }

    void windowAsStored()
    {
        QCOMPARE(FForm->windowTitle(), QString("ZORVEK DOCTOR SENDER by [Tavrik]"));
        // The desktop (its task bar) knows the window by the application title.
        QCOMPARE(FForm->windowHandle()->title(), QString("ZORVEK Sender by [Tavrik]"));
        QVERIFY(FForm->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(FForm->size(), QSize(424, 276));
        QCOMPARE(FForm->minimumSize(), FForm->maximumSize());
        QCOMPARE(FForm->pos(), QPoint(267, 121));
        QCOMPARE(FForm->palette().color(QPalette::Window), QColor::fromRgb(0xC0C0C0));
        QVERIFY(FForm->autoFillBackground());
        QCOMPARE(Control("Gauge1").font().pointSize(), 8);
        QCOMPARE(Control("btnsend").font().family(), QString("MS Sans Serif"));
        QCOMPARE(Control<QLabel>("Image1").pixmap().size(), QSize(580, 318));
        QVERIFY(Control<QLabel>("Image1").hasScaledContents());
        QCOMPARE(Control<QComboBox>("ComboBox1").count(), 2);
        QCOMPARE(Control<QComboBox>("ComboBox1").itemText(0), QString("1"));
        QCOMPARE(Control<QComboBox>("ComboBox1").itemText(1), QString("2"));
        QCOMPARE(Control<QComboBox>("ComboBox1").currentIndex(), -1);
        QCOMPARE(Control<TGauge>("Gauge1").Progress(), 0);
        QCOMPARE(FForm->GameDoctor1().Port(), ppLPT1);
        QCOMPARE(FForm->GameDoctor1().PortBase(), std::uint16_t{0x378});
        QVERIFY(FForm->OpenDialog1().FileName().isEmpty());
        // The picture leaves a strip of the window's own colour along the bottom.
        QCOMPARE(FForm->childAt(10, 274), nullptr);
        // Back to front: each button overlaps the one before it.
        QCOMPARE(FForm->childAt(273, 260), &Control("btnopen"));
        QCOMPARE(FForm->childAt(345, 260), &Control("btnsend"));
        QCOMPARE(FForm->childAt(356, 216), &Control("Gauge1"));
    }

    void focusStartsOnComboAndTabsInStoredOrder()
    {
        QCOMPARE(QApplication::focusWidget(), &Control("ComboBox1"));
        QStringList Visited;
        for (int Step = 0; Step < 4; ++Step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(Visited, QStringList({"Btnexit", "btnsend", "btnopen", "ComboBox1"}));
    }

    // Keys pressed on a window just opened: "Select" is selected whole, so the first key
    // replaces it, and no item is current, so the first Down gives "1". Only a change
    // of the text sets the port; exactly "1" is LPT1.
    void portKeysOnFreshWindow_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<TParallelPort>("port");
        QTest::newRow("1") << QKeySequence("1") << "1" << ppLPT1;
        QTest::newRow("2") << QKeySequence("2") << "2" << ppLPT2;
        QTest::newRow("12") << QKeySequence("1, 2") << "12" << ppLPT2;
        QTest::newRow("Delete") << QKeySequence("Del") << "" << ppLPT2;
        QTest::newRow("Down") << QKeySequence("Down") << "1" << ppLPT1;
        QTest::newRow("Down Down") << QKeySequence("Down, Down") << "2" << ppLPT2;
        QTest::newRow("Down Down Up") << QKeySequence("Down, Down, Up") << "1" << ppLPT1;
        QTest::newRow("Down, then 2") << QKeySequence("Down, 2") << "2" << ppLPT2;
        QTest::newRow("Up changes nothing") << QKeySequence("Up") << "Select" << ppLPT1;
        QTest::newRow("End, 1") << QKeySequence("End, 1") << "Select1" << ppLPT2;
    }
    void portKeysOnFreshWindow()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, text);
        QFETCH(TParallelPort, port);
        QTest::keySequence(FForm->windowHandle(), keys);
        QCOMPARE(Control<QComboBox>("ComboBox1").currentText(), text);
        QCOMPARE(FForm->GameDoctor1().Port(), port);
        QCOMPARE(FForm->GameDoctor1().PortBase(),
                 port == ppLPT1 ? std::uint16_t{0x378} : std::uint16_t{0x278});
    }

    // Coming back by Tab or by the window's activation selects the text whole again;
    // a click puts the cursor where it was clicked.
    void portTextSelectedWhenFocusReturns_data()
    {
        QTest::addColumn<Qt::FocusReason>("reason");
        QTest::addColumn<QString>("selected");
        QTest::newRow("Tab") << Qt::TabFocusReason << "12";
        QTest::newRow("activation") << Qt::ActiveWindowFocusReason << "12";
        QTest::newRow("click") << Qt::MouseFocusReason << "";
    }
    void portTextSelectedWhenFocusReturns()
    {
        QFETCH(Qt::FocusReason, reason);
        QFETCH(QString, selected);
        auto& Combo = Control<QComboBox>("ComboBox1");
        QTest::keyClicks(&Combo, "12");
        Control("btnopen").setFocus(Qt::TabFocusReason);
        Combo.setFocus(reason);
        QCOMPARE(Combo.lineEdit()->selectedText(), selected);
    }

    void chosenPortItemSelectsPort()
    {
        auto& Combo = Control<QComboBox>("ComboBox1");
        Combo.setCurrentIndex(1);
        QCOMPARE(FForm->GameDoctor1().Port(), ppLPT2);
        Combo.setCurrentIndex(0);
        QCOMPARE(FForm->GameDoctor1().Port(), ppLPT1);
    }

    void cancelledOpenKeepsLabelAndLeavesPattern()
    {
        QFileDialog* Shown = nullptr;
        FForm->OpenDialog1().SetRunner([&](QFileDialog& Dialog) {
            Shown = &Dialog;
            return false;
        });
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
        QVERIFY(Shown);
        QVERIFY(Shown->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(Shown->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(Shown->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(Shown->nameFilters(), QStringList({"Doctor64 (*.v64)", "N64 images (*.v64 *.z64 *.n64)"}));
        // The device's own filter is chosen; whether its pattern shows differs between Qt's releases.
        QVERIFY(Shown->selectedNameFilter().startsWith("Doctor64"));
        QCOMPARE(Shown->directory().absolutePath(), QDir::homePath());
        QCOMPARE(Control<QLabel>("Label5").text(), QString("none"));
        QCOMPARE(FForm->OpenDialog1().FileName(), QString("*.v64"));
    }

    // Shown ticked at first; a confirmed dialog keeps what the user left it at, a
    // cancelled one does not.
    void readOnlyBoxKeepsStateOfConfirmedDialog()
    {
        std::vector<bool> Shown;
        const auto OpenAndToggle = [&](bool Confirm) {
            FForm->OpenDialog1().SetRunner([&, Confirm](QFileDialog& Dialog) {
                auto* Box = Dialog.findChild<QCheckBox*>("readOnlyBox");
                if (!Box || !Box->isVisibleTo(&Dialog)) return false;
                Shown.push_back(Box->isChecked());
                Box->toggle();
                Dialog.selectFile(FFolder.filePath("game.v64"));
                return Confirm;
            });
            QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
        };
        OpenAndToggle(true);
        OpenAndToggle(false);
        OpenAndToggle(true);
        QCOMPARE(Shown, (std::vector<bool>{true, false, false}));
    }

    // Qt's own dialog takes a name typed for a file that does not exist.
    void confirmedOpenShowsFullPath()
    {
        const QString Path = FFolder.filePath("not-yet-there.v64");
        FForm->OpenDialog1().SetRunner([&](QFileDialog& Dialog) {
            QTimer::singleShot(0, &Dialog, [&] {
                Dialog.findChild<QLineEdit*>("fileNameEdit")->setText(Path);
                static_cast<QDialog&>(Dialog).accept();  // as the Open button does
            });
            return Dialog.exec() == QDialog::Accepted;
        });
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
        auto& Label5 = Control<QLabel>("Label5");
        QCOMPARE(Label5.text(), Path);
        QCOMPARE(FForm->OpenDialog1().FileName(), Path);
        QCOMPARE(Label5.size(), Label5.sizeHint());  // sized to the new text
        QCOMPARE(Label5.toolTip(), Path);
        QVERIFY(FErrorBoxes.empty());
    }

    // A single local file dropped on the window is chosen as a confirmed Open chooses it;
    // anything else is refused while it is dragged over, and leaves the window as it was.
    void dropTakesOneLocalFileOnly_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        const QString Folder = FFolder.path();
        const QUrl Game = QUrl::fromLocalFile(Folder + "/game.v64");
        QTest::newRow("one file") << QList<QUrl>{Game} << QString() << true;
        QTest::newRow("two files") << QList<QUrl>{Game, QUrl::fromLocalFile(Folder + "/b.v64")} << QString()
                                   << false;
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(Folder)} << QString() << false;
        QTest::newRow("a file elsewhere")
            << QList<QUrl>{QUrl("https://example.org/game.v64")} << QString() << false;
        QTest::newRow("text") << QList<QUrl>{} << Folder + "/game.v64" << false;
    }
    void dropTakesOneLocalFileOnly()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(bool, taken);
        const QString Path = WriteFile("game.v64", Pattern(10));
        QMimeData Data;
        if (!urls.isEmpty()) Data.setUrls(urls);
        if (!text.isEmpty()) Data.setText(text);
        const QPoint Over = Control("Label5").geometry().center();
        QDragEnterEvent Enter(Over, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(FForm.get(), &Enter);
        QCOMPARE(Enter.isAccepted(), taken);
        QDropEvent Drop(Over, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(FForm.get(), &Drop);
        QCOMPARE(Drop.isAccepted(), taken);
        auto& Label5 = Control<QLabel>("Label5");
        QCOMPARE(Label5.text(), taken ? Path : QString("none"));
        QCOMPARE(Label5.toolTip(), taken ? Path : QString());
        QCOMPARE(FForm->OpenDialog1().FileName(), taken ? Path : QString());
        if (taken) QCOMPARE(Label5.size(), Label5.sizeHint());
    }

    // An N64 image in another order, dropped or named on the command line, goes to the
    // device in its order: the simulator finds it so, or the send fails. The path's
    // tooltip says so; one that cannot be converted is refused in the error box.
    void imagesInOtherOrdersGoInTheDevicesOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("error");
        const QString Note = "\nAn N64 image in %1 order, sent in .v64 order, the Doctor64's";
        using zorvek::testing::Image;
        QTest::newRow("z64 dropped") << "rom.z64" << ByteArray(Image(100000, zorvek::testing::Z64Head))
                                     << true << Note.arg(".z64") << QString();
        QTest::newRow("n64 as FILE") << "rom.n64" << ByteArray(Image(100000, zorvek::testing::N64Head))
                                     << false << Note.arg(".n64") << QString();
        QTest::newRow("v64") << "rom.v64" << ByteArray(Image(1000, zorvek::testing::V64Head)) << false
                             << QString() << QString();
        QTest::newRow("z64 of 1026 bytes")
            << "odd.z64" << ByteArray(Image(1026, zorvek::testing::Z64Head)) << true << QString()
            << "N64 image in .z64 order whose length (1026 bytes) is not a multiple of 4, so it cannot be "
               "sent "
               "in .v64 order: %1; zorvek-send --as-is sends it unchanged.";
    }
    void imagesInOtherOrdersGoInTheDevicesOrder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, dropped);
        QFETCH(QString, note);
        QFETCH(QString, error);
        const QString Path = WriteFile(name, bytes);
        if (dropped) {
            QMimeData Data;
            Data.setUrls({QUrl::fromLocalFile(Path)});
            const QPoint Over = Control("Label5").geometry().center();
            QDragEnterEvent Enter(Over, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(FForm.get(), &Enter);
            QDropEvent Drop(Over, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(FForm.get(), &Drop);
        } else {
            FForm->TakeFile(Path);
        }
        QCOMPARE(Control<QLabel>("Label5").text(), Path);
        QCOMPARE(Control<QLabel>("Label5").toolTip(), Path + note);
        Send();
        QCOMPARE(FErrorBoxes.size(), error.isEmpty() ? 0u : 1u);
        if (!error.isEmpty()) QCOMPARE(FErrorBoxes[0].Text, error.arg(Path));
    }

    void sendDeliversFileAndFillsGauge()
    {
        const QByteArray Bytes = Pattern(100000);
        Choose(WriteFile("image.v64", Bytes));
        TPaintRecorder Recorder(Control<TGauge>("Gauge1"));
        Send();
        QVERIFY(FErrorBoxes.empty());  // arrived whole, by the link's rules
        // Drawn block by block, each as it came.
        QCOMPARE(WithoutRepeats(Recorder.Painted()), (std::vector<int>{32, 65, 98, 100}));
        QCOMPARE(Control<TGauge>("Gauge1").Progress(), 100);
    }

    void failedSendShowsErrorBox_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        QTest::newRow("no device on LPT2") << "silent"
                                           << "Error waiting for port response.";
        QTest::newRow("missing file") << "missing"
                                      << "Cannot open file %1.";
        QTest::newRow("cancelled dialog") << "cancelled"
                                          << "Cannot open file *.v64.";
        QTest::newRow("dialog never used") << "unused"
                                           << "Cannot open file : No such file or directory.";
    }
    void failedSendShowsErrorBox()
    {
        QFETCH(QString, situation);
        QFETCH(QString, text);
        const QString Missing = FFolder.filePath("missing.v64");
        if (situation == "silent") {
            QTest::keyClicks(&Control<QComboBox>("ComboBox1"), "2");
            Choose(WriteFile("image.v64", Pattern(1000)));
        }
        if (situation == "missing") Choose(Missing);
        if (situation == "cancelled") CancelOpenDialog();
        Control<TGauge>("Gauge1").SetProgress(100);

        Send();
        QCOMPARE(FErrorBoxes.size(), 1u);
        QCOMPARE(FErrorBoxes[0].Caption, QString("ZORVEK Sender by [Tavrik]"));
        QCOMPARE(FErrorBoxes[0].Text, text.contains("%1") ? text.arg(Missing) : text);
        QCOMPARE(Control<TGauge>("Gauge1").Progress(), 0);
        QVERIFY(FForm->isVisible());
    }

    // After a failure the window goes on working: the user fixes the cause and sends again.
    void sendWorksAgainAfterFailure()
    {
        const QString Path = FFolder.filePath("late.v64");
        Choose(Path);
        Send();
        QCOMPARE(FErrorBoxes.size(), 1u);
        WriteFile("late.v64", Pattern(5000));
        Send();
        QCOMPARE(FErrorBoxes.size(), 1u);
        QCOMPARE(Control<TGauge>("Gauge1").Progress(), 100);
    }

    void altKeysPressButtons_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("button");
        QTest::newRow("Alt+X") << int(Qt::Key_X) << "Btnexit";
        QTest::newRow("Alt+S") << int(Qt::Key_S) << "btnsend";
        QTest::newRow("Alt+O") << int(Qt::Key_O) << "btnopen";
    }
    void altKeysPressButtons()
    {
        QFETCH(int, key);
        QFETCH(QString, button);
        QSignalSpy Clicked(&Control<QPushButton>(qPrintable(button)), &QPushButton::clicked);
        QTest::keyClick(FForm.get(), Qt::Key(key), Qt::AltModifier);
        QTRY_COMPARE(Clicked.count(), 1);  // a mnemonic animates the press first
    }

    // The desktop gives each key to the window that had the keyboard as it was typed, so
    // keys typed at once after the one that closes the open dialog may reach the dialog
    // after it has gone. They are the window's once it has the keyboard back: Return,
    // 2 and Alt+S typed at once choose LPT2 and press Send.
    void keysTypedAsDialogClosesReachWindow()
    {
        QSignalSpy SendClicked(&Control<QPushButton>("btnsend"), &QPushButton::clicked);
        FForm->OpenDialog1().SetRunner([](QFileDialog& Dialog) {
            QTimer::singleShot(0, &Dialog, [&Dialog] {
                static_cast<QDialog&>(Dialog).accept();
                for (auto [Key, Modifiers, Text] : {std::tuple{Qt::Key_2, Qt::NoModifier, "2"},
                                                    std::tuple{Qt::Key_S, Qt::AltModifier, "s"}}) {
                    QKeyEvent Press(QEvent::KeyPress, Key, Modifiers, Text);
                    QCoreApplication::sendEvent(Dialog.windowHandle(), &Press);
                }
            });
            return Dialog.exec() == QDialog::Accepted;
        });
        Control<QPushButton>("btnopen").click();  // the keyboard stays in the port box
        QTRY_COMPARE(SendClicked.count(), 1);
        QCOMPARE(Control<QComboBox>("ComboBox1").currentText(), QString("2"));
        QCOMPARE(FForm->GameDoctor1().Port(), ppLPT2);
    }

    // A button that has the keyboard is pressed by Return as by Space.
    void keysPressFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("button");
        for (const char* Button : {"Btnexit", "btnsend", "btnopen"}) {
            QTest::addRow("Return on %s", Button) << int(Qt::Key_Return) << Button;
            QTest::addRow("Space on %s", Button) << int(Qt::Key_Space) << Button;
        }
    }
    void keysPressFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(QString, button);
        auto& Button = Control<QPushButton>(qPrintable(button));
        QSignalSpy Clicked(&Button, &QPushButton::clicked);
        Button.setFocus(Qt::TabFocusReason);
        QTest::keyClick(FForm->windowHandle(), Qt::Key(key));
        QCOMPARE(Clicked.count(), 1);
    }

    // The dialog is whole when it shows: a user who types a path at once, before it has
    // the keyboard or has read a folder, finds it in the name field as typed, whatever
    // the dialog did meanwhile.
    void openDialogKeepsWhatIsTypedAtOnce()
    {
        const QString Path = WriteFile("typed.v64", Pattern(10));
        WriteFile("typed.v64.other", Pattern(10));
        QStringList AtShow, Typed;
        FForm->OpenDialog1().SetRunner([&](QFileDialog& Dialog) {
            auto* NameField = Dialog.findChild<QLineEdit*>("fileNameEdit");
            Dialog.show();
            AtShow = {NameField->text(), NameField->selectedText(), Dialog.directory().absolutePath(),
                      Dialog.nameFilters().value(0)};
            QTest::keyClicks(NameField, Path);
            if (!QTest::qWaitForWindowActive(&Dialog)) return false;
            auto* List = Dialog.findChild<QAbstractItemView*>("listView");
            if (!QTest::qWaitFor([&] { return List->selectionModel()->hasSelection(); })) return false;
            Typed = {NameField->text()};
            static_cast<QDialog&>(Dialog).accept();
            return true;
        });
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
        QCOMPARE(AtShow, (QStringList{"*.v64", "*.v64", QDir::homePath(), "Doctor64 (*.v64)"}));
        QCOMPARE(Typed, QStringList{Path});
        QCOMPARE(FForm->OpenDialog1().FileName(), Path);
    }

    // The dialog is built on the first Open, then kept: it comes back in the folder the
    // user last browsed to. Its name field completes nothing.
    void openDialogBuiltOnFirstOpenAndKept()
    {
        QVERIFY(FForm->findChildren<QFileDialog*>().isEmpty());
        std::vector<QString> Folders;
        std::vector<QFileDialog*> Dialogs;
        std::vector<QCompleter*> Completers;
        FForm->OpenDialog1().SetRunner([&](QFileDialog& Dialog) {
            Dialogs.push_back(&Dialog);
            Folders.push_back(Dialog.directory().absolutePath());
            QTimer::singleShot(0, &Dialog, [&] {
                auto* NameField = Dialog.findChild<QLineEdit*>("fileNameEdit");
                Completers.push_back(NameField->completer());
                Dialog.setDirectory(FFolder.path());
                NameField->setText("chosen.v64");
                static_cast<QDialog&>(Dialog).accept();
            });
            return Dialog.exec() == QDialog::Accepted;
        });
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
        QTest::mouseClick(&Control<QPushButton>("btnopen"), Qt::LeftButton);
        QCOMPARE(Dialogs.size(), 2u);
        QCOMPARE(Dialogs[1], Dialogs[0]);
        QCOMPARE(Completers, (std::vector<QCompleter*>{nullptr, nullptr}));
        QCOMPARE(Folders, (std::vector<QString>{QDir::homePath(), QDir(FFolder.path()).absolutePath()}));
        QCOMPARE(FForm->OpenDialog1().FileName(), FFolder.filePath("chosen.v64"));
    }

    void exitClosesWindow()
    {
        QTest::mouseClick(&Control<QPushButton>("Btnexit"), Qt::LeftButton);
        QVERIFY(!FForm->isVisible());
    }

    // Clicks and keys made during a transfer are dropped, not kept for after it: no
    // second transfer, no dialog, no other port, no drop; a busy cursor meanwhile. The
    // window meanwhile answers: the action ran from its event loop.
    void inputDuringTransferIsDropped()
    {
        UseWaitingHelper();
        auto& Combo = Control<QComboBox>("ComboBox1");
        bool Ran = false;
        std::optional<Qt::CursorShape> Cursor;
        QWidget* Focus = nullptr;
        SendWhile([&] {
            Ran = true;
            Focus = QApplication::focusWidget();
            if (QApplication::overrideCursor()) Cursor = QApplication::overrideCursor()->shape();
            for (const char* Button : {"btnsend", "btnopen", "ComboBox1"}) ClickAsTheDesktop(Control(Button));
            QTest::keyClick(FForm.get(), Qt::Key_S, Qt::AltModifier);
            QTest::keyClick(FForm.get(), Qt::Key_O, Qt::AltModifier);
            QTest::keyClicks(&Combo, "2");
            QTest::keyClick(&Combo, Qt::Key_Tab);
            QCoreApplication::postEvent(&Control("btnsend"),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
            QMimeData Data;
            Data.setUrls({QUrl::fromLocalFile(FFolder.filePath("log"))});
            QDragEnterEvent Enter(QPoint(100, 100), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(FForm.get(), &Enter);
            QVERIFY(!Enter.isAccepted());
        });
        QTest::qWait(300);  // a mnemonic's click would come 100 ms after its key
        QVERIFY(Ran);
        QCOMPARE(Cursor, std::optional(Qt::BusyCursor));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(HelperLog(), QStringList{"start"});
        QCOMPARE(FDialogsShown, 0);
        QCOMPARE(Combo.currentText(), QString("Select"));
        QCOMPARE(QApplication::focusWidget(), Focus);
        QCOMPARE(Control<QLabel>("Label5").text(), QString("none"));
        QVERIFY(FErrorBoxes.empty());
        QCOMPARE(Control<TGauge>("Gauge1").Progress(), 100);
    }

    // Exit, Alt+X, Alt+F4 and the desktop's close request during a transfer end zorvek-send as
    // SIGTERM does, then the window closes within the helper's bound, with no error box.
    void closingDuringTransferStopsIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit") << "Exit";
        QTest::newRow("Alt+X") << "Alt+X";
        QTest::newRow("Alt+F4") << "Alt+F4";
        QTest::newRow("the desktop") << "desktop";
    }
    void closingDuringTransferStopsIt()
    {
        QFETCH(QString, how);
        UseWaitingHelper();
        QSignalSpy Exit(&Control<QPushButton>("Btnexit"), &QPushButton::clicked);
        const auto Took = SendWhile(
            [&] {
                if (how == "Exit") ClickAsTheDesktop(Control("Btnexit"));
                if (how == "Alt+X") {
                    QTest::keyClick(FForm.get(), Qt::Key_X, Qt::AltModifier);
                    QTRY_COMPARE(Exit.count(), 1);  // a mnemonic animates the press first
                }
                if (how == "Alt+F4") QTest::keyClick(FForm.get(), Qt::Key_F4, Qt::AltModifier);
                if (how == "desktop") FForm->windowHandle()->close();
            },
            false);
        QCOMPARE(HelperLog(), (QStringList{"start", "TERM"}));
        QVERIFY(!FForm->isVisible());
        QVERIFY(FErrorBoxes.empty());
        QVERIFY2(Took < THelperGameDoctor::StopBound, qPrintable(QString::number(Took.count())));
    }
};

// The window and its dialogs on screens of every size: the user cannot drag the
// borderless window back once part of it is off the screen.
class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void fitsWindowOnScreen_data()
    {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("placed");
        const QRect Stored(267, 121, 424, 276);
        QTest::newRow("fits: stays") << Stored << QRect(0, 0, 800, 600) << QPoint(267, 121);
        QTest::newRow("fits exactly") << Stored << QRect(0, 0, 691, 397) << QPoint(267, 121);
        // 1280 x 800 at twice the scale, with a panel of 24 at the bottom.
        QTest::newRow("off right and bottom: moved just enough")
            << Stored << QRect(0, 0, 640, 376) << QPoint(216, 100);
        QTest::newRow("panel at top left: moved right and down")
            << Stored << QRect(300, 150, 800, 600) << QPoint(300, 150);
        QTest::newRow("second screen: moved onto it")
            << QRect(-100, 121, 424, 276) << QRect(0, 0, 1024, 768) << QPoint(0, 121);
        QTest::newRow("too narrow: centred across, kept down")
            << Stored << QRect(0, 0, 400, 600) << QPoint(-12, 121);
        QTest::newRow("too small: centred") << Stored << QRect(10, 20, 320, 240) << QPoint(-42, 2);
    }

    void fitsWindowOnScreen()
    {
        QFETCH(QRect, wanted);
        QFETCH(QRect, available);
        QFETCH(QPoint, placed);
        QCOMPARE(FitOnScreen(wanted, available), placed);
    }

    void dialogCentredOverOwner()
    {
        QWidget Owner(nullptr, Qt::Window | Qt::FramelessWindowHint);
        Owner.setGeometry(200, 100, 424, 276);
        QWidget Dialog(&Owner, Qt::Dialog);
        Dialog.resize(290, 84);
        CentreOver(Dialog, Owner);
        QCOMPARE(Dialog.geometry().center(), Owner.geometry().center());
    }
};

int main(int Argc, char* Argv[])
{
    TApplication Application(Argc, Argv);
    int Failures = 0;
    TestGauge Gauge;
    TestApplication App;
    TestMainWindow Window;
    TestPlacement Placement;
    for (QObject* Suite : std::initializer_list<QObject*>{&Gauge, &App, &Window, &Placement})
        Failures += QTest::qExec(Suite, Argc, Argv);
    return Failures ? 1 : 0;
}

#include "ui_tests.moc"
