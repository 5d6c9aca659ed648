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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/controls/StringGrid.h"
#include "bench/LargeRegister.h"
#include "bench/ProgramStart.h"
#include "bench/TimesReporter.h"
#include "store/sqlite/RegisterFile.h"
#include "store/upkeep/RegisterBackup.h"
#include "tests/support/ProcessState.h"

extern char** environ;

namespace {

int gBags = 100000;
// Start-ups timed in each round of the process start-up, and the rounds.
int gIterations = 20;
int gRounds = 3;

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

// Every timed start-up to the window shown and every first keystroke, in seconds, by whether the
// backup was due (1) or not (0).
std::vector<double> gStarts[2];
std::vector<double> gKeystrokes[2];

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        gStarts[due ? 1 : 0].push_back(*seconds);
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
        gKeystrokes[due ? 1 : 0].push_back(took.count());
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
        const TBackupReport report = BackupRegister(
            folder.Db(), target.path(), QDateTime::currentDateTime(), 30, TBackupNaming::DayOnce);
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
    // The last run of each name.
    const double a = reporter.Times[due];
    const double b = reporter.Times[notDue];
    if (a > 0 && b > 0)
        std::printf("%s: %.3f %s against %.3f %s, ratio %.2f\n", what, a, unit, b, unit, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // --bags=N, --starts=N, --rounds=N: a smaller register and fewer start-ups for the quick run
    // of the tests.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* option = arg.rfind("--bags=", 0) == 0     ? &gBags
                      : arg.rfind("--starts=", 0) == 0 ? &gIterations
                      : arg.rfind("--rounds=", 0) == 0 ? &gRounds
                                                       : nullptr;
        if (option != nullptr) {
            *option = std::max(1, std::stoi(arg.substr(arg.find('=') + 1)));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    QApplication app(argc, argv);
    // The two start-ups in turn, so that the machine's other work weighs on both alike.
    for (int round = 0; round < gRounds; ++round)
        for (const auto& [name, due] :
             {std::pair{"process_startup/due", 1}, std::pair{"process_startup/not_due", 0}})
            benchmark::RegisterBenchmark(name, ProcessStartUp)
                ->Arg(due)
                ->Iterations(gIterations)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
    benchmark::RegisterBenchmark("startup/due", StartUp)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/not_due", StartUp)->Arg(0)->Unit(benchmark::kMillisecond);
    for (const auto& [name, due] :
         {std::pair{"first_keystroke/due", 1}, std::pair{"first_keystroke/not_due", 0}})
        benchmark::RegisterBenchmark(name, FirstKeystroke)
            ->Arg(due)
            ->Iterations(gIterations)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    benchmark::RegisterBenchmark("backup/program", ProgramBackup)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("backup/sqlite3_shell", ShellBackup)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    {
        // The first start-up in a process loads what every later one finds loaded: not timed.
        Folder().MakeNotDue();
        const TCurrentDirectory current(Folder().Path());
        TProgram program;
        program.FirmFolder = Folder().Path();
        program.Start();
        QApplication::processEvents();
    }
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRegister of %d bags (%.1f MiB):\n", gBags,
                double(QFileInfo(Folder().Db()).size()) / (1024 * 1024));
    const double dueStart = Median(gStarts[1]);
    const double start = Median(gStarts[0]);
    if (dueStart > 0 && start > 0)
        std::printf(
            "Program started as a process, to the window shown, backup due / not due: "
            "median %.1f ms against %.1f ms (%zu and %zu start-ups), ratio %.3f "
            "(target <= 1.05)\n",
            dueStart * 1e3, start * 1e3, gStarts[1].size(), gStarts[0].size(), dueStart / start);
    const double dueKey = Median(gKeystrokes[1]);
    const double key = Median(gKeystrokes[0]);
    if (dueKey > 0 && key > 0)
        std::printf(
            "First keystroke after the window is shown, backup due / not due: median "
            "%.0f us against %.0f us, ratio %.2f\n",
            dueKey * 1e6, key * 1e6, dueKey / key);
    PrintRatio(reporter, "Start-up in the process, backup due / not due", "startup/due/1",
               "startup/not_due/0");
    PrintRatio(reporter, "The program's backup / the sqlite3 shell's .backup (target <= 1.5)",
               "backup/program", "backup/sqlite3_shell");
    benchmark::Shutdown();
    return 0;
}
