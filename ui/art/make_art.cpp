// Draws the window's background picture (580 x 318, 24-bit BMP), the program's icon
// (32 x 32, 16 colours, ICO) and, for the desktop's icon theme, the same icon as a PNG
// at each size given: make_art OUTPUT-FOLDER [ICON-SIZE...].
// Everything is drawn from code here, so the build makes the same pictures every time.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QStringList>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The picture is stretched over the window from -8, -8 to 425, 273.
constexpr QSize BackgroundSize{580, 318};
constexpr double ScaleX = 580.0 / 433.0;
constexpr double ScaleY = 318.0 / 281.0;

QPointF FromWindow(double X, double Y)
{
    return {(X + 8) * ScaleX, (Y + 8) * ScaleY};
}

QRectF FromWindow(const QRectF& Rect)
{
    return {FromWindow(Rect.left(), Rect.top()), FromWindow(Rect.right(), Rect.bottom())};
}

void DrawSky(QPainter& Painter)
{
    QLinearGradient Shade(0, 0, 0, BackgroundSize.height());
    Shade.setColorAt(0.0, QColor(0xE8, 0xEB, 0xF0));
    Shade.setColorAt(0.55, QColor(0xB8, 0xC0, 0xCB));
    Shade.setColorAt(1.0, QColor(0x86, 0x90, 0x9D));
    Painter.fillRect(QRect(QPoint(), BackgroundSize), Shade);
}

// Faint board traces: runs of straight lines with 45-degree bends, ending in pads.
void DrawTraces(QPainter& Painter)
{
    std::mt19937 Random(64);
    std::uniform_int_distribution<int> X(0, BackgroundSize.width());
    std::uniform_int_distribution<int> Y(60, BackgroundSize.height());
    std::uniform_int_distribution<int> Run(20, 90);
    Painter.setRenderHint(QPainter::Antialiasing);
    const QColor Copper(0x5A, 0x66, 0x78, 80);
    for (int Trace = 0; Trace < 26; ++Trace) {
        QPointF Point(X(Random), Y(Random));
        QPainterPath Path(Point);
        for (int Leg = 0; Leg < 3; ++Leg) {
            const int Length = Run(Random);
            Point += Leg % 2 ? QPointF(Length, 0) : QPointF(Length / 2.0, -Length / 2.0);
            Path.lineTo(Point);
        }
        Painter.setPen(QPen(Copper, 2));
        Painter.setBrush(Qt::NoBrush);
        Painter.drawPath(Path);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Copper);
        Painter.drawEllipse(Point, 3.5, 3.5);
    }
}

// A cartridge seen from the front, in the empty middle of the window.
void DrawCartridge(QPainter& Painter)
{
    const QRectF Body = FromWindow(QRectF(40, 70, 200, 150));
    QLinearGradient Shell(Body.topLeft(), Body.bottomRight());
    Shell.setColorAt(0.0, QColor(0x70, 0x78, 0x84, 150));
    Shell.setColorAt(1.0, QColor(0x38, 0x3E, 0x48, 150));
    Painter.setPen(QPen(QColor(0x20, 0x24, 0x2A, 160), 2));
    Painter.setBrush(Shell);
    Painter.drawRoundedRect(Body, 18, 18);

    const QRectF Sticker = Body.adjusted(30, 22, -30, -70);
    Painter.setBrush(QColor(0xD8, 0xDC, 0xE2, 120));
    Painter.drawRoundedRect(Sticker, 6, 6);

    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0xC8, 0xA0, 0x30, 150));
    const double FingerWidth = 9;
    for (double Left = Body.left() + 24; Left + FingerWidth < Body.right() - 20; Left += 15)
        Painter.drawRect(QRectF(Left, Body.bottom() - 34, FingerWidth, 26));
}

// A dark plate that the lime and red credits stand out on.
void DrawCreditPlate(QPainter& Painter)
{
    const QRectF Plate = FromWindow(QRectF(301, 27, 111, 41));
    QLinearGradient Shade(Plate.topLeft(), Plate.bottomLeft());
    Shade.setColorAt(0.0, QColor(0x2A, 0x33, 0x48));
    Shade.setColorAt(1.0, QColor(0x12, 0x16, 0x22));
    Painter.setPen(QPen(QColor(0x9A, 0xA6, 0xBC), 2));
    Painter.setBrush(Shade);
    Painter.drawRoundedRect(Plate, 8, 8);
}

bool WriteBackground(const QString& Path)
{
    QImage Picture(BackgroundSize, QImage::Format_RGB888);
    QPainter Painter(&Picture);
    DrawSky(Painter);
    DrawTraces(Painter);
    DrawCartridge(Painter);
    DrawCreditPlate(Painter);
    Painter.end();
    return Picture.save(Path, "BMP");
}

// The 16 colours of the classic PC palette, in its order.
constexpr std::array<QRgb, 16> IconPalette{
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
enum TIconColour : int { Black = 0, Maroon = 1, Silver = 7, Gray = 8, Red = 9, Yellow = 11, White = 15 };

// The icon is designed twice, on a 16 x 16 and on a 32 x 32 grid, as icons are drawn for
// their size: at 16 pixels the 32 grid's one-cell outline would fall between pixels and
// be lost. Each size is drawn from the grid it is a whole multiple of (48 from the 16
// grid), so every edge falls on a pixel's edge and nothing is smoothed.
constexpr int IconGrid = 32;

// Each part's place on either grid, in cells; a part with no place on a grid is not drawn.
struct TIconPart {
    TIconColour Colour;
    QRect On16, On32;
};

std::vector<TIconPart> IconDesign()
{
    std::vector<TIconPart> Parts{
        {Black, {2, 1, 12, 12}, {4, 3, 24, 24}},                                          // shell outline
        {Gray, {3, 2, 10, 10}, {5, 4, 22, 22}},  {Silver, {3, 2, 10, 1}, {5, 4, 22, 1}},  // lit top edge
        {White, {4, 3, 8, 5}, {8, 7, 16, 10}},                                            // sticker
        {Red, {5, 4, 6, 3}, {9, 8, 14, 8}},      {Maroon, {6, 5, 4, 1}, {11, 10, 10, 4}},
        {Black, {6, 9, 4, 1}, {12, 19, 8, 3}}};    // grip
    for (int Contact = 0; Contact < 7; ++Contact)  // seven contacts, five at 16
        Parts.push_back({Yellow, Contact < 5 ? QRect(3 + 2 * Contact, 13, 1, 2) : QRect(),
                         QRect(7 + 3 * Contact, 27, 2, 3)});
    return Parts;
}

QImage DrawIcon(int Side = IconGrid)
{
    const bool OnGrid32 = Side % 32 == 0;
    const int Cell = Side / (OnGrid32 ? 32 : 16);
    QImage Icon(Side, Side, QImage::Format_ARGB32);
    Icon.fill(Qt::transparent);
    QPainter Painter(&Icon);
    for (const TIconPart& Part : IconDesign()) {
        const QRect& Place = OnGrid32 ? Part.On32 : Part.On16;
        if (Place.isNull()) continue;
        Painter.fillRect(Place.x() * Cell, Place.y() * Cell, Place.width() * Cell, Place.height() * Cell,
                         QColor::fromRgba(IconPalette[Part.Colour]));
    }
    return Icon;
}

void Put(std::ofstream& Out, std::uint32_t Value, int Bytes)
{
    for (int Byte = 0; Byte < Bytes; ++Byte) Out.put(static_cast<char>(Value >> (8 * Byte)));
}

// One 32 x 32 picture at 4 bits per pixel, with a 1-bit mask for the transparent pixels.
bool WriteIcon(const std::string& Path, const QImage& Icon)
{
    constexpr std::uint32_t ColourRowBytes = 16, MaskRowBytes = 4, Side = 32;
    constexpr std::uint32_t ImageBytes = 40 + 16 * 4 + Side * (ColourRowBytes + MaskRowBytes);
    std::ofstream Out(Path, std::ios::binary);
    Put(Out, 0, 2), Put(Out, 1, 2), Put(Out, 1, 2);  // icon file, one picture
    Put(Out, Side, 1), Put(Out, Side, 1), Put(Out, 16, 1), Put(Out, 0, 1);
    Put(Out, 1, 2), Put(Out, 4, 2), Put(Out, ImageBytes, 4), Put(Out, 22, 4);
    Put(Out, 40, 4), Put(Out, Side, 4), Put(Out, 2 * Side, 4);  // bitmap header
    Put(Out, 1, 2), Put(Out, 4, 2), Put(Out, 0, 4), Put(Out, ImageBytes - 40 - 64, 4);
    Put(Out, 0, 4), Put(Out, 0, 4), Put(Out, 16, 4), Put(Out, 0, 4);
    for (QRgb Colour : IconPalette) Put(Out, Colour & 0xFFFFFF, 4);
    auto IndexAt = [&](int X, int Y) {
        const QRgb Pixel = Icon.pixel(X, Y);
        if (qAlpha(Pixel) == 0) return 0;
        for (int Index = 0; Index < 16; ++Index)
            if (IconPalette[Index] == Pixel) return Index;
        return 0;
    };
    for (int Y = Side - 1; Y >= 0; --Y)
        for (int X = 0; X < int(Side); X += 2) Put(Out, IndexAt(X, Y) << 4 | IndexAt(X + 1, Y), 1);
    for (int Y = Side - 1; Y >= 0; --Y) {
        std::uint32_t Mask = 0;
        for (int X = 0; X < int(Side); ++X)
            if (qAlpha(Icon.pixel(X, Y)) == 0) Mask |= 0x80000000u >> X;
        for (int Byte = 3; Byte >= 0; --Byte) Put(Out, Mask >> (8 * Byte), 1);
    }
    return bool(Out);
}

// icon-SIDE.png for each side given, a multiple of 16.
bool WriteThemeIcons(const QDir& Folder, const QStringList& Sides)
{
    for (const QString& Text : Sides) {
        bool IsNumber = false;
        const int Side = Text.toInt(&IsNumber);
        if (!IsNumber || Side <= 0 || Side % 16 != 0) return false;
        if (!DrawIcon(Side).save(Folder.filePath("icon-" + Text + ".png"), "PNG")) return false;
    }
    return true;
}

}  // namespace

int main(int Argc, char* Argv[])
{
    if (Argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [ICON-SIZE...]\n", Argv[0]);
        return 2;
    }
    const QDir Folder(QString::fromLocal8Bit(Argv[1]));
    QStringList ThemeIconSides;
    for (int Index = 2; Index < Argc; ++Index) ThemeIconSides << QString::fromLocal8Bit(Argv[Index]);
    const bool Written = WriteBackground(Folder.filePath("background.bmp")) &&
                         WriteIcon(Folder.filePath("icon.ico").toStdString(), DrawIcon()) &&
                         WriteThemeIcons(Folder, ThemeIconSides);
    if (!Written) std::fprintf(stderr, "%s: cannot write the pictures\n", Argv[0]);
    return Written ? 0 : 1;
}
