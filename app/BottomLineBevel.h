#pragma once

#include <QFrame>

// A lowered bevel that draws only its bottom line: a shadow line above a highlight line along the
// bottom edge; the rest of its rectangle shows the window behind it.
class BottomLineBevel : public QFrame {
    Q_OBJECT

public:
    explicit BottomLineBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
