// The day's backup of a register file: start-up with a register of 100 000 bags on the day its
// backup is due against a day it is not (to the main window shown, and the first keystroke
// after it), and the backup itself against the sqlite3 shell's .backup of the same file.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/Application.h"
#include "app/MainForm.h"
#include "bench/LargeRegister.h"
#include "bench/ProgramStart.h"
#include "bench/TimesReporter.h"
#include "store/RegisterBackup.h"
#include "store/RegisterFile.h"
#include "tests/support/ProcessState.h"
#include "app/StringGrid.h"

extern char** environ;

namespace {

int gBags = 100000;

// A folder with the large register; its backups in "backup" beside it.
class RegisterFolder {
public:
    RegisterFolder() {
        CreateRegister(FDir.path());
        FillRegister(Db(), gBags);
    }
    QString Path() const { return FDir.path(); }
    QString Db() const { return QDir(FDir.path()).filePath(QStringLiteral("db.mdb")); }
    QString Backups() const { return QDir(FDir.path()).filePath(QStringLiteral("backup")); }
    // No backup at all: the day's is due at the next start.
    void MakeDue() const { QDir(Backups()).removeRecursively(); }
    // Today's backup is there: none is due.
    void MakeNotDue() const {
        if (!BackupDue(Backups(), QDate::currentDate())) return;
        BackupRegister(Db(), Backups(), QDateTime::currentDateTime(), kDefaultBackupsKept,
                       TBackupNaming::DayOnce);
    }

private:
    QTemporaryDir FDir;
};

RegisterFolder& Folder() {
    static RegisterFolder folder;
    return folder;
}

// The program started as a process, to its main window shown; the backup, when due, runs
// meanwhile (and is abandoned when the program ends at once).
void ProcessStartUp(benchmark::State& state) {
    const bool due = state.range(0) != 0;
    RegisterFolder& folder = Folder();
    for (auto _ : state) {
        due ? folder.MakeDue() : folder.MakeNotDue();
        const std::optional<double> seconds =
            SecondsToWindowShown(KVIRT_PROGRAM, folder.Path().toStdString());
        if (!seconds) {
            state.SkipWithError("kvirt did not show its window");
            break;
        }
        state.SetIterationTime(*seconds);
    }
}

// The same start-up in this process: the three objects, the register read, the window shown and
// its events handled once.
void StartUp(benchmark::State& state) {
    const bool due = state.range(0) != 0;
    RegisterFolder& folder = Folder();
    const TCurrentDirectory current(folder.Path());
    for (auto _ : state) {
        state.PauseTiming();
        due ? folder.MakeDue() : folder.MakeNotDue();
        state.ResumeTiming();
        auto program = std::make_unique<TProgram>();
        program->FirmFolder = folder.Path();
        if (!program->Start()) {
            state.SkipWithError("start-up failed");
            break;
        }
        QApplication::processEvents();
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
}

// The first keystroke in a count cell right after the window is shown, while the backup runs
// when it is due.
void FirstKeystroke(benchmark::State& state) {
    const bool due = state.range(0) != 0;
    RegisterFolder& folder = Folder();
    const TCurrentDirectory current(folder.Path());
    for (auto _ : state) {
        due ? folder.MakeDue() : folder.MakeNotDue();
        auto program = std::make_unique<TProgram>();
        program->FirmFolder = folder.Path();
        if (!program->Start()) {
            state.SkipWithError("start-up failed");
            break;
        }
        QApplication::processEvents();
        TStringGrid* grid = Form1->StringGrid1;
        grid->setFocus();
        grid->setCurrentCell(4, 2);
        const auto started = std::chrono::steady_clock::now();
        QTest::keyClick(grid, '2');
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
        program.reset();
    }
}

// The program's backup: copy, quick_check, count, fsync, rename.
void ProgramBackup(benchmark::State& state) {
    RegisterFolder& folder = Folder();
    QTemporaryDir target;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target.path()).removeRecursively();
        state.ResumeTiming();
        const TBackupReport report =
            BackupRegister(folder.Db(), target.path(), QDateTime::currentDateTime(), 30,
                           TBackupNaming::DayOnce);
        benchmark::DoNotOptimize(report.Bags);
    }
}

// The sqlite3 shell's .backup of the same file into a new file.
void ShellBackup(benchmark::State& state) {
    RegisterFolder& folder = Folder();
    QTemporaryDir target;
    const std::string copy = QDir(target.path()).filePath(QStringLiteral("copy.mdb")).toStdString();
    const std::string db = folder.Db().toStdString();
    const std::string command = ".backup '" + copy + "'";
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(QString::fromStdString(copy));
        state.ResumeTiming();
        char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>(db.c_str()),
                        const_cast<char*>(command.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("the sqlite3 shell is not installed (package sqlite3)");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sqlite3 .backup failed");
            break;
        }
    }
}

void PrintRatio(TimesReporter& reporter, const char* what, const std::string& due,
                const std::string& notDue, const char* unit = "ms") {
    const double a = reporter.Times[due];
    const double b = reporter.Times[notDue];
    if (a > 0 && b > 0)
        std::printf("%s: %.3f %s against %.3f %s, ratio %.2f\n", what, a, unit, b, unit, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // --bags=N: a smaller register for the quick run of the tests.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--bags=", 0) == 0) {
            gBags = std::stoi(arg.substr(7));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("process_startup/due", ProcessStartUp)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("process_startup/not_due", ProcessStartUp)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("startup/due", StartUp)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/not_due", StartUp)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first_keystroke/due", FirstKeystroke)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("first_keystroke/not_due", FirstKeystroke)
        ->Arg(0)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("backup/program", ProgramBackup)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("backup/sqlite3_shell", ShellBackup)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRegister of %d bags (%.1f MiB):\n", gBags,
                double(QFileInfo(Folder().Db()).size()) / (1024 * 1024));
    PrintRatio(reporter, "Program started as a process, to the window shown, backup due / not due",
               "process_startup/due/1/manual_time", "process_startup/not_due/0/manual_time");
    PrintRatio(reporter, "Start-up in the process, backup due / not due", "startup/due/1",
               "startup/not_due/0");
    PrintRatio(reporter, "First keystroke after the window is shown, backup due / not due",
               "first_keystroke/due/1/manual_time", "first_keystroke/not_due/0/manual_time", "us");
    PrintRatio(reporter, "The program's backup / the sqlite3 shell's .backup",
               "backup/program", "backup/sqlite3_shell");
    benchmark::Shutdown();
    return 0;
}
