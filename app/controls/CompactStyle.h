#pragma once

#include <QProxyStyle>

// The window toolkit's own paddings are wider than those the window was laid out with: tabs,
// column titles and grid cells that fit there are clipped or scrolled here. This style keeps the
// application's style and narrows only those paddings, so that every text of the window reads in
// full at the window's own geometry.
class TCompactStyle : public QProxyStyle {
    Q_OBJECT
public:
    TCompactStyle();
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // Space on each side of a grid cell's or a column title's text.
    static constexpr int kTextMargin = 2;
    // Space beside a tab's caption, both sides together.
    static constexpr int kTabSpace = 10;
};
