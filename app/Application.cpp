#include "app/Application.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "app/MainForm.h"
#include "app/Reg.h"
#include "app/WindowLog.h"
#include "errors/LogLines.h"
#include "errors/OperatorError.h"
#include "settings/RegisterSettings.h"
#include "store/DataModuleUnit.h"
#include "store/journal/JournalingEngine.h"
#include "store/server/PostgresConnection.h"
#include "store/upkeep/RegisterBackup.h"
#include "store/upkeep/RegisterFileKind.h"
#include "store/upkeep/RegisterImport.h"
#include "ui/MessageBoxes.h"
#include "ui/TahomaFont.h"
#include "ui/Translations.h"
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

// The box shown while a register is brought over: the application's title, what is done and how
// many bags are written. It has no Cancel and does not close: the move ends by itself, within
// the Jet reader's deadline, in a register or in a refusal that leaves everything as it was.
class TMoveProgress final : public QProgressDialog {
public:
    TMoveProgress() {
        setWindowTitle(ApplicationTitle());
        setLabelText(Label());
        setCancelButton(nullptr);
        setWindowModality(Qt::ApplicationModal);
        setAutoClose(false);
        setAutoReset(false);
        setMinimumDuration(0);
        setRange(0, 0);  // busy until the first bags are written
    }

    static QString Label() { return QStringLiteral("Перенос реестра сумок…"); }

    void Written(qint64 written, qint64 total) {
        setLabelText(Label() +
                     QStringLiteral("\nЗаписано сумок: %1 из %2").arg(written).arg(total));
        const int top = int(std::min<qint64>(total, INT_MAX));
        setRange(0, top);
        setValue(int(std::min<qint64>(written, top)));
    }

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Brings `path` over in place off the window's thread, so that the window goes on drawing and
// answering while the Jet reader reads and the bags are written; the progress box is shown
// meanwhile. A refusal is thrown here, on the window's thread.
TImportReport ConvertShowingProgress(const QString& path, const QString& kept) {
    TMoveProgress progress;
    progress.show();
    QEventLoop loop;
    TImportReport report;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            report = ConvertRegisterInPlace(path, kept, [&progress](qint64 written, qint64 total) {
                QMetaObject::invokeMethod(
                    &progress, [&progress, written, total] { progress.Written(written, total); },
                    Qt::QueuedConnection);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return report;
}

// A register of the Windows program (a Jet 4 database) found where the register is looked up is
// offered to be brought over into this program's format before the data module opens it: on
// OK it is, and the original is kept beside it under another name; on Cancel, or when the move
// fails, the start-up ends with the file untouched.
// Opens the register. A desk's server that does not answer: the operator is offered to work
// without it, on the copy of the register the desk saw last, its bags kept in the desk's journal
// and sent when the server answers; on Cancel the start-up ends as before.
void LoadRegister() {
    try {
        Form2->Load();
        return;
    } catch (const EOperatorError& error) {
        TJournalingEngine* journaling = Form2->Journaling();
        if (journaling == nullptr || !journaling->CanWorkWithoutServer()) throw;
        const QString question =
            error.Message() +
            QStringLiteral(
                "\n\nРаботать без сервера? Будут показаны сумки, которые это рабочее "
                "место видело в последний раз, а новые и изменённые сумки будут "
                "сохраняться на этом рабочем месте и будут отправлены на сервер, "
                "когда он ответит.");
        if (!MessageBoxes().AskOkCancel(question)) throw;
        journaling->SetWorkWithoutServer(true);
    }
    Form2->Load();
}

void OfferJetImport(const QString& path) {
    if (DetectRegisterFile(path).Kind != TRegisterFileKind::Jet4) return;
    const QString kept = KeptOriginalName(path);
    const QString question =
        QStringLiteral(
            "Файл «%1» — реестр сумок в формате Jet (Microsoft Access) программы для Windows.\n\n"
            "Перенести его в формат этой программы? Все сумки будут перенесены в новый файл "
            "«%2», а исходный файл останется в той же папке под именем «%3».")
            .arg(path, QFileInfo(path).fileName(), QFileInfo(kept).fileName());
    if (!MessageBoxes().AskOkCancel(question)) {
        throw EOperatorError(QStringLiteral("Реестр сумок «%1» не открыт: файл в формате Jet "
                                            "оставлен без изменений. Перенести его можно и "
                                            "командой kvirt-register import.")
                                 .arg(path));
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TImportReport report;
    try {
        report = ConvertShowingProgress(path, kept);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    ShowMessage(report.Text());
}

}  // namespace

TProgram::TProgram() = default;

// The program's objects and their globals come and go together, here and only here.
TProgram::~TProgram() {
    // A backup still running is abandoned, and its message with it.
    FBackup.reset();
    FBackupReceiver.reset();
    FForm1.reset();
    Form1 = nullptr;
    FForm4.reset();
    Form4 = nullptr;
    FForm2.reset();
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
        // register.ini in the current directory may name a database server for the register
        // (a branch with several desks); without it the register is db.mdb there.
        const TRegisterSettings settings = TRegisterSettings::InFolder(QDir::currentPath());
        const QString server = settings.Server();
        if (!server.isEmpty())
            Form2->SetServer(server, settings.FileName());
        else
            OfferJetImport(Form2->ADOConnection1->ResolvedPath());
        LoadRegister();
        Form1->BindDataSource(Form2->DataSource1);
        Form1->SetJournaling(Form2->Journaling());
    } catch (...) {
        // Why is the operator's to read: the message may name a bag.
        qCWarning(LogWindow) << "Реестр сумок не открыт, программа завершается: причина "
                                "показана оператору";
        ReportException();
        return false;
    }
    qCInfo(LogWindow).noquote()
        << QStringLiteral("Реестр сумок открыт: %1%2")
               .arg(Form2->Server().isEmpty()
                        ? QStringLiteral("файл «%1»").arg(Form2->ADOConnection1->FilePath())
                        : QStringLiteral("сервер (%1)").arg(DescribeServer(Form2->Server())),
                    !Form2->Server().isEmpty() || !Form2->ADOConnection1->ReadOnly()
                        ? QString()
                        : QStringLiteral(", только для чтения"));
    Form1->show();
    // A register on a server is copied by the server's own dumps; one this desk may only read,
    // by the desk that writes it.
    if (Form2->Server().isEmpty() && !Form2->ADOConnection1->ReadOnly())
        StartBackup(QDir::current().absoluteFilePath(QStringLiteral("register.ini")));
    return true;
}

void TProgram::StartBackup(const QString& settingsFile) {
    FBackupReceiver = std::make_unique<QObject>();
    QObject* receiver = FBackupReceiver.get();
    const auto tell = [receiver](const QString& text) {
        QMetaObject::invokeMethod(
            receiver, [text] { ShowMessage(text); }, Qt::QueuedConnection);
    };
    const QString source = Form2->ADOConnection1->FilePath();
    TBackupSettings settings;
    try {
        const TRegisterSettings file(settingsFile);
        settings = BackupSettings(file.BackupFolder(), file.BackupKeep(), file.FileName(),
                                  QFileInfo(source).absolutePath());
    } catch (const EOperatorError& error) {
        tell(BackgroundBackupFailure(
            QStringLiteral("Резервная копия реестра сумок не сделана: %1").arg(error.Message())));
        return;
    }
    if (!settings.Problem.isEmpty()) tell(settings.Problem);
    FBackup =
        std::make_unique<TBackgroundBackup>(source, settings, QDateTime::currentDateTime(), tell);
}

void TProgram::WaitForBackup() {
    if (FBackup) FBackup->Wait();
}

int RunKvirt(int argc, char** argv) {
    // The window's layout is in pixels and is not rescaled for the screen's pixel density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    SetLogLinePattern();
    TKvirtApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvirt"));
    // Qt's own texts (Cancel, the context menu of the edits) in the system's language.
    InstallQtTranslations(app);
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
