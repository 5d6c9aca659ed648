// The register of 100 000 bags on both engines in one run: on an SQLite file, and on a
// PostgreSQL server on this machine reached over TCP. The program's start-up as a process to its
// window shown, one post, and F5 (the register read again); the server's figures as ratios to
// the file's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "bench/LargeRegister.h"
#include "bench/ProgramStart.h"
#include "bench/TimesReporter.h"
#include "store/DataModuleUnit.h"
#include "store/PostgresRegister.h"
#include "store/RegisterFile.h"
#include "store/RegisterImport.h"
#include "tests/support/PostgresServer.h"

namespace {

constexpr int kBags = 100000;

struct TRegisters {
    QTemporaryDir FileFolder;    // db.mdb
    QTemporaryDir ServerFolder;  // register.ini naming the server
    std::unique_ptr<TPostgresServer> Server;
    QString Connection;
    bool Ok = false;
};

TRegisters& Registers() {
    static TRegisters registers = [] {
        TRegisters r;
        // The bags, written once into an SQLite register, then brought over onto the server.
        const QString source = r.FileFolder.filePath(QStringLiteral("source.mdb"));
        CreateRegister(r.FileFolder.path(), QStringLiteral("source.mdb"));
        FillRegister(source, kBags);
        ImportRegister(source, r.FileFolder.path());
        r.Server = std::make_unique<TPostgresServer>();
        if (!r.Server->Ok()) {
            std::fprintf(stderr, "no server: %s\n", qPrintable(r.Server->Problem()));
            return r;
        }
        const QString database = r.Server->NewDatabase();
        r.Connection = r.Server->TcpConnection(database);
        ImportRegisterToServer(source, r.Connection);
        QFile ini(r.ServerFolder.filePath(QStringLiteral("register.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(("[register]\r\nserver=" + r.Connection + "\r\n").toUtf8());
        r.Ok = true;
        return r;
    }();
    return registers;
}

bool OnServer(const benchmark::State& state) {
    return state.range(0) == 1;
}

std::unique_ptr<TForm2> Load(bool server) {
    auto form = std::make_unique<TForm2>();
    if (server)
        form->SetServer(Registers().Connection);
    else
        form->ADOConnection1->SetDatabaseFile(Registers().FileFolder.filePath("db.mdb"));
    form->Load();
    return form;
}

void ProcessStartUp(benchmark::State& state) {
    TRegisters& r = Registers();
    if (!r.Ok) return state.SkipWithError("no server");
    const QString folder = OnServer(state) ? r.ServerFolder.path() : r.FileFolder.path();
    for (auto _ : state) {
        const std::optional<double> seconds =
            SecondsToWindowShown(KVIRT_PROGRAM, folder.toStdString());
        if (!seconds) return state.SkipWithError("kvirt did not show its window");
        state.SetIterationTime(*seconds);
    }
}

void Post(benchmark::State& state) {
    if (!Registers().Ok) return state.SkipWithError("no server");
    const auto form = Load(OnServer(state));
    form->ADOTable1->MoveTo(kBags / 2);
    int n = 0;
    for (auto _ : state) {
        form->ADOTable1WideStringField5->SetAsString(QStringLiteral("Петров %1").arg(++n));
        form->ADOTable1->Post();
    }
}

void Refresh(benchmark::State& state) {
    if (!Registers().Ok) return state.SkipWithError("no server");
    const auto form = Load(OnServer(state));
    form->ADOTable1->MoveTo(kBags / 2);
    for (auto _ : state) form->ADOTable1->Refresh();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using TBenchmark = void (*)(benchmark::State&);
    const std::pair<const char*, TBenchmark> benchmarks[] = {
        {"process_startup", ProcessStartUp}, {"post", Post}, {"f5", Refresh}};
    for (const auto& [name, function] : benchmarks) {
        auto* b =
            benchmark::RegisterBenchmark((std::string(name) + "/100000/engine").c_str(), function)
                ->Arg(0)
                ->Arg(1)
                ->Unit(std::string(name) == "post" ? benchmark::kMicrosecond
                                                   : benchmark::kMillisecond);
        if (std::string(name) == "process_startup") b->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nThe server (engine 1) against the SQLite file (engine 0), 100000 bags:\n");
    for (const char* name : {"process_startup", "post", "f5"}) {
        const std::string suffix = std::string(name) == "process_startup" ? "/manual_time" : "";
        const double file = reporter.Times[std::string(name) + "/100000/engine/0" + suffix];
        const double server = reporter.Times[std::string(name) + "/100000/engine/1" + suffix];
        if (file > 0 && server > 0)
            std::printf("  %-16s file %.2f, server %.2f (%s), ratio %.2f\n", name, file, server,
                        std::string(name) == "post" ? "us" : "ms", server / file);
    }
    benchmark::Shutdown();
    return 0;
}
