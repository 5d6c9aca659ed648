#include "app/Application.h"

#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/MainForm.h"
#include "app/MessageBoxes.h"
#include "store/DataModuleUnit.h"
#include "voucher/Reg.h"
#include "voucher/TahomaFont.h"
#ifdef KVIRT_HAVE_LIBREOFFICE
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"
#endif

TKvirtApplication::TKvirtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKvirtApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportException();
        return false;
    }
}

namespace {

// For the project's demo and start-up benchmark: with KVIRT_EXIT_WHEN_SHOWN the program ends as
// soon as its main window has been shown, saying "shown" on standard output; with KVIRT_SCREENSHOT
// set, the main window is saved to that file once it is shown, and with KVIRT_SCREENSHOT_QUIT the
// program then ends.
void ScheduleScreenshot(TForm1& form) {
    if (qEnvironmentVariableIsSet("KVIRT_EXIT_WHEN_SHOWN")) {
        QTimer::singleShot(0, &form, [] {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QApplication::quit();
        });
        return;
    }
    const QString path = qEnvironmentVariable("KVIRT_SCREENSHOT");
    if (path.isEmpty()) return;
    QTimer::singleShot(700, &form, [&form, path] {
        form.grab().save(path);
        if (qEnvironmentVariableIsSet("KVIRT_SCREENSHOT_QUIT")) QApplication::quit();
    });
}

}  // namespace

TProgram::TProgram() = default;

TProgram::~TProgram() {
    FForm1.reset();
    FForm4.reset();
    FForm2.reset();
    Form1 = nullptr;
    Form4 = nullptr;
    Form2 = nullptr;
}

bool TProgram::Start() {
    try {
        FForm1 = std::make_unique<TForm1>();
        Form1 = FForm1.get();
        FForm4 = FirmFolder.isEmpty() ? std::make_unique<TForm4>()
                                      : std::make_unique<TForm4>(FirmFolder);
        Form4 = FForm4.get();
        FForm2 = std::make_unique<TForm2>();
        Form2 = FForm2.get();
        Form2->Load();
        Form1->BindDataSource(Form2->DataSource1);
    } catch (...) {
        ReportException();
        return false;
    }
    Form1->show();
    return true;
}

int RunKvirt(int argc, char** argv) {
    // The window's layout is in pixels and is not rescaled for the screen's pixel density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TKvirtApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvirt"));
    app.setFont(TahomaFont(11));
#ifdef KVIRT_HAVE_LIBREOFFICE
    // The vouchers are filled in LibreOffice Calc, started at the first export. It outlives the
    // window; the office itself goes on after the program ends, with the workbooks it shows.
    TLibreOfficeLauncher office;
#endif
    TProgram program;
    if (!program.Start()) return 1;
#ifdef KVIRT_HAVE_LIBREOFFICE
    Form1->SetSpreadsheetLauncher(&office);
#endif
    ScheduleScreenshot(*Form1);
    return app.exec();
}
