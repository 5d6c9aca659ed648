#include "qrgraphics/QRGraphics.h"

#include <QBrush>
#include <QPen>
#include <QRect>
#include <QRegion>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr QRgb OpaqueWhite = 0xFFFFFFFFu;
constexpr QRgb OpaqueBlack = 0xFF000000u;

// Gives the canvas back its brush and render hints on every way out of the drawing.
class TCanvasStateGuard {
public:
    explicit TCanvasStateGuard(QPainter& canvas)
        : FCanvas(canvas), FSavedBrush(canvas.brush()), FSavedHints(canvas.renderHints()) {
        // Module edges fall on whole pixels: no blending at the edges, no smoothing of the
        // stretched bitmap.
        FCanvas.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, false);
    }
    ~TCanvasStateGuard() {
        FCanvas.setBrush(FSavedBrush);
        FCanvas.setRenderHints(FSavedHints, true);
        FCanvas.setRenderHints(~FSavedHints, false);
    }
    TCanvasStateGuard(const TCanvasStateGuard&) = delete;
    TCanvasStateGuard& operator=(const TCanvasStateGuard&) = delete;

private:
    QPainter& FCanvas;
    QBrush FSavedBrush;
    QPainter::RenderHints FSavedHints;
};

int Width(const TQRRect& r) {
    return r.Right - r.Left;
}
int Height(const TQRRect& r) {
    return r.Bottom - r.Top;
}

// Fills the rectangle from (left, top) to (right, bottom), right and bottom excluded.
void FillEdges(QPainter& canvas, int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) return;
    canvas.fillRect(QRect(left, top, right - left, bottom - top), canvas.brush());
}

void FillEdges(QPainter& canvas, const TQRRect& r) {
    FillEdges(canvas, r.Left, r.Top, r.Right, r.Bottom);
}

void UseSolidPenColour(QPainter& canvas) {
    canvas.setBrush(QBrush(canvas.pen().color(), Qt::SolidPattern));
}

// One pixel per module, in the pen colour where the module is dark and the brush colour
// elsewhere; a one-bit bitmap for the plain black-on-white case.
QImage ModuleBitmap(const QPainter& canvas, const TQRCodeGenerator& code) {
    const int columns = code.ColumnCount();
    const int rows = code.RowCount();
    const QRgb dark = canvas.pen().color().rgba();
    const QRgb light = canvas.brush().color().rgba();
    const bool oneBit = light == OpaqueWhite && canvas.brush().style() == Qt::SolidPattern &&
                        dark == OpaqueBlack &&
                        canvas.compositionMode() == QPainter::CompositionMode_SourceOver;

    if (oneBit) {
        QImage bitmap(columns, rows, QImage::Format_Mono);
        bitmap.setColorTable({light, dark});
        for (int r = 0; r < rows; ++r) {
            uchar* line = bitmap.scanLine(r);
            std::memset(line, 0, static_cast<std::size_t>(bitmap.bytesPerLine()));
            for (int c = 0; c < columns; ++c)
                if (code.IsDarkModule(r, c)) line[c >> 3] |= static_cast<uchar>(0x80u >> (c & 7));
        }
        return bitmap;
    }

    QImage bitmap(columns, rows, QImage::Format_ARGB32);
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(r));
        for (int c = 0; c < columns; ++c) line[c] = code.IsDarkModule(r, c) ? dark : light;
    }
    return bitmap;
}

void DrawModuleBitmap(QPainter& canvas, const TQRRect& r, const TQRCodeGenerator& code) {
    const QImage bitmap = ModuleBitmap(canvas, code);
    if (Width(r) <= 0 || Height(r) <= 0) return;
    canvas.drawImage(QRect(r.Left, r.Top, Width(r), Height(r)), bitmap);
}

// The dark runs of one module row, as [left, right) pairs from the left.
struct TRun {
    int Left, Right;
    bool operator==(const TRun&) const = default;
};

// A horizontal band of rows that share the same runs, as a region keeps them.
struct TBand {
    int Top, Bottom;
    std::vector<TRun> Runs;
};

// Collects the runs of all rows as the y-x banded rectangles of one region: adjacent rows with
// the same runs form one band, as joining the runs one by one would leave them.
class TRegionBuilder {
public:
    void AddRow(int top, int bottom, std::vector<TRun>&& runs) {
        if (runs.empty()) return;
        if (!FBands.empty() && FBands.back().Bottom == top && FBands.back().Runs == runs) {
            FBands.back().Bottom = bottom;
            return;
        }
        FBands.push_back({top, bottom, std::move(runs)});
    }

    bool Empty() const { return FBands.empty(); }

    QRegion Region() const {
        std::vector<QRect> rects;
        for (const TBand& band : FBands)
            for (const TRun& run : band.Runs)
                rects.emplace_back(run.Left, band.Top, run.Right - run.Left,
                                   band.Bottom - band.Top);
        QRegion region;
        region.setRects(rects.data(), static_cast<int>(rects.size()));
        return region;
    }

private:
    std::vector<TBand> FBands;
};

void FillRegion(QPainter& canvas, const QRegion& region) {
    canvas.save();
    canvas.setClipRegion(region, canvas.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    canvas.fillRect(region.boundingRect(), canvas.brush());
    canvas.restore();
}

// Fits whole pixels per module into `r` (the leftover split between the sides, an odd pixel
// going to the right and the bottom) and draws the dark runs row by row.
void DrawModuleRuns(QPainter& canvas, TQRRect& r, const TQRCodeGenerator& code, bool asOneRegion) {
    const int columns = code.ColumnCount();
    const int rows = code.RowCount();
    const int width = Width(r);
    const int height = Height(r);

    const int rx = width % columns;
    const int ry = height % rows;
    r.Left += rx / 2;
    r.Right -= rx / 2 + rx % 2;
    r.Top += ry / 2;
    r.Bottom -= ry / 2 + ry % 2;
    const int mw = width / columns;
    const int mh = height / rows;

    UseSolidPenColour(canvas);
    if (mw <= 0 || mh <= 0) return;  // modules of no pixels: nothing dark to draw

    TRegionBuilder region;
    std::vector<TRun> runs;
    for (int row = 0; row < rows; ++row) {
        const int top = r.Top + row * mh;
        const int bottom = top + mh;
        auto emitRun = [&](const TRun& run) {
            if (asOneRegion)
                runs.push_back(run);
            else
                FillEdges(canvas, run.Left, top, run.Right, bottom);
        };

        TRun run{r.Left, r.Left};
        for (int column = 0; column < columns; ++column) {
            const int moduleRight = r.Left + (column + 1) * mw;
            if (code.IsDarkModule(row, column)) {
                run.Right = moduleRight;
            } else {
                if (run.Right > run.Left) emitRun(run);
                run = {moduleRight, moduleRight};
            }
        }
        if (run.Right > run.Left) emitRun(run);

        if (asOneRegion) region.AddRow(top, bottom, std::exchange(runs, {}));
    }

    if (asOneRegion && !region.Empty()) FillRegion(canvas, region.Region());
}

}  // namespace

void PaintQRCode(QPainter& canvas, TQRRect target, const TQRCodeGenerator& code, int border,
                 QRDrawingMode mode, bool keepSquare) {
    TQRRect r = target;
    const TCanvasStateGuard guard(canvas);

    FillEdges(canvas, target);

    if (keepSquare) {
        const int w = Width(r);
        const int h = Height(r);
        if (h < w) {
            r.Left += (w - h) / 2;
            r.Right -= (w - h) / 2 + (w - h) % 2;
        } else if (w < h) {
            r.Top += (h - w) / 2;
            r.Bottom -= (h - w) / 2 + (h - w) % 2;
        }
    }

    if (border > 0) {
        r.Left += border;
        r.Top += border;
        r.Right -= border;
        r.Bottom -= border;
    }

    if (code.RowCount() != 0 && code.ColumnCount() != 0) {
        switch (mode) {
            case QRDrawingMode::DrawBitmap:
                DrawModuleBitmap(canvas, r, code);
                break;
            case QRDrawingMode::DrawRegion:
                DrawModuleRuns(canvas, r, code, true);
                break;
            default:
                DrawModuleRuns(canvas, r, code, false);
                break;
        }
    }

    if (border > 0) {
        const int w = Width(r);
        const int h = Height(r);
        UseSolidPenColour(canvas);
        FillEdges(canvas, r.Right, r.Top + h / 2, r.Right + border, r.Bottom);
        FillEdges(canvas, r.Left + w / 2, r.Bottom, r.Right + border, r.Bottom + border);
    }
}

void RenderQRBitmap(QImage& bitmap, int moduleSize, const TQRCodeGenerator& code,
                    QColor lightColour, QColor darkColour, int margin) {
    const bool oneBit = lightColour.rgba() == OpaqueWhite && darkColour.rgba() == OpaqueBlack;
    const QImage::Format format = oneBit            ? QImage::Format_Mono
                                  : bitmap.isNull() ? QImage::Format_RGB32
                                                    : bitmap.format();
    // A code without a symbol draws as its margin alone; with no margin either, as the smallest
    // bitmap there is, one light pixel, so that a picture of it can still be written and read.
    const int width = std::max(code.ColumnCount() * moduleSize + 2 * margin, 1);
    const int height = std::max(code.RowCount() * moduleSize + 2 * margin, 1);

    QImage canvasImage(width, height, QImage::Format_RGB32);
    {
        QPainter canvas(&canvasImage);
        canvas.setPen(QPen(darkColour));
        canvas.setBrush(QBrush(lightColour, Qt::SolidPattern));
        PaintQRCode(canvas, {0, 0, width, height}, code, margin, QRDrawingMode::DrawRegion,
                    kKeepSquare);
    }

    QImage result;
    if (oneBit) {
        // Index 0 is white and 1 black, whatever Qt's own conversion would pick.
        result = QImage(width, height, QImage::Format_Mono);
        result.setColorTable({OpaqueWhite, OpaqueBlack});
        for (int y = 0; y < height; ++y) {
            const auto* source = reinterpret_cast<const QRgb*>(canvasImage.constScanLine(y));
            uchar* line = result.scanLine(y);
            std::memset(line, 0, static_cast<std::size_t>(result.bytesPerLine()));
            for (int x = 0; x < width; ++x)
                if ((source[x] & 0x00FFFFFFu) == 0)
                    line[x >> 3] |= static_cast<uchar>(0x80u >> (x & 7));
        }
    } else if (format == QImage::Format_RGB32) {
        result = std::move(canvasImage);
    } else {
        result = canvasImage.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither);
    }

    if (!bitmap.isNull()) {
        result.setDotsPerMeterX(bitmap.dotsPerMeterX());
        result.setDotsPerMeterY(bitmap.dotsPerMeterY());
    }
    bitmap = std::move(result);
}
