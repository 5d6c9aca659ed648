// The office ending or hanging during a real export: killed by its process id while it starts and
// after it connected, stopped so that it never answers, and the display-less office's abort when
// it is asked to show the workbook. Each failure reaches the operator as a Russian message, the
// program goes on, and the next export starts a new office.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include "FakeVoucherSource.h"
#include "TestSupport.h"
#include "errors/OperatorError.h"
#include "tests/support/LogCapture.h"
#include "voucher/VoucherExport.h"
#include "voucher/libreoffice/LibreOfficeReadBack.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"
#include "voucher/libreoffice/OfficeProcess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The limits of these tests follow from times measured on a 15-core machine, idle and loaded (a
// second build compiling on every core, busy loops on every core, up to twelve offices at once: a
// load average of up to 41). At the worst: an office started within 3.2 s (a new profile), a call
// answered within 0.6 s (opening the template), a killed or quitting office was gone within
// 0.3 s; a start killed was reported after 3.3 s, a start stopped after 3.1 s, a call stopped
// after 5.1 s (its office's start included). Each limit is five times the worst or more.
//
// How long an office started by hand may take to open its single-office pipe: 0.2 s idle, 0.4 s
// loaded, 0.8 s with twelve offices starting at once; 20 s is 25 times the worst.
constexpr qint64 kOfficeReadyMs = 20000;

// True when one of the processes `pids` listens on LibreOffice's single-office pipe (a Unix
// socket /tmp/OSL_PIPE_<uid>_SingleOfficeIPC_<hash>), through which a second start of the office
// hands its command line over.
bool ListensForASecondStart(const QList<qint64>& pids) {
    for (const QString& path : ListeningSocketPaths(pids))
        if (path.contains(QLatin1String("_SingleOfficeIPC_"))) return true;
    return false;
}

// Removes the pipes a killed office left behind (a socket nothing listens on any more).
void RemoveDeadPipes(const QStringList& paths) {
    for (const QString& path : paths)
        if (QFileInfo(path).fileName().startsWith(QLatin1String("OSL_PIPE_"))) QFile::remove(path);
}

class OfficeFailures : public ::testing::Test {
protected:
    void SetUp() override {
        // The office's profile lives apart from the user's, in a home of its own.
        ASSERT_TRUE(FHome.isValid());
        FHomeVariable.emplace("HOME", FHome.path().toUtf8());
        // And its temporary files too: an office killed here leaves them, and they go with the
        // home.
        ASSERT_TRUE(QDir(FHome.path()).mkdir("tmp"));
        FTemporaryVariable.emplace("TMPDIR", QDir(FHome.path()).filePath("tmp").toUtf8());
        FDesk.emplace(RussianDeskLocale());
        ASSERT_TRUE(QFile::copy(KVIRT_TEMPLATE, FDir.filePath("temp.xls")));
        FFiles = {FDir.filePath("temp.xls"), FDir.filePath("QR.bmp"), QString()};
    }
    void TearDown() override {
        FOffice.SetBeforeOfficeCall(nullptr);
        FOffice.SetWhileStarting(nullptr);
        FReadBack.Terminate();
        KillOffice(SIGKILL);
        RemoveDeadPipes(FPipes);
        QProcess::execute("chmod", {"-R", "u+w", FHome.path()});
        FDesk.reset();
        FTemporaryVariable.reset();
        FHomeVariable.reset();
    }

    // Sends `signal` to every process of the office; for SIGKILL and SIGABRT, waits until they
    // are gone (an office slow to abort is then killed). The pipes it listened on are removed at
    // the end of the test, once it is gone.
    void KillOffice(int signal) {
        const QList<qint64> ids = FOffice.OfficeProcessIds();
        FPipes += ListeningSocketPaths(ids);
        for (const qint64 pid : ids) ::kill(pid_t(pid), signal);
        if (signal != SIGKILL && signal != SIGABRT) return;
        for (int i = 0; i < 200 && !FOffice.OfficeProcessIds().isEmpty(); ++i) {
            if (i == 100)
                for (const qint64 pid : FOffice.OfficeProcessIds()) ::kill(pid_t(pid), SIGKILL);
            QThread::msleep(50);
        }
    }

    // The export's message, or "" when it went through.
    QString Export() {
        try {
            return ExportVouchers(FSource, FOffice, FFiles).value_or(QString());
        } catch (const EOperatorError& e) {
            return e.Message();
        }
    }

    // The next export starts a new office and fills the workbook as usual.
    void ExpectTheNextExportWorks() {
        FOffice.SetBeforeOfficeCall(nullptr);
        FOffice.SetWhileStarting(nullptr);
        EXPECT_EQ(Export(), "");
        EXPECT_EQ(FReadBack.CellText(1, "AQ6"), "105");
    }

    QTemporaryDir FHome;
    std::optional<TEnvironmentVariable> FHomeVariable;
    std::optional<TEnvironmentVariable> FTemporaryVariable;
    std::optional<TDefaultLocale> FDesk;
    QStringList FPipes;
    QTemporaryDir FDir;
    TVoucherFiles FFiles;
    FakeSource FSource;
    TLibreOfficeLauncher FOffice;
    TLibreOfficeReadBack FReadBack{FOffice};
};

TEST_F(OfficeFailures, KilledWhileItStarts) {
    FOffice.SetWhileStarting([this](int round) {
        if (round >= 2) KillOffice(SIGKILL);
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Export(),
              "LibreOffice Calc завершился при запуске. Бланки не заполнены. Повторите экспорт; "
              "если это повторяется, проверьте, что установлен пакет libreoffice-calc.");
    EXPECT_LT(clock.elapsed(), 30000);  // 3 s seen gone after the kill: 3.3 s measured
    ExpectTheNextExportWorks();
}

TEST_F(OfficeFailures, KilledAfterItConnected) {
    int cells = 0;
    FOffice.SetBeforeOfficeCall([&](const char* call) {
        if (std::string(call) == "Range.Value" && ++cells == 3) KillOffice(SIGKILL);
    });
    const QString message = Export();
    EXPECT_THAT(message.toStdString(),
                HasSubstr(": LibreOffice Calc неожиданно завершился, связь с ним потеряна. "
                          "Бланки не заполнены. Повторите экспорт — LibreOffice Calc будет "
                          "запущен заново."));
    EXPECT_TRUE(message.startsWith("Ячейка ")) << message.toStdString();
    EXPECT_THAT(message.toStdString(), Not(HasSubstr("URP")));
    ExpectTheNextExportWorks();
}

TEST_F(OfficeFailures, TheDisplayLessOfficeAbortsWhenAskedToShowTheWorkbook) {
    // The display-less package has no window plug-ins, and aborts when asked for a window.
    QTemporaryDir noPlugins;
    FOffice.SetPluginFolder(noPlugins.path());
    FOffice.SetBeforeOfficeCall([this](const char* call) {
        if (std::string(call) == "Visible") KillOffice(SIGABRT);
    });
    EXPECT_EQ(Export(),
              "LibreOffice Calc завершился, когда ему было велено показать окно с бланками: "
              "установлен LibreOffice без окон (пакет libreoffice-calc-nogui). Установите пакет "
              "libreoffice-calc и повторите экспорт.");
    FOffice.SetPluginFolder(QString());
    ExpectTheNextExportWorks();
}

TEST_F(OfficeFailures, AStartThatNeverAnswersIsEnded) {
    FOffice.SetTimeouts(3, 60);
    FOffice.SetWhileStarting([this](int round) {
        if (round >= 1) KillOffice(SIGSTOP);
    });
    QElapsedTimer clock;
    clock.start();
    TLogCapture log;
    EXPECT_EQ(Export(),
              "LibreOffice Calc не ответил за 3 с после запуска и был остановлен. Бланки не "
              "заполнены. Повторите экспорт — LibreOffice Calc будет запущен заново.");
    EXPECT_EQ(log.Texts("kvirt.office", QtWarningMsg),
              QStringList({"LibreOffice Calc не ответил за 3 с после запуска и остановлен"}));
    EXPECT_LT(clock.elapsed(), 20000);  // the 3 s limit and the kill: 3.1 s measured
    // Killed by the launcher: gone within 0.3 s measured, 5 s allowed.
    for (int i = 0; i < 100 && !FOffice.OfficeProcessIds().isEmpty(); ++i) QThread::msleep(50);
    EXPECT_TRUE(FOffice.OfficeProcessIds().isEmpty());
    FOffice.SetTimeouts(60, 60);
    ExpectTheNextExportWorks();
}

// The short limit is set for the call that is stopped only: the calls before it keep the usual
// one, so that a loaded machine cannot make an earlier call (opening the template) the one that
// outlasts it.
TEST_F(OfficeFailures, ACallThatNeverAnswersIsEnded) {
    FOffice.SetBeforeOfficeCall([this](const char* call) {
        if (std::string(call) != "ActiveSheet.Paste") return;
        FOffice.SetTimeouts(60, 3);
        KillOffice(SIGSTOP);
    });
    QElapsedTimer clock;
    clock.start();
    TLogCapture log;
    EXPECT_EQ(Export(),
              "Рисунок QR-кода не вставлен: LibreOffice Calc не ответил за 3 с и был остановлен. "
              "Бланки не заполнены. Повторите экспорт — LibreOffice Calc будет запущен заново.");
    EXPECT_EQ(log.Texts("kvirt.office", QtWarningMsg),
              QStringList({"LibreOffice Calc не ответил за 3 с (ActiveSheet.Paste) и остановлен"}));
    EXPECT_LT(clock.elapsed(), 40000);  // a start, the calls before, 3 s: 7 s at the worst
    FOffice.SetTimeouts(60, 60);
    ExpectTheNextExportWorks();
}

// The operator has LibreOffice open already: the office the export starts hands the work over to
// it and ends at once, and the export goes on in the running office.
TEST_F(OfficeFailures, AnOfficeAlreadyOpenTakesTheExportOver) {
    // The operator's profile exists, made by an earlier export. (On a new profile the office
    // restarts itself once, and a second start in between would find no office to hand over to.)
    ASSERT_EQ(Export(), "");
    FReadBack.Terminate();
    for (int i = 0; i < 200 && !FOffice.OfficeProcessIds().isEmpty(); ++i) QThread::msleep(50);
    ASSERT_TRUE(FOffice.OfficeProcessIds().isEmpty()) << "the office quit did not end";
    const QString marker =
        "-env:KvirtOperatorsOffice=" + QString::number(QCoreApplication::applicationPid());
    // Its streams are not the test's: an office left behind would hold ctest's pipe open.
    QProcess start;
    start.setProgram("/usr/lib/libreoffice/program/soffice");
    start.setArguments({"--nologo", "--norestore", "--nodefault", marker});
    start.setStandardInputFile(QProcess::nullDevice());
    start.setStandardOutputFile(QProcess::nullDevice());
    start.setStandardErrorFile(QProcess::nullDevice());
    ASSERT_TRUE(start.startDetached());
    const auto operatorsOffice = [&] {
        QList<qint64> ids;
        const QStringList all = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& pid : all) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker.toUtf8()))
                ids << pid.toLongLong();
        }
        return ids;
    };
    // Ended, and waited for, however the test ends.
    const auto endOperatorsOffice = qScopeGuard([&] {
        const QStringList pipes = ListeningSocketPaths(operatorsOffice());
        for (const qint64 pid : operatorsOffice()) ::kill(pid_t(pid), SIGKILL);
        for (int i = 0; i < 200 && !operatorsOffice().isEmpty(); ++i) QThread::msleep(50);
        RemoveDeadPipes(pipes);
    });
    // Until it listens for a second start of the office on its single-office pipe: from then on a
    // second start hands its work over to it (and waits until it is done).
    QElapsedTimer clock;
    clock.start();
    while (!ListensForASecondStart(operatorsOffice()) && clock.elapsed() < kOfficeReadyMs)
        QThread::msleep(20);
    ASSERT_TRUE(ListensForASecondStart(operatorsOffice()))
        << "the operator's office did not open its single-office pipe within " << kOfficeReadyMs
        << " ms";
    EXPECT_EQ(Export(), "");
    EXPECT_EQ(FReadBack.CellText(1, "AQ6"), "105");
    // The office the export started has handed its work over and ends (an office that quits or
    // is killed is gone within 0.3 s at the worst measured; the waits here allow 10 s).
    for (int i = 0; i < 200 && !FOffice.OfficeProcessIds().isEmpty(); ++i) QThread::msleep(50);
    EXPECT_TRUE(FOffice.OfficeProcessIds().isEmpty());
}

}  // namespace
