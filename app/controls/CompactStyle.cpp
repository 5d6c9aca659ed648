#include "app/controls/CompactStyle.h"

#include <QApplication>

TCompactStyle::TCompactStyle() : QProxyStyle(QApplication::style()->name()) {}

int TCompactStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
    switch (metric) {
        case PM_TabBarTabHSpace:
            return kTabSpace;
        case PM_HeaderMargin:
            return kTextMargin;
        case PM_FocusFrameHMargin:
            // An item view's cell text keeps this margin plus one pixel on each side.
            return kTextMargin - 1;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
