// The voucher export end to end, from the menu command "Экспорт в эксель" to the filled workbook
// shown by LibreOffice Calc: with the office already running (started by an earlier export) and
// with the office started by the export itself; and with the archive's PDF of each export, the
// time until the workbook is shown (the PDF is written after it) and the whole export. The office
// runs with a profile of its own that already exists, as an operator's does; without a display it
// runs headless.
#include <benchmark/benchmark.h>

#include "voucher/WorkbookView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/Reg.h"
#include "bench/TimesReporter.h"
#include "store/sqlite/RegisterFile.h"
#include "tests/support/RecordingMessageBoxes.h"
#include "tests/support/TestText.h"
#include "voucher/libreoffice/LibreOfficeReadBack.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

namespace {

// The program over a register of one bag with cash counted, the firm set, the template of the
// build, in a folder that is the current directory (QR.bmp goes there).
class ExportFixture {
public:
    ExportFixture() {
        CreateRegister(FDir.path());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
            db.setDatabaseName(QDir(FDir.path()).filePath(QStringLiteral("db.mdb")));
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral(
                "INSERT INTO Clients (\"Номер сумки\", \"Номер пакета\", \"Получатель\", "
                "\"Счет\", \"Инн\", \"Символ\", \"ФИО\") VALUES ('1001', 4410257, "
                "'ООО «Ромашка»', '40702810338000012345', '7704512390', 2, "
                "'Кузнецова Ольга Петровна')"));
            db.close();
        }
        QSqlDatabase::removeDatabase("fill");
        QDir::setCurrent(FDir.path());
        FProgram.FirmFolder = FDir.path();
        if (!FProgram.Start()) throw std::runtime_error("the program did not start");
        Form4->Edit1->setText(QStringLiteral("ООО «Демо-Инкассация»"));
        Form4->Edit2->setText(QStringLiteral("202028100000000000001"));
        Form1->TemplateFolder = QFileInfo(QStringLiteral(KVIRT_TEMPLATE)).absolutePath();
        const struct {
            int Row;
            const char* Count;
        } counts[] = {{1, "2"}, {3, "3"}, {4, "1"}, {15, "7"}};
        for (const auto& c : counts) {
            Form1->StringGrid1->SetCell(2, c.Row, QString::fromLatin1(c.Count));
            Form1->StringGrid1SetEditText(2, c.Row, QString::fromLatin1(c.Count));
        }
        QApplication::processEvents();
    }
    // register.ini's archive: the PDF of each export in "vouchers", or none.
    void SetArchive(bool kept) {
        QFile ini(QDir(FDir.path()).filePath(QStringLiteral("register.ini")));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            ini.write(kept ? "[archive]\nfolder=vouchers\n" : "[archive]\nfolder=\n") < 0)
            throw std::runtime_error("register.ini not written");
    }
    // One export through `office`; false when it showed an error instead of the workbook.
    bool Export(TLibreOfficeLauncher& office) {
        Form1->SetSpreadsheetLauncher(&office);
        Form1->N3->trigger();
        Form1->SetSpreadsheetLauncher(nullptr);
        return TLibreOfficeReadBack(office).SheetCount() == 4;
    }

private:
    QTemporaryDir FDir;
    TProgram FProgram;
};

ExportFixture* Fixture = nullptr;
// An export that failed while measured: the run then ends with status 1, not only a skipped line.
bool gExportFailed = false;

void ExportFailed(benchmark::State& state) {
    gExportFailed = true;
    state.SkipWithError("the export failed");
}

void ExportWithTheOfficeRunning(benchmark::State& state) {
    Fixture->SetArchive(false);
    TLibreOfficeLauncher office;
    TLibreOfficeReadBack readBack(office);
    if (!Fixture->Export(office)) ExportFailed(state);
    readBack.CloseLastDocument();
    for (auto _ : state) {
        if (!Fixture->Export(office)) {
            ExportFailed(state);
            break;
        }
        state.PauseTiming();
        readBack.CloseLastDocument();
        state.ResumeTiming();
    }
    readBack.Terminate();
}

// With the archive: timed until the workbook is shown, when the export turns to the PDF (manual
// time), or the whole export.
void ExportWithTheArchive(benchmark::State& state, bool untilShown) {
    Fixture->SetArchive(true);
    TLibreOfficeLauncher office;
    TLibreOfficeReadBack readBack(office);
    QElapsedTimer clock;
    qint64 shown = 0;
    office.SetBeforeOfficeCall([&](const char* call) {
        if (std::strcmp(call, "ActiveWorkBook.ExportAsFixedFormat") == 0)
            shown = clock.nsecsElapsed();
    });
    if (!Fixture->Export(office)) ExportFailed(state);
    readBack.CloseLastDocument();
    for (auto _ : state) {
        shown = 0;
        clock.start();
        const bool exported = Fixture->Export(office);
        if (!exported || shown == 0) {
            ExportFailed(state);
            break;
        }
        if (untilShown) state.SetIterationTime(double(shown) / 1e9);
        state.PauseTiming();
        readBack.CloseLastDocument();
        state.ResumeTiming();
    }
    readBack.Terminate();
    Fixture->SetArchive(false);
}

void ExportStartingTheOffice(benchmark::State& state) {
    Fixture->SetArchive(false);
    for (auto _ : state) {
        TLibreOfficeLauncher office;
        TLibreOfficeReadBack readBack(office);
        const bool exported = Fixture->Export(office);
        state.PauseTiming();
        readBack.Terminate();  // and wait until it has gone
        state.ResumeTiming();
        if (!exported) {
            ExportFailed(state);
            break;
        }
    }
}

}  // namespace

// The template's view read as every export reads it (the bounded reader of the compound file and
// its workbook stream).
void ReadTemplateView(benchmark::State& state) {
    for (auto _ : state) {
        const std::optional<TWorkbookView> view = ReadWorkbookView(QStringLiteral(KVIRT_TEMPLATE));
        if (!view) return state.SkipWithError("the template gave no view");
        benchmark::DoNotOptimize(view->CurrentCells.size());
    }
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;  // the office's profile, made by a first start before any timing
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    QLocale::setDefault(RussianDeskLocale());
    // A benchmark shows no dialogs: what the program would show goes to standard error.
    TRecordingMessageBoxes boxes;
    boxes.PrintTexts = true;
    SetMessageBoxes(&boxes);
    ExportFixture fixture;
    Fixture = &fixture;
    {
        TLibreOfficeLauncher office;
        TLibreOfficeReadBack readBack(office);
        if (!fixture.Export(office)) {
            std::fputs("the first export failed: is LibreOffice Calc installed?\n", stderr);
            return 1;
        }
        readBack.Terminate();
    }
    benchmark::RegisterBenchmark("workbook_view/template", ReadTemplateView)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("export/office_running", ExportWithTheOfficeRunning)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export/archived_until_shown",
                                 [](benchmark::State& state) { ExportWithTheArchive(state, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(10);
    benchmark::RegisterBenchmark(
        "export/archived_whole",
        [](benchmark::State& state) { ExportWithTheArchive(state, false); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("export/office_started", ExportStartingTheOffice)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double warm = reporter.Times["export/office_running"];
    const double cold = reporter.Times["export/office_started/iterations:5"];
    if (warm > 0 && cold > 0)
        std::printf(
            "\nExport from the menu command to the filled workbook: office running %.0f ms, "
            "office started by the export %.0f ms (ratio %.1f)\n",
            warm, cold, cold / warm);
    const double shown = reporter.Times["export/archived_until_shown/manual_time"];
    const double whole = reporter.Times["export/archived_whole"];
    if (warm > 0 && shown > 0 && whole > 0)
        std::printf(
            "With the archive's PDF: the workbook shown after %.0f ms (ratio %.2f to the export "
            "without it), the whole export with the PDF %.0f ms (ratio %.2f)\n",
            shown, shown / warm, whole, whole / warm);
    benchmark::Shutdown();
    QProcess::execute("chmod", {"-R", "u+w", home.path()});
    if (gExportFailed) {
        std::fputs("an export failed while it was measured\n", stderr);
        return 1;
    }
    return 0;
}
