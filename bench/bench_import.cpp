// Bringing the 20 007-bag Jet 4 register of the Windows program over into a new register, beside
// copying the same bags from one SQLite register into another (the reference), in one run; then
// the peak memory of kvirt-register doing each, as a process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/TimesReporter.h"
#include "store/RegisterImport.h"

namespace {

QTemporaryDir* gDir = nullptr;
QString gJet;     // the Jet 4 register
QString gSqlite;  // the same bags in an SQLite register

QString NewFolder() {
    static int counter = 0;
    const QString folder = gDir->filePath(QStringLiteral("out-%1").arg(++counter));
    QDir().mkpath(folder);
    return folder;
}

void Import(benchmark::State& state, const QString& source) {
    qint64 bags = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = NewFolder();
        state.ResumeTiming();
        bags = ImportRegister(source, folder).Bags;
        state.PauseTiming();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["bags"] = double(bags);
}

void JetImport(benchmark::State& state) {
    Import(state, gJet);
}
void SqliteCopy(benchmark::State& state) {
    Import(state, gSqlite);
}

// kvirt-register import SOURCE FOLDER as a process: its peak resident memory in KiB, or -1.
long PeakOfImportProcess(const QString& source) {
    const QByteArray tool = QFile::encodeName(QStringLiteral(KVIRT_REGISTER_TOOL));
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(NewFolder() + QStringLiteral("/p"));
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(tool.constData(), tool.constData(), "import", from.constData(), to.constData(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    gDir = &dir;
    gJet = dir.filePath(QStringLiteral("jet4-register-20007.mdb"));
    QProcess gunzip;
    gunzip.setStandardOutputFile(gJet);
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral(KVIRT_JET_LARGE)});
    if (!gunzip.waitForFinished(60000) || gunzip.exitCode() != 0) {
        std::fprintf(stderr, "cannot unpack %s\n", KVIRT_JET_LARGE);
        return 1;
    }
    const QString reference = NewFolder();
    ImportRegister(gJet, reference);
    gSqlite = QDir(reference).filePath(QStringLiteral("db.mdb"));

    benchmark::RegisterBenchmark("import/jet4_20007_bags", JetImport)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("import/sqlite_copy_20007_bags", SqliteCopy)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto time = [&](const char* name) {
        const auto it = reporter.Times.find(name);
        return it == reporter.Times.end() ? 0.0 : it->second;
    };
    const double jet = time("import/jet4_20007_bags");
    const double sqlite = time("import/sqlite_copy_20007_bags");
    if (jet > 0 && sqlite > 0) {
        std::printf(
            "\nJet 4 import / SQLite-to-SQLite copy of the same 20007 bags: %.2f "
            "(%.1f ms / %.1f ms)\n",
            jet / sqlite, jet, sqlite);
    }
    const long jetPeak = PeakOfImportProcess(gJet);
    const long sqlitePeak = PeakOfImportProcess(gSqlite);
    if (jetPeak > 0 && sqlitePeak > 0) {
        std::printf(
            "Peak resident memory of kvirt-register import: Jet 4 %ld KiB, SQLite %ld KiB, "
            "ratio %.2f\n",
            jetPeak, sqlitePeak, double(jetPeak) / double(sqlitePeak));
    }
    benchmark::Shutdown();
    return 0;
}
