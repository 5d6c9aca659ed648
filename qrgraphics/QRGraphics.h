#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>

#include "qr/QRCodeGenerator.h"

// How the dark modules are drawn.
enum class QRDrawingMode : std::uint8_t {
    DrawBitmap = 0,      // a bitmap of one pixel per module, stretched onto the target
    DrawRectangles = 1,  // each horizontal run of dark modules filled as one rectangle
    DrawRegion = 2,      // all runs joined into one region, filled once
};

// A rectangle by its edges, right and bottom exclusive, as the drawing works on them.
struct TQRRect {
    int Left, Top, Right, Bottom;
};

// Draws the whole picture of `code`, quiet zone included, into `target` of the canvas, fitting
// whole pixels per module and centring the result. The canvas's pen colour is the dark colour,
// its brush (colour and style) the light background; the brush is as before when it returns.
// With `border` > 0, a light frame of that width is kept inside the target and two bars of that
// thickness are drawn along the lower right like a shadow. With `keepSquare`, the picture goes
// into the largest centred square of the target. Any mode other than DrawBitmap and DrawRegion
// draws as DrawRectangles.
void PaintQRCode(QPainter& canvas, TQRRect target, const TQRCodeGenerator& code, int border,
                 QRDrawingMode mode, bool keepSquare);

// The values of PaintQRCode's `keepSquare`, named at the call site.
inline constexpr bool kKeepSquare = true;
inline constexpr bool kFillTarget = false;

// Sizes `bitmap` to ColumnCount x moduleSize + 2 x margin by RowCount x moduleSize + 2 x margin
// and paints the code into it: every module exactly moduleSize pixels square. With white and
// black it becomes a one-bit bitmap (QImage::Format_Mono); with any other colours it keeps its
// format (a null bitmap becomes Format_RGB32). A code without a symbol gives a light bitmap of
// the margin alone (2 x margin square), one light pixel at margin 0.
void RenderQRBitmap(QImage& bitmap, int moduleSize, const TQRCodeGenerator& code,
                    QColor lightColour, QColor darkColour, int margin);
