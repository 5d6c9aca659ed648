// Saves a picture of the main window over a register, with cash counted, for the README:
//   kvirt-demo-shot FOLDER OUTPUT.png [VOUCHERS.pdf [SCREEN.png]]
// The program starts in FOLDER as it does for the operator; the counts 2 x 5000, 3 x 1000,
// 1 x 500 and 7 x 0,1 are typed into the cash count grid, and the window is saved. With
// VOUCHERS.pdf (in a build with LibreOffice), "Экспорт в эксель" then fills the vouchers in
// LibreOffice Calc, the filled workbook is printed to that PDF and the office is ended; with
// SCREEN.png the screen with Calc's window is saved first (on an X display).
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/Reg.h"
#include "ui/MessageBoxes.h"
#include "ui/TahomaFont.h"
#ifdef KVIRT_HAVE_LIBREOFFICE
#include "voucher/libreoffice/LibreOfficeReadBack.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"
#endif

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fputs("usage: kvirt-demo-shot FOLDER OUTPUT.png [VOUCHERS.pdf [SCREEN.png]]\n",
                   stderr);
        return 2;
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    app.setFont(TahomaFont(11));
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    const QString vouchers =
        argc >= 4 ? QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[3])) : QString();
    const QString screen =
        argc == 5 ? QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[4])) : QString();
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
    if (vouchers.isEmpty()) return 0;
#ifdef KVIRT_HAVE_LIBREOFFICE
    // The demo firm, unless the firm window has one already; the template built beside the program.
    if (Form4->Edit1->text().isEmpty()) {
        Form4->Edit1->setText(QStringLiteral("ООО «Демо-Инкассация»"));
        Form4->Edit2->setText(QStringLiteral("202028100000000000001"));
    }
    Form1->TemplateFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/../app");
    TLibreOfficeLauncher office;
    TLibreOfficeReadBack readBack(office);
    Form1->SetSpreadsheetLauncher(&office);
    int status = 0;
    RunHandler([&] {
        Form1->N3Click();
        if (!screen.isEmpty()) {
            QTest::qWait(2500);  // until Calc has drawn its window
            if (!QGuiApplication::primaryScreen()->grabWindow(0).save(screen))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(screen));
            else
                std::printf("saved %s\n", qPrintable(screen));
        }
        readBack.StoreLastDocument(vouchers, QStringLiteral("calc_pdf_Export"));
        std::printf("saved %s\n", qPrintable(vouchers));
    });
    if (readBack.SheetCount() == 0) status = 1;
    readBack.Terminate();
    Form1->SetSpreadsheetLauncher(nullptr);
    return status;
#else
    std::fputs("this build has no LibreOffice backend: no vouchers\n", stderr);
    return 1;
#endif
}
