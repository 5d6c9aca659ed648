// Saves a picture of the main window over a register, with cash counted, for the README:
//   kvirt-demo-shot FOLDER OUTPUT.png
// The program starts in FOLDER as it does for the operator; the counts 2 x 5000, 3 x 1000,
// 1 x 500 and 7 x 0,1 are typed into the cash count grid, and the window is saved.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/MessageBoxes.h"
#include "voucher/TahomaFont.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kvirt-demo-shot FOLDER OUTPUT.png\n", stderr);
        return 2;
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    app.setFont(TahomaFont(11));
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    TProgram program;
    if (!program.Start()) return 1;
    if (!QTest::qWaitForWindowExposed(Form1)) return 1;
    QApplication::setActiveWindow(Form1);
    Form1->activateWindow();
    (void)QTest::qWaitForWindowActive(Form1);
    const struct {
        int Row;
        const char* Count;
    } counts[] = {{1, "2"}, {3, "3"}, {4, "1"}, {15, "7"}};
    for (const auto& c : counts) {
        Form1->StringGrid1->setFocus();
        Form1->StringGrid1->setCurrentCell(c.Row, 2);
        QTest::keyClicks(Form1->StringGrid1, c.Count);  // one digit: opens the cell editor
        QWidget* editor = QApplication::focusWidget();
        QTest::keyClick(editor != nullptr ? editor : Form1->StringGrid1, Qt::Key_Return);
    }
    Form1->DBGrid1->setFocus();
    QApplication::processEvents();
    if (!Form1->grab().save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("saved %s\n", qPrintable(output));
    return 0;
}
