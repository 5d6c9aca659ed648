// Bringing the 20 007-bag Jet 4 register of the Windows program over into a new register, beside
// copying the same bags from one SQLite register into another (the reference), in one run; the
// Jet reader's process read through the store's Jet source beside the same reading done in this
// process (what the reader's own process costs), and the reader's deadline for the file; then the
// peak memory of kvirt-register doing each import, as a process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/TimesReporter.h"
#include "store/upkeep/RegisterImport.h"
#include "store/upkeep/RegisterSource.h"
#include "tools/JetReader.h"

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

// The reader's process started, its answer read through the pipe and checked, every bag taken.
void JetReaderProcess(benchmark::State& state) {
    qint64 bags = 0;
    for (auto _ : state) {
        const std::unique_ptr<TRegisterSource> source = OpenJetRegisterSource(gJet);
        TImportRow row;
        bags = 0;
        while (source->Next(row)) ++bags;
    }
    state.counters["bags"] = double(bags);
}

// The same reading with the library in this process, the answer written to /dev/null.
void JetReadInProcess(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(gJet);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) WriteJetAnswer(path.constData(), null);
    ::close(null);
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
    benchmark::RegisterBenchmark("import/jet4_reader_process_20007_bags", JetReaderProcess)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("import/jet4_read_in_process_20007_bags", JetReadInProcess)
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
    const double reader = time("import/jet4_reader_process_20007_bags");
    const double inProcess = time("import/jet4_read_in_process_20007_bags");
    if (reader > 0 && inProcess > 0) {
        const double mib = double(QFileInfo(gJet).size()) / double(1 << 20);
        const double deadline = double(JetReadDeadline(QFileInfo(gJet).size()).count());
        std::printf(
            "Jet reader's process (read, pipe, checks) / the same reading in this process: %.2f "
            "(%.1f ms / %.1f ms)\n"
            "The reader's deadline for this file of %.2f MiB: %.0f ms, %.0f times its reading "
            "(%.1f ms per MiB read, %.0f ms per MiB allowed past the first 3 s)\n",
            reader / inProcess, reader, inProcess, mib, deadline, deadline / reader, reader / mib,
            (deadline - 3000) / mib);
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
