// The drawing of QR codes on QImage canvases: where the picture lands and how big its modules
// are, the frame and its two bars, the colours, the canvas state given back, and the one-bit
// voucher bitmap read back by zbar.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QString>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qr/QRCodeGenerator.h"
#include "qrgraphics/QRGraphics.h"
#include "support/ZbarDecode.h"

namespace {

// The canvas colour before any drawing, so that pixels left alone show.
constexpr QRgb Untouched = 0xFF808080u;
const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);
const QColor Navy(0x10, 0x20, 0x80);
const QColor Cream(0xFF, 0xF0, 0xC0);

const QRDrawingMode Bitmap = QRDrawingMode::DrawBitmap;
const QRDrawingMode Rectangles = QRDrawingMode::DrawRectangles;
const QRDrawingMode Region = QRDrawingMode::DrawRegion;
const QRDrawingMode OutOfRange = static_cast<QRDrawingMode>(7);
const std::vector<QRDrawingMode> RunModes = {Rectangles, Region, OutOfRange};
const std::vector<QRDrawingMode> AllModes = {Bitmap, Rectangles, Region, OutOfRange};

bool Inside(const TQRRect& r, int x, int y) {
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// A code of the given text; no text means an object before its first recompute. "A" makes a
// version-1 symbol, 21 modules a side.
TQRCodeGenerator MakeCode(const char16_t* text, int quietZone = 4) {
    TQRCodeGenerator code;
    code.SetQuietZoneWidth(quietZone);
    if (text != nullptr) code.SetText(text);
    return code;
}

std::string Hex(QRgb colour) {
    return QString::number(colour, 16).toStdString();
}

// What a drawing should look like: the picture of all modules (quiet zone included) inside
// `Picture`, the dark bars, light elsewhere in the target and untouched outside it.
struct TExpected {
    std::optional<TQRRect> Picture{};
    std::vector<TQRRect> Bars{};
};

// Describes the first pixel that differs from `expected`, or gives an empty text. A pixel of
// the picture shows one of the modules its footprint overlaps: exactly one when every module
// has a whole number of pixels, and one of two neighbours along a seam of a stretched bitmap.
std::string FirstWrongPixel(const QImage& image, const TQRRect& target,
                            const TQRCodeGenerator& code, const TExpected& expected, QColor dark,
                            QColor light) {
    const QRgb darkRgb = dark.rgb();
    const QRgb lightRgb = light.rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            bool darkAllowed = false;
            bool lightAllowed = false;
            bool untouchedAllowed = false;
            bool inBar = false;
            for (const TQRRect& bar : expected.Bars) inBar = inBar || Inside(bar, x, y);
            if (inBar) {
                darkAllowed = true;
            } else if (expected.Picture && Inside(*expected.Picture, x, y)) {
                const TQRRect& p = *expected.Picture;
                const int columns = code.ColumnCount();
                const int rows = code.RowCount();
                const int w = p.Right - p.Left;
                const int h = p.Bottom - p.Top;
                const int dx = x - p.Left;
                const int dy = y - p.Top;
                for (int r = dy * rows / h; r <= ((dy + 1) * rows - 1) / h; ++r)
                    for (int c = dx * columns / w; c <= ((dx + 1) * columns - 1) / w; ++c)
                        (code.IsDarkModule(r, c) ? darkAllowed : lightAllowed) = true;
            } else if (Inside(target, x, y)) {
                lightAllowed = true;
            } else {
                untouchedAllowed = true;
            }
            const bool ok = (darkAllowed && pixel == darkRgb) ||
                            (lightAllowed && pixel == lightRgb) ||
                            (untouchedAllowed && pixel == Untouched);
            if (!ok)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       Hex(pixel) + "; allowed:" + (darkAllowed ? " dark " + Hex(darkRgb) : "") +
                       (lightAllowed ? " light " + Hex(lightRgb) : "") +
                       (untouchedAllowed ? " untouched" : "");
        }
    return {};
}

int DarkPixels(const QImage& image, QColor dark) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == dark.rgb();
    return count;
}

// Paints onto a fresh canvas with the pen in the dark colour and a solid brush in the light.
// The caller's painter asks for anti-aliasing and smooth scaling, which the drawing must not
// let blur the module edges.
QImage Paint(int width, int height, const TQRRect& target, const TQRCodeGenerator& code, int border,
             QRDrawingMode mode, bool keepSquare, QColor dark = Black, QColor light = White) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Untouched);
    QPainter canvas(&image);
    canvas.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    canvas.setPen(dark);
    canvas.setBrush(QBrush(light, Qt::SolidPattern));
    PaintQRCode(canvas, target, code, border, mode, keepSquare);
    canvas.end();
    return image;
}

// ---------------------------------------------------------------------------------------------
// Geometry: every pixel of the canvas, for each case and each of its modes.

// A canvas of Width x Height with the code of Text drawn into Target; the defaults are the
// version-1 symbol of "A" with its quiet zone, kept square, with no border, in the run modes.
struct TGeometryCase {
    const char* Name = "";
    int Width = 0;
    int Height = 0;
    TQRRect Target{};
    int Border = 0;
    bool KeepSquare = true;
    const char16_t* Text = u"A";  // nullptr: before the first recompute
    int QuietZone = 4;
    std::vector<QRDrawingMode> Modes = RunModes;
    TExpected Expected{};
    QColor Dark = Black;
    QColor Light = White;
};

void PrintTo(const TGeometryCase& c, std::ostream* os) {
    *os << c.Name;
}

class PaintGeometry : public testing::TestWithParam<TGeometryCase> {};

TEST_P(PaintGeometry, EveryPixelWhereItBelongs) {
    const TGeometryCase& c = GetParam();
    const TQRCodeGenerator code = MakeCode(c.Text, c.QuietZone);
    for (QRDrawingMode mode : c.Modes) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        const QImage image =
            Paint(c.Width, c.Height, c.Target, code, c.Border, mode, c.KeepSquare, c.Dark, c.Light);
        EXPECT_EQ(FirstWrongPixel(image, c.Target, code, c.Expected, c.Dark, c.Light), "");
    }
}

// A 29 x 29 picture is version 1 with the quiet zone of 4; 21 x 21 the same without it, so that
// the finder patterns touch the corners of the picture.
const TGeometryCase GeometryCases[] = {
    // 225 = 7 x 29 + 22: the square (0, 14)-(225, 239), modules 7 x 7.
    {.Name = "Preview225x253",
     .Width = 225,
     .Height = 253,
     .Target = {0, 0, 225, 253},
     .Expected = {.Picture = TQRRect{11, 25, 214, 228}}},
    // 100 = 3 x 29 + 13: 6 pixels on the left, 7 on the right.
    {.Name = "Square100",
     .Width = 100,
     .Height = 100,
     .Target = {0, 0, 100, 100},
     .Expected = {.Picture = TQRRect{6, 6, 93, 93}},
     .Dark = Navy,
     .Light = Cream},
    {.Name = "OddSquarePixelFromTheRight",
     .Width = 101,
     .Height = 100,
     .Target = {0, 0, 101, 100},
     .Expected = {.Picture = TQRRect{6, 6, 93, 93}}},
    // The square (0, 15)-(100, 115).
    {.Name = "OddSquarePixelFromTheBottom",
     .Width = 100,
     .Height = 131,
     .Target = {0, 0, 100, 131},
     .Expected = {.Picture = TQRRect{6, 21, 93, 108}}},
    // Modules 3 x 2: 13 pixels left over across, 2 down.
    {.Name = "NotKeptSquare",
     .Width = 100,
     .Height = 60,
     .Target = {0, 0, 100, 60},
     .KeepSquare = false,
     .Expected = {.Picture = TQRRect{6, 1, 93, 59}},
     .Dark = Navy,
     .Light = Cream},
    {.Name = "TargetAwayFromTheOrigin",
     .Width = 150,
     .Height = 140,
     .Target = {20, 30, 120, 130},
     .Expected = {.Picture = TQRRect{26, 36, 113, 123}}},
    // Inside the border (10, 10)-(140, 140): 130 = 4 x 29 + 14, so the symbol is
    // (17, 17)-(133, 133) and the bars start at its half, 17 + 116 / 2.
    {.Name = "BorderWithLeftover",
     .Width = 150,
     .Height = 150,
     .Target = {0, 0, 150, 150},
     .Border = 10,
     .Expected = {.Picture = TQRRect{17, 17, 133, 133},
                  .Bars = {{133, 75, 143, 133}, {75, 133, 143, 143}}}},
    {.Name = "BorderExact",
     .Width = 136,
     .Height = 136,
     .Target = {0, 0, 136, 136},
     .Border = 10,
     .Expected = {.Picture = TQRRect{10, 10, 126, 126},
                  .Bars = {{126, 68, 136, 126}, {68, 126, 136, 136}}},
     .Dark = Navy,
     .Light = Cream},
    // Modules of no pixels: only the background.
    {.Name = "NarrowerThanTheColumns",
     .Width = 40,
     .Height = 100,
     .Target = {5, 0, 25, 100},
     .KeepSquare = false},
    {.Name = "NarrowerThanTheColumnsKeptSquare",
     .Width = 30,
     .Height = 40,
     .Target = {0, 0, 20, 40}},
    {.Name = "LowerThanTheRows",
     .Width = 100,
     .Height = 20,
     .Target = {0, 0, 100, 20},
     .KeepSquare = false},
    // The bitmap is stretched over the whole square, with no whole-pixel fitting.
    {.Name = "BitmapPreview225x253",
     .Width = 225,
     .Height = 253,
     .Target = {0, 0, 225, 253},
     .QuietZone = 0,
     .Modes = {Bitmap},
     .Expected = {.Picture = TQRRect{0, 14, 225, 239}}},
    {.Name = "BitmapPreviewInColour",
     .Width = 225,
     .Height = 253,
     .Target = {0, 0, 225, 253},
     .Modes = {Bitmap},
     .Expected = {.Picture = TQRRect{0, 14, 225, 239}},
     .Dark = Navy,
     .Light = Cream},
    {.Name = "BitmapExactMultiple",
     .Width = 63,
     .Height = 63,
     .Target = {0, 0, 63, 63},
     .QuietZone = 0,
     .Modes = {Bitmap},
     .Expected = {.Picture = TQRRect{0, 0, 63, 63}}},
    {.Name = "BitmapNotKeptSquare",
     .Width = 110,
     .Height = 70,
     .Target = {5, 5, 105, 65},
     .KeepSquare = false,
     .QuietZone = 0,
     .Modes = {Bitmap},
     .Expected = {.Picture = TQRRect{5, 5, 105, 65}},
     .Dark = Navy,
     .Light = Cream},
    {.Name = "BitmapNarrowerThanTheColumns",
     .Width = 20,
     .Height = 50,
     .Target = {0, 0, 15, 50},
     .KeepSquare = false,
     .QuietZone = 0,
     .Modes = {Bitmap},
     .Expected = {.Picture = TQRRect{0, 0, 15, 50}}},
    // The bars follow the border rectangle (10, 10)-(140, 140) itself.
    {.Name = "BitmapWithBorder",
     .Width = 150,
     .Height = 150,
     .Target = {0, 0, 150, 150},
     .Border = 10,
     .QuietZone = 0,
     .Modes = {Bitmap},
     .Expected = {.Picture = TQRRect{10, 10, 140, 140},
                  .Bars = {{140, 75, 150, 140}, {75, 140, 150, 150}}}},
    // No symbol yet: nothing is fitted either, the bars follow the border rectangle.
    {.Name = "BeforeTheFirstRecompute",
     .Width = 150,
     .Height = 150,
     .Target = {0, 0, 150, 150},
     .Text = nullptr,
     .Modes = AllModes},
    {.Name = "BeforeTheFirstRecomputeWithBorder",
     .Width = 160,
     .Height = 150,
     .Target = {0, 0, 150, 150},
     .Border = 10,
     .Text = nullptr,
     .Modes = AllModes,
     .Expected = {.Bars = {{140, 75, 150, 140}, {75, 140, 150, 150}}},
     .Dark = Navy,
     .Light = Cream},
};

INSTANTIATE_TEST_SUITE_P(Cases, PaintGeometry, testing::ValuesIn(GeometryCases),
                         [](const testing::TestParamInfo<TGeometryCase>& info) {
                             return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------------------------------------
// The run modes agree pixel for pixel on a larger symbol with many runs.

TEST(PaintRuns, RectanglesRegionAndOtherModeValuesDrawTheSamePixels) {
    const TQRCodeGenerator code = MakeCode(
        u"Инкассация: сумка №000123, пакет №45/7, получатель ООО «Квирт», счет "
        u"40702810000000001234,"
        u" сумма 1 234 567,89 руб.");
    ASSERT_GT(code.RowCount(), 45);  // well past version 1
    struct TTarget {
        int Width, Height;
        TQRRect Target;
        int Border;
        bool KeepSquare;
    };
    const TTarget targets[] = {
        {300, 300, {0, 0, 300, 300}, 0, true},
        {320, 270, {3, 5, 314, 262}, 0, false},
        {420, 330, {10, 10, 410, 320}, 7, true},
    };
    for (const TTarget& t : targets) {
        SCOPED_TRACE(std::to_string(t.Width) + " x " + std::to_string(t.Height));
        const QImage rectangles =
            Paint(t.Width, t.Height, t.Target, code, t.Border, Rectangles, t.KeepSquare);
        EXPECT_GT(DarkPixels(rectangles, Black), 1000);
        for (QRDrawingMode mode : {Region, OutOfRange, static_cast<QRDrawingMode>(255)}) {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
            EXPECT_TRUE(Paint(t.Width, t.Height, t.Target, code, t.Border, mode, t.KeepSquare) ==
                        rectangles);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The canvas as the caller left it.

TEST(PaintCanvasState, BrushHintsAndClipAreGivenBackInEveryMode) {
    const QBrush brushes[] = {
        QBrush(White, Qt::SolidPattern),
        QBrush(QColor(250, 250, 0), Qt::Dense3Pattern),
        QBrush(QColor(1, 2, 3), Qt::NoBrush),
        QBrush(QColor(0, 200, 0), Qt::DiagCrossPattern),
    };
    const TQRCodeGenerator symbol = MakeCode(u"A");
    const TQRCodeGenerator none = MakeCode(nullptr);
    const QPainter::RenderHints hints = QPainter::Antialiasing | QPainter::SmoothPixmapTransform;
    const QRegion clip(QRect(5, 5, 80, 70));
    for (const TQRCodeGenerator* code : {&symbol, &none})
        for (const QBrush& brush : brushes)
            for (QRDrawingMode mode : AllModes)
                for (int border : {0, 10}) {
                    SCOPED_TRACE("brush style " + std::to_string(brush.style()) + ", mode " +
                                 std::to_string(static_cast<int>(mode)) + ", border " +
                                 std::to_string(border) +
                                 (code == &none ? ", no symbol" : ", symbol"));
                    QImage image(100, 100, QImage::Format_RGB32);
                    image.fill(Untouched);
                    QPainter canvas(&image);
                    canvas.setRenderHints(hints);
                    canvas.setClipRegion(clip);
                    canvas.setPen(QPen(Navy, 3));
                    canvas.setBrush(brush);
                    PaintQRCode(canvas, {0, 0, 100, 100}, *code, border, mode, true);
                    EXPECT_EQ(canvas.brush().color(), brush.color());
                    EXPECT_EQ(canvas.brush().style(), brush.style());
                    EXPECT_EQ(canvas.pen().color(), Navy);
                    EXPECT_EQ(canvas.pen().width(), 3);
                    EXPECT_EQ(canvas.renderHints() & hints, hints);
                    EXPECT_TRUE(canvas.hasClipping());
                    EXPECT_EQ(canvas.clipRegion(), clip);
                }
}

TEST(PaintCanvasState, TheCallersClipHoldsInEveryMode) {
    const TQRCodeGenerator code = MakeCode(u"A");
    const QRect clip(20, 10, 50, 60);
    for (QRDrawingMode mode : AllModes) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        const QImage whole = Paint(100, 100, {0, 0, 100, 100}, code, 10, mode, true);
        QImage clipped(100, 100, QImage::Format_RGB32);
        clipped.fill(Untouched);
        QPainter canvas(&clipped);
        canvas.setClipRect(clip);
        canvas.setPen(Black);
        canvas.setBrush(White);
        PaintQRCode(canvas, {0, 0, 100, 100}, code, 10, mode, true);
        canvas.end();
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const QRgb expected = clip.contains(x, y) ? whole.pixel(x, y) : Untouched;
                ASSERT_EQ(clipped.pixel(x, y), expected) << "at (" << x << ", " << y << ")";
            }
    }
}

// ---------------------------------------------------------------------------------------------
// RenderQRBitmap.

struct TBitmapCase {
    const char* Name;
    int ModuleSize, Margin;
    int Side;
    TExpected Expected;
};

void PrintTo(const TBitmapCase& c, std::ostream* os) {
    *os << c.Name;
}

class RenderOneBit : public testing::TestWithParam<TBitmapCase> {};

TEST_P(RenderOneBit, WhiteAndBlackMakeAMonochromeBitmapOfWholeModules) {
    const TBitmapCase& c = GetParam();
    const TQRCodeGenerator code = MakeCode(u"A");
    QImage wide(300, 20, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    for (QImage bitmap : {QImage(), QImage(10, 10, QImage::Format_RGB32), wide}) {
        SCOPED_TRACE("starting from format " + std::to_string(bitmap.format()));
        RenderQRBitmap(bitmap, c.ModuleSize, code, White, Black, c.Margin);
        EXPECT_EQ(bitmap.format(), QImage::Format_Mono);
        ASSERT_EQ(bitmap.width(), c.Side);
        ASSERT_EQ(bitmap.height(), c.Side);
        EXPECT_EQ(FirstWrongPixel(bitmap, {0, 0, c.Side, c.Side}, code, c.Expected, Black, White),
                  "");
    }
}

const TBitmapCase OneBitCases[] = {
    // The voucher's picture: no margin, so no bars.
    {"Module4Margin0", 4, 0, 116, {TQRRect{0, 0, 116, 116}, {}}},
    {"Module4Margin10",
     4,
     10,
     136,
     {TQRRect{10, 10, 126, 126}, {{126, 68, 136, 126}, {68, 126, 136, 136}}}},
    // 3 x 29 = 87 inside a margin of 5; the bars start at 5 + 87 / 2.
    {"Module3Margin5", 3, 5, 97, {TQRRect{5, 5, 92, 92}, {{92, 48, 97, 92}, {48, 92, 97, 97}}}},
    {"Module1Margin0", 1, 0, 29, {TQRRect{0, 0, 29, 29}, {}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RenderOneBit, testing::ValuesIn(OneBitCases),
                         [](const testing::TestParamInfo<TBitmapCase>& info) {
                             return std::string(info.param.Name);
                         });

// A code before its first recompute: the margin as the painter draws it (light, with the two
// bars), and at margin 0 one light pixel.
TEST(RenderWithoutASymbol, TheMarginAloneOrOneLightPixel) {
    const TQRCodeGenerator none = MakeCode(nullptr);
    ASSERT_EQ(none.RowCount(), 0);
    for (const auto& [margin, side] : {std::pair{0, 1}, std::pair{10, 20}}) {
        SCOPED_TRACE("margin " + std::to_string(margin));
        QImage bitmap(5, 5, QImage::Format_RGB32);
        RenderQRBitmap(bitmap, 4, none, White, Black, margin);
        EXPECT_EQ(bitmap.format(), QImage::Format_Mono);
        ASSERT_EQ(bitmap.size(), QSize(side, side));
        QImage painted(side, side, QImage::Format_RGB32);
        {
            QPainter canvas(&painted);
            canvas.setPen(Black);
            canvas.setBrush(White);
            PaintQRCode(canvas, {0, 0, side, side}, none, margin, QRDrawingMode::DrawRegion, true);
        }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                ASSERT_EQ(bitmap.pixel(x, y), painted.pixel(x, y)) << x << ", " << y;
    }
    QImage light;
    RenderQRBitmap(light, 4, none, White, Black, 0);
    EXPECT_EQ(light.pixel(0, 0), White.rgb());
}

TEST(RenderInColour, OtherColoursKeepTheBitmapsFormat) {
    struct TCase {
        const char* Name;
        QImage Start;
        QColor Light, Dark;
        QImage::Format Expected;
    };
    const TCase cases[] = {
        {"null bitmap", QImage(), Cream, Navy, QImage::Format_RGB32},
        {"ARGB32", QImage(7, 3, QImage::Format_ARGB32), Cream, Navy, QImage::Format_ARGB32},
        {"RGB888", QImage(5, 5, QImage::Format_RGB888), Navy, Cream, QImage::Format_RGB888},
        {"nearly black", QImage(5, 5, QImage::Format_RGB32), White, QColor(1, 1, 1),
         QImage::Format_RGB32},
        {"black on white the other way round", QImage(5, 5, QImage::Format_ARGB32), Black, White,
         QImage::Format_ARGB32},
    };
    const TQRCodeGenerator code = MakeCode(u"A");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QImage bitmap = c.Start;
        RenderQRBitmap(bitmap, 4, code, c.Light, c.Dark, 10);
        EXPECT_EQ(bitmap.format(), c.Expected);
        ASSERT_EQ(bitmap.size(), QSize(136, 136));
        const TExpected expected{TQRRect{10, 10, 126, 126},
                                 {{126, 68, 136, 126}, {68, 126, 136, 136}}};
        EXPECT_EQ(FirstWrongPixel(bitmap, {0, 0, 136, 136}, code, expected, c.Dark, c.Light), "");
    }
}

TEST(RenderForZbar, TheVoucherBitmapDecodesToThePayloadBytes) {
    struct TCase {
        const char16_t* Payload;
        int ModuleSize, Scale;
    };
    const TCase cases[] = {
        {u"№ сумки:0017;\r\n№ пакета:A-55;\r\nПолучатель:ООО Квирт;\r\n"
         u"Транзитный счет:40702810900000001234;\r\nСумма:15000,50 руб.;\r\n"
         u"Кассовый символ:02 Поступления от продажи товаров;\r\n",
         4, 1},
        {u"№ сумки:1;\r\n№ пакета:;\r\nПолучатель:Ёлка и ёж;\r\nТранзитный счет:;\r\n"
         u"Сумма:0 руб.;\r\nКассовый символ:;\r\n",
         1, 2},
    };
    for (const TCase& c : cases) {
        const std::u16string payload = c.Payload;
        SCOPED_TRACE(QString::fromStdU16String(payload).toStdString());
        const TQRCodeGenerator code = MakeCode(c.Payload);
        QImage bitmap;
        RenderQRBitmap(bitmap, c.ModuleSize, code, White, Black, 0);
        ASSERT_EQ(bitmap.format(), QImage::Format_Mono);
        ASSERT_EQ(bitmap.width(), code.ColumnCount() * c.ModuleSize);

        const std::optional<std::string> decoded = ZbarDecode(
            bitmap.width(),
            [&](int row, int column) { return bitmap.pixel(column, row) == Black.rgb(); }, c.Scale);
        ASSERT_TRUE(decoded.has_value());
        const QByteArray utf8 = QString::fromStdU16String(payload).toUtf8();
        EXPECT_EQ(*decoded, "\xEF\xBB\xBF" + std::string(utf8.constData(), utf8.size()));
    }
}

}  // namespace
