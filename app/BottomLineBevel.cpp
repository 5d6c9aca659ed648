/*
 * Paints only the last two pixel rows of its frame and lets mouse events pass to the widget
 * beneath.
 */
#include "app/BottomLineBevel.h"

#include <QPainter>

BottomLineBevel::BottomLineBevel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BottomLineBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // For a height of 20 the lines fall at y 18 and 19.
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom, width() - 1, bottom);
}
