// Start-up of the program with a register of 100 000 bags against an empty register, one save
// (post) of a record in the large register, and the memory the large register takes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <QTest>
#include <algorithm>
#include "app/Application.h"
#include "app/MainForm.h"
#include "bench/LargeRegister.h"
#include "bench/ProgramStart.h"
#include "bench/TimesReporter.h"
#include "store/DataModuleUnit.h"
#include "store/sqlite/RegisterFile.h"
#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteStatement.h"
#include "tests/support/ProcessState.h"

namespace {

constexpr int kLargeRegister = 100000;

// A folder holding a register of `bags` bags (and the firm settings file beside it).
class RegisterFolder {
public:
    explicit RegisterFolder(int bags) {
        CreateRegister(FDir.path());
        FillRegister(QDir(FDir.path()).filePath(QStringLiteral("db.mdb")), bags);
    }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
};

RegisterFolder& Folder(int bags) {
    static std::map<int, std::unique_ptr<RegisterFolder>> folders;
    auto& f = folders[bags];
    if (!f) f = std::make_unique<RegisterFolder>(bags);
    return *f;
}

// Start-up to the main window shown: the three objects, the register read, the window painted.
void StartUp(benchmark::State& state) {
    const int bags = static_cast<int>(state.range(0));
    RegisterFolder& folder = Folder(bags);
    const TCurrentDirectory current(folder.Path());
    for (auto _ : state) {
        auto program = std::make_unique<TProgram>();
        program->FirmFolder = folder.Path();
        if (!program->Start()) {
            state.SkipWithError("start-up failed");
            break;
        }
        QApplication::processEvents();
        benchmark::DoNotOptimize(Form1->isVisible());
        state.PauseTiming();
        program.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

// The data module alone: connection and table opened, every row read.
void OpenRegister(benchmark::State& state) {
    RegisterFolder& folder = Folder(static_cast<int>(state.range(0)));
    const TCurrentDirectory current(folder.Path());
    for (auto _ : state) {
        auto module = std::make_unique<TForm2>();
        module->Load();
        benchmark::DoNotOptimize(module->ADOTable1->RecordCount());
        state.PauseTiming();
        module.reset();
        state.ResumeTiming();
    }
}

// The check of the register file's schema that every opening makes (ForeignSchemaObject), on
// the register of `range(0)` bags: it reads the schema, never the bags.
void SchemaCheck(benchmark::State& state) {
    RegisterFolder& folder = Folder(static_cast<int>(state.range(0)));
    TSqliteDatabase db;
    const QString path = QDir(folder.Path()).filePath(QStringLiteral("db.mdb"));
    if (db.Open(TSqliteDatabase::FileUri(path, true).toUtf8(), SQLITE_OPEN_READONLY) != SQLITE_OK)
        return state.SkipWithError("the register did not open");
    for (auto _ : state) benchmark::DoNotOptimize(ForeignSchemaObject(db.Get()));
}

// The same as an operator sees it: the program started as a process in the register's folder,
// until its main window has been shown.
void ProcessStartUp(benchmark::State& state) {
    const int bags = static_cast<int>(state.range(0));
    RegisterFolder& folder = Folder(bags);
    for (auto _ : state) {
        const std::optional<double> seconds =
            SecondsToWindowShown(KVIRT_PROGRAM, folder.Path().toStdString());
        if (!seconds) {
            state.SkipWithError("kvirt did not show its window");
            break;
        }
        state.SetIterationTime(*seconds);
    }
}

// One Save of a changed record in the large register: the value written, as Button1 does.
void PostInLargeRegister(benchmark::State& state) {
    RegisterFolder& folder = Folder(kLargeRegister);
    const TCurrentDirectory current(folder.Path());
    TProgram program;
    program.FirmFolder = folder.Path();
    program.Start();
    Form2->ADOTable1->MoveTo(kLargeRegister / 2);
    int n = 0;
    for (auto _ : state) {
        Form2->ADOTable1WideStringField5->SetAsString(QStringLiteral("Петров %1").arg(++n));
        Form2->ADOTable1->Post();
    }
}

// Heap in use, in KiB.
// One keystroke in a count cell of the example bag: the row sums and total recomputed, the payload
// built, the symbol encoded and the preview repainted, all before the key returns.
std::vector<double> gKeystrokeMicros;

// A register of one bag, the example bag of the payload: bag 105, package 77, ООО Ромашка, a
// twenty-digit account, symbol 2.
const RegisterFolder& ExampleFolder() {
    static const RegisterFolder folder(0);
    static const bool filled = [] {
        const QString name = QStringLiteral("example");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QDir(folder.Path()).filePath(QStringLiteral("db.mdb")));
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral(
                "INSERT INTO Clients VALUES ('105', 77, 'ООО Ромашка', '40702810900000000001', "
                "'7701234567', 2, 'Иванов Иван Иванович')"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return true;
    }();
    (void)filled;
    return folder;
}

void KeystrokeInCountCell(benchmark::State& state) {
    const RegisterFolder& folder = ExampleFolder();
    const TCurrentDirectory current(folder.Path());
    TProgram program;
    program.FirmFolder = folder.Path();
    program.Start();
    QApplication::processEvents();
    TStringGrid* grid = Form1->StringGrid1;
    grid->setFocus();
    grid->setCurrentCell(4, 2);
    QTest::keyClick(grid, '2');  // opens the cell editor
    QWidget* editor = QApplication::focusWidget();
    gKeystrokeMicros.clear();
    bool add = true;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (add)
            QTest::keyClick(editor, '7');
        else
            QTest::keyClick(editor, Qt::Key_Backspace);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
        gKeystrokeMicros.push_back(took.count() * 1e6);
        add = !add;
    }
}

long HeapInUseKiB() {
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("startup/bags", StartUp)
        ->Arg(0)
        ->Arg(kLargeRegister)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("open/bags", OpenRegister)
        ->Arg(kLargeRegister)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("process_startup/bags", ProcessStartUp)
        ->Arg(0)
        ->Arg(kLargeRegister)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("keystroke/count_cell", KeystrokeInCountCell)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("post/100000", PostInLargeRegister)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("schema_check/bags", SchemaCheck)
        ->Arg(0)
        ->Arg(kLargeRegister)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double empty = reporter.Times["startup/bags/0"];
    const double large = reporter.Times["startup/bags/" + std::to_string(kLargeRegister)];
    if (empty > 0 && large > 0)
        std::printf(
            "\nIn the process: start-up with %d bags %.1f ms, with the empty register %.1f ms, "
            "ratio %.2f\n",
            kLargeRegister, large, empty, large / empty);
    const double check = reporter.Times["schema_check/bags/" + std::to_string(kLargeRegister)];
    if (check > 0)
        std::printf(
            "The schema check of the register file at its opening, %d bags: %.3f ms "
            "(target: at most 5 ms)\n",
            kLargeRegister, check / 1000);
    const double pEmpty = reporter.Times["process_startup/bags/0/manual_time"];
    const double pLarge =
        reporter.Times["process_startup/bags/" + std::to_string(kLargeRegister) + "/manual_time"];
    if (pEmpty > 0 && pLarge > 0)
        std::printf(
            "Program started as a process: with %d bags %.1f ms, with the empty register "
            "%.1f ms, ratio %.2f\n",
            kLargeRegister, pLarge, pEmpty, pLarge / pEmpty);

    if (!gKeystrokeMicros.empty()) {
        std::vector<double> sorted = gKeystrokeMicros;
        std::sort(sorted.begin(), sorted.end());
        std::printf(
            "One keystroke in a count cell, through recompute, payload, symbol and repaint: "
            "median %.0f us, 90th percentile %.0f us (%zu keystrokes)\n",
            sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.size());
    }

    // Memory of the program holding the large register, over the program with an empty one.
    long withEmpty = 0, withLarge = 0;
    for (int bags : {0, kLargeRegister}) {
        const TCurrentDirectory current(Folder(bags).Path());
        TProgram program;
        program.FirmFolder = Folder(bags).Path();
        program.Start();
        QApplication::processEvents();
        (bags == 0 ? withEmpty : withLarge) = HeapInUseKiB();
    }
    std::printf(
        "Heap in use by the running program with the empty register: %.1f MiB, with %d "
        "bags: %.1f MiB (%.0f bytes a bag)\n",
        withEmpty / 1024.0, kLargeRegister, withLarge / 1024.0,
        (withLarge - withEmpty) * 1024.0 / kLargeRegister);
    benchmark::Shutdown();
    return 0;
}
