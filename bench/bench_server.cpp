// The register on both engines in one run: PostgreSQL server registers of 0, 100 000, 1 000 000
// and 10 000 000 bags on this machine, reached over TCP with TLS as a desk reaches its branch's
// server, and an SQLite register file of 100 000 bags beside them. For each: the program's
// start-up as a process to its window shown; the resident memory of the program's window at
// start-up and after scrolling through 10 000 rows of the register grid; F5; one post; the jump
// to the last bag and a click on it. After the table, every figure at every size, as ratios to
// the empty server register's and to the file's, and the figures the large register aims at.
// Then a post (a new bag, a change) through the program's engine on a register with the write
// functions against one without them, which the engine writes with direct statements, as ratios.
//
//   bench_server [--sizes=0,100000,1000000,10000000] [--file-bags=100000] [--scroll-rows=10000]
//                [Google Benchmark's options]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/EngineRows.h"
#include "bench/LargeRegister.h"
#include "bench/ProgramStart.h"
#include "bench/ServerFill.h"
#include "bench/WindowSession.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalSender.h"
#include "store/journal/JournalingEngine.h"
#include "store/schema/RegisterColumns.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/sqlite/RegisterFile.h"
#include "store/upkeep/RegisterImport.h"
#include "tests/support/PostgresServer.h"

namespace {

// How long a window session may take to show its window or to answer one command.
constexpr int kSessionSeconds = 1800;

struct TOptions {
    std::vector<long long> Sizes = {0, 100000, 1000000, 10000000};
    long long FileBags = 100000;
    int ScrollRows = 10000;
};
TOptions gOptions;

// ---- The registers ----

// One register of the run: the file of gOptions.FileBags bags, or a server register of `Bags`.
struct TRegisterCase {
    bool Server = false;
    long long Bags = 0;
    std::string Key() const {
        return std::string(Server ? "server/" : "file/") + std::to_string(Bags);
    }
    std::string Title() const {
        return std::string(Server ? "server " : "file ") + std::to_string(Bags);
    }
};

// The file: the bags written into an SQLite register, then brought over into db.mdb by the
// import, as a register moved from another file is.
struct TFileRegister {
    QTemporaryDir Folder;
    QString Problem;
};

TFileRegister& FileRegister() {
    static TFileRegister file = [] {
        TFileRegister f;
        const QString source = f.Folder.filePath(QStringLiteral("source.mdb"));
        try {
            CreateRegister(f.Folder.path(), QStringLiteral("source.mdb"));
            FillRegister(source, int(gOptions.FileBags));
            ImportRegister(source, f.Folder.path());
        } catch (const std::exception& e) {
            f.Problem = QString::fromUtf8(e.what());
        }
        return f;
    }();
    return file;
}

std::unique_ptr<TPostgresServer> gServer;

// A server register: its own database on the benchmark's server, filled on the server, and a
// folder whose register.ini names it.
struct TServerRegister {
    QTemporaryDir Folder;
    QString Connection;
    TServerFill Fill;
};
std::map<long long, std::unique_ptr<TServerRegister>> gServerRegisters;

TServerRegister& ServerRegister(long long bags) {
    auto& slot = gServerRegisters[bags];
    if (slot) return *slot;
    slot = std::make_unique<TServerRegister>();
    TServerRegister& r = *slot;
    if (!gServer) gServer = std::make_unique<TPostgresServer>();
    if (!gServer->Ok()) {
        r.Fill.Problem = QStringLiteral("no server: ") + gServer->Problem();
        return r;
    }
    r.Connection = gServer->TcpConnection(gServer->NewDatabase());
    std::fprintf(stderr, "Making the server register of %lld bags...\n", bags);
    r.Fill = FillServerRegister(r.Connection, bags);
    if (!r.Fill.Problem.isEmpty()) {
        std::fprintf(stderr, "  failed: %s\n", qPrintable(r.Fill.Problem));
        return r;
    }
    std::fprintf(stderr, "  filled in %.1f s, VACUUM ANALYZE %.1f s\n", r.Fill.FillSeconds,
                 r.Fill.VacuumSeconds);
    QFile ini(r.Folder.filePath(QStringLiteral("register.ini")));
    if (!ini.open(QIODevice::WriteOnly) ||
        ini.write(("[register]\r\nserver=" + r.Connection + "\r\n").toUtf8()) < 0)
        r.Fill.Problem = QStringLiteral("register.ini was not written");
    return r;
}

// The folder the program is started in for `c`, or nothing with `problem` set.
std::optional<QString> Folder(const TRegisterCase& c, QString* problem) {
    if (!c.Server) {
        TFileRegister& file = FileRegister();
        if (!file.Problem.isEmpty()) {
            *problem = file.Problem;
            return std::nullopt;
        }
        return file.Folder.path();
    }
    TServerRegister& r = ServerRegister(c.Bags);
    if (!r.Fill.Problem.isEmpty()) {
        *problem = r.Fill.Problem;
        return std::nullopt;
    }
    return r.Folder.path();
}

// ---- The figures kept for the summary: seconds of every timed run, memory in KiB ----

std::map<std::string, std::vector<double>> gSamples;

void Keep(const std::string& figure, const TRegisterCase& c, double value) {
    gSamples[figure + "/" + c.Key()].push_back(value);
}

std::optional<double> Median(const std::string& figure, const TRegisterCase& c) {
    const auto found = gSamples.find(figure + "/" + c.Key());
    if (found == gSamples.end() || found->second.empty()) return std::nullopt;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- The window session: one at a time, for the register being measured ----

struct TCurrentSession {
    std::string Key;
    std::unique_ptr<TWindowSession> Session;
    QString Problem;
    bool AtMiddle = false;
};
TCurrentSession gSession;

void EndSession() {
    gSession.Session.reset();
    gSession = TCurrentSession();
}

// The window on `c`'s register, started when it is not the one running (the one before it
// ended first); its start-up's answer in `shown`. Nothing, with `problem` set, when it failed.
TWindowSession* Session(const TRegisterCase& c, QString* problem,
                        std::optional<QStringList>* shown = nullptr) {
    if (gSession.Key == c.Key() && (gSession.Session || !gSession.Problem.isEmpty())) {
        *problem = gSession.Problem;
        return gSession.Session.get();
    }
    EndSession();
    gSession.Key = c.Key();
    const std::optional<QString> folder = Folder(c, problem);
    if (!folder) {
        gSession.Problem = *problem;
        return nullptr;
    }
    auto session = std::make_unique<TWindowSession>();
    std::optional<QStringList> words = session->Start(*folder, kSessionSeconds);
    if (!words) {
        gSession.Problem = *problem = session->Problem();
        return nullptr;
    }
    if (shown) *shown = words;
    gSession.Session = std::move(session);
    return gSession.Session.get();
}

// The benchmarks that could not measure (a register not made, a window not shown, a command
// refused): the run then ends with status 1, after the summary. A target not met is no failure.
int gFailures = 0;

void Fail(benchmark::State& state, const QString& why) {
    ++gFailures;
    state.SkipWithError(why.toStdString().c_str());
}

// Asks the window of `c` to do `command`; the answer's words, or the benchmark failed with the
// reason. A window that failed a command is ended, and the register's later benchmarks fail with
// the same reason rather than wait for another window.
std::optional<QStringList> Ask(benchmark::State& state, const TRegisterCase& c,
                               const QString& command) {
    QString problem;
    TWindowSession* session = Session(c, &problem);
    if (session == nullptr) {
        Fail(state, problem);
        return std::nullopt;
    }
    std::optional<QStringList> words = session->Ask(command, kSessionSeconds);
    if (!words) {
        const std::string why = (command + QStringLiteral(": ") + session->Problem()).toStdString();
        std::fprintf(stderr, "%s: %s\n", c.Key().c_str(), why.c_str());
        Fail(state, QString::fromStdString(why));
        EndSession();
        gSession.Key = c.Key();
        gSession.Problem = QString::fromStdString(why);
    }
    return words;
}

double Number(const QStringList& words, int i) {
    return words.value(i).toDouble();
}

// ---- The benchmarks ----

// The program started as a process in the register's folder, until its main window is shown.
void ProcessStartUp(benchmark::State& state, const TRegisterCase& c) {
    QString problem;
    const std::optional<QString> folder = Folder(c, &problem);
    if (!folder) return Fail(state, problem);
    for (auto _ : state) {
        const std::optional<double> seconds =
            SecondsToWindowShown(KVIRT_PROGRAM, folder->toStdString());
        if (!seconds) return Fail(state, QStringLiteral("kvirt did not show its window"));
        state.SetIterationTime(*seconds);
        Keep("startup", c, *seconds);
    }
}

// The window of a new session shown: the time from its program's objects made to the window
// active, and the process's resident memory then.
void WindowShown(benchmark::State& state, const TRegisterCase& c) {
    for (auto _ : state) {
        EndSession();
        QString problem;
        std::optional<QStringList> shown;
        if (Session(c, &problem, &shown) == nullptr || !shown) return Fail(state, problem);
        state.SetIterationTime(Number(*shown, 0));
        Keep("rss_shown", c, Number(*shown, 1));
        Keep("peak_shown", c, Number(*shown, 2));
        state.counters["rss_MiB"] = Number(*shown, 1) / 1024;
        state.counters["peak_MiB"] = Number(*shown, 2) / 1024;
    }
}

// The register grid scrolled page by page through gOptions.ScrollRows rows; the resident
// memory after it.
void Scroll(benchmark::State& state, const TRegisterCase& c) {
    for (auto _ : state) {
        const std::optional<QStringList> scrolled =
            Ask(state, c, QStringLiteral("scroll %1").arg(gOptions.ScrollRows));
        if (!scrolled) return;
        const std::optional<QStringList> memory = Ask(state, c, QStringLiteral("memory"));
        if (!memory) return;
        state.SetIterationTime(Number(*scrolled, 0));
        Keep("scroll", c, Number(*scrolled, 0));
        Keep("rss_scrolled", c, Number(*memory, 0));
        Keep("peak_scrolled", c, Number(*memory, 1));
        state.counters["rows"] = Number(*scrolled, 1);
        state.counters["pages"] = Number(*scrolled, 2);
        state.counters["rss_MiB"] = Number(*memory, 0) / 1024;
        state.counters["peak_MiB"] = Number(*memory, 1) / 1024;
    }
}

// The bag in the middle of the register made current once in the session.
bool AtMiddle(benchmark::State& state, const TRegisterCase& c) {
    QString problem;
    Session(c, &problem);
    if (gSession.AtMiddle) return true;
    if (!Ask(state, c, QStringLiteral("middle"))) return false;
    gSession.AtMiddle = true;
    return true;
}

// One post of the bag in the middle, its name changed; the window's repaint after it apart.
void Post(benchmark::State& state, const TRegisterCase& c) {
    if (!AtMiddle(state, c)) return;
    int n = 0;
    double repaints = 0;
    for (auto _ : state) {
        const std::optional<QStringList> posted = Ask(state, c, QStringLiteral("post %1").arg(++n));
        if (!posted) return;
        state.SetIterationTime(Number(*posted, 0));
        Keep("post", c, Number(*posted, 0));
        Keep("post_repaint", c, Number(*posted, 1));
        repaints += Number(*posted, 1);
    }
    state.counters["repaint_us"] =
        benchmark::Counter(repaints * 1e6, benchmark::Counter::kAvgIterations);
}

// Keys typed into the current bag's edit while the grid's page reads wait on a frozen server
// (its processes stopped by the benchmark): the 99th percentile of each run of kFrozenKeys keys,
// from the key pressed to the edit painted. Each run after an F5 (untimed), which leaves the
// pages away from the current bag unread.
constexpr int kFrozenKeys = 100;

void FrozenKeys(benchmark::State& state, const TRegisterCase& c) {
    if (!AtMiddle(state, c)) return;
    for (auto _ : state) {
        if (!Ask(state, c, QStringLiteral("f5"))) return;
        gServer->Freeze();
        const std::optional<QStringList> typed =
            Ask(state, c, QStringLiteral("keys %1").arg(kFrozenKeys));
        gServer->Thaw();
        if (!typed) return;
        if (Number(*typed, 3) != 1)
            return Fail(state, QStringLiteral("the rows far down were read while frozen"));
        state.SetIterationTime(Number(*typed, 1));
        Keep("key_p50", c, Number(*typed, 0));
        Keep("key_p99", c, Number(*typed, 1));
        Keep("key_most", c, Number(*typed, 2));
    }
}

// F5 on the window, the bag in the middle current.
void Refresh(benchmark::State& state, const TRegisterCase& c) {
    if (c.Bags > 0 && !AtMiddle(state, c)) return;
    for (auto _ : state) {
        const std::optional<QStringList> refreshed = Ask(state, c, QStringLiteral("f5"));
        if (!refreshed) return;
        state.SetIterationTime(Number(*refreshed, 0));
        Keep("f5", c, Number(*refreshed, 0));
    }
    const std::optional<QStringList> memory = Ask(state, c, QStringLiteral("memory"));
    if (!memory) return;
    Keep("peak_f5", c, Number(*memory, 1));
    state.counters["peak_MiB"] = Number(*memory, 1) / 1024;
}

// Ctrl+End on the grid to the last bag's row painted, then a click on it to its QR code made.
void LastBag(benchmark::State& state, const TRegisterCase& c) {
    double jumps = 0;
    double clicks = 0;
    for (auto _ : state) {
        const std::optional<QStringList> last = Ask(state, c, QStringLiteral("last"));
        if (!last) return;
        state.SetIterationTime(Number(*last, 0) + Number(*last, 1));
        Keep("jump", c, Number(*last, 0));
        Keep("click", c, Number(*last, 1));
        jumps += Number(*last, 0);
        clicks += Number(*last, 1);
    }
    state.counters["jump_ms"] =
        benchmark::Counter(jumps * 1000, benchmark::Counter::kAvgIterations);
    state.counters["click_ms"] =
        benchmark::Counter(clicks * 1000, benchmark::Counter::kAvgIterations);
}

// ---- A post through the register's write functions against the direct statements ----

// Two server registers of kWriteBags bags on the benchmark's server: one with the write
// functions, as the program's tool makes them, and one without them, which the engine writes with
// the statements it spoke before the functions (INSERT, UPDATE, the number's advisory lock).
constexpr int kWriteBags = 10000;

struct TWriteRegisters {
    QString Once, Through, Direct, Problem;
};

// The SQL that drops the register's functions of `names` (a list of quoted names), every
// signature of each; with `sentOnce`, only those taking a write's id first.
QString DropFunctions(const QString& names, bool sentOnce) {
    return QStringLiteral(
               "DO $drop$ DECLARE f regprocedure; BEGIN FOR f IN SELECT oid FROM "
               "pg_proc WHERE pronamespace = 'public'::regnamespace AND proname IN "
               "(%1)%2 LOOP EXECUTE 'DROP FUNCTION ' || f; END LOOP; END $drop$")
        .arg(names, sentOnce ? QStringLiteral(" AND proargtypes[0] = 'uuid'::regtype") : QString());
}

TWriteRegisters& WriteRegisters() {
    static TWriteRegisters registers = [] {
        TWriteRegisters r;
        if (!gServer) gServer = std::make_unique<TPostgresServer>();
        if (!gServer->Ok()) {
            r.Problem = QStringLiteral("no server: ") + gServer->Problem();
            return r;
        }
        for (QString* connection : {&r.Once, &r.Through, &r.Direct}) {
            const QString database = gServer->NewDatabase();
            *connection = gServer->TcpConnection(database);
            try {
                CreateServerRegister(*connection);
            } catch (const std::exception& error) {
                r.Problem = QString::fromUtf8(error.what());
                return r;
            }
            gServer->Sql(database, QStringLiteral("INSERT INTO \"Clients\" (\"Номер сумки\", "
                                                  "\"ФИО\") SELECT 'S' || g, 'Ф ' || g FROM "
                                                  "generate_series(1, %1) g; VACUUM ANALYZE")
                                       .arg(kWriteBags));
            // A register of before the writes sent once, and one of before the write functions.
            QStringList dropped;
            if (connection == &r.Through)
                dropped = gServer->Sql(database, DropFunctions(QStringLiteral("'ClientsAdd', "
                                                                              "'ClientsChange', "
                                                                              "'ClientsRemove'"),
                                                               true));
            if (connection == &r.Direct)
                dropped =
                    gServer->Sql(database, DropFunctions(QStringLiteral("'ClientsAdd', "
                                                                        "'ClientsChange', "
                                                                        "'ClientsRemove', "
                                                                        "'ClientsNumberFree'"),
                                                         false));
            if (!dropped.isEmpty() && dropped.first().startsWith(QLatin1String("ERROR"))) {
                r.Problem = dropped.join(QLatin1Char('\n'));
                return r;
            }
        }
        return r;
    }();
    return registers;
}

long long gNextBag = 0;

// The post of a new bag (`change` false) or of a change of the full name of one bag, as the data
// set makes it through `engine` (open): the write begun, the number checked, the row stored, the
// write committed.
void PostThrough(benchmark::State& state, TRegisterEngine& engine, bool change) {
    std::vector<QVariant> read = Bag(++gNextBag, QStringLiteral("W"));
    TRowKey key = 0;
    {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        key = engine.Insert(read);
        write->Commit();
    }
    for (auto _ : state) {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        if (change) {
            std::vector<QVariant> changed = read;
            changed[6] = QStringLiteral("Петров %1").arg(++gNextBag);
            if (!engine.Update(key, read, changed))
                return Fail(state, QStringLiteral("not changed"));
            read = changed;
        } else {
            const std::vector<QVariant> bag = Bag(++gNextBag, QStringLiteral("W"));
            if (engine.ValueTaken(0, bag[0].toString(), kNewRowKey))
                return Fail(state, QStringLiteral("the number was taken"));
            engine.Insert(bag);
        }
        write->Commit();
    }
}

void EnginePosts(benchmark::State& state, const QString TWriteRegisters::*kind, bool change) {
    const TWriteRegisters& registers = WriteRegisters();
    if (!registers.Problem.isEmpty()) return Fail(state, registers.Problem);
    try {
        TPostgresEngine engine(registers.*kind);
        engine.Open(RegisterTable());
        PostThrough(state, engine, change);
    } catch (const std::exception& error) {
        Fail(state, QString::fromUtf8(error.what()));
    }
}

// The medians of the write benchmarks' times, in each one's unit, by name.
std::map<std::string, double> gWriteTimes;

// The desk's journal of `entries` new bags sent to the register on the server as it answers again
// (the server's return to the journal sent): a journal made anew for each iteration, out of the
// time.
constexpr int kJournalEntries = 100;

void JournalSends(benchmark::State& state) {
    const TWriteRegisters& registers = WriteRegisters();
    if (!registers.Problem.isEmpty()) return Fail(state, registers.Problem);
    try {
        TPostgresEngine engine(registers.Once);
        engine.Open(RegisterTable());
        for (auto _ : state) {
            state.PauseTiming();
            QTemporaryDir folder;
            TDeskJournal journal(TDeskJournal::PathIn(folder.path()));
            for (int i = 0; i < kJournalEntries; ++i) {
                TJournalEntry entry;
                entry.What = TJournalWrite::Insert;
                entry.Local = -1 - i;
                entry.Values = Bag(++gNextBag, QStringLiteral("J"));
                journal.Append(entry);
            }
            state.ResumeTiming();
            const TJournalSending sending = SendJournal(journal, engine);
            if (sending.Sent != kJournalEntries)
                return Fail(state, QStringLiteral("sent %1 of %2: %3")
                                       .arg(sending.Sent)
                                       .arg(kJournalEntries)
                                       .arg(sending.Stopped));
        }
    } catch (const std::exception& error) {
        Fail(state, QString::fromUtf8(error.what()));
    }
}

// The post of the same bags through the desk's engine as the window makes it: the journal in
// front of the server (its file in a folder of the benchmark's), the link up, nothing waiting.
void DeskPosts(benchmark::State& state, bool change) {
    const TWriteRegisters& registers = WriteRegisters();
    if (!registers.Problem.isEmpty()) return Fail(state, registers.Problem);
    try {
        QTemporaryDir folder;
        const QString connection = registers.Once;
        TJournalingEngine engine(
            std::make_unique<TPostgresEngine>(connection),
            [connection] { return std::make_unique<TPostgresEngine>(connection); },
            TDeskJournal::PathIn(folder.path()));
        engine.Open(RegisterTable());
        PostThrough(state, engine, change);
        if (engine.State().Waiting != 0 || engine.State().Away)
            return Fail(state, QStringLiteral("the posts were kept in the journal"));
    } catch (const std::exception& error) {
        Fail(state, QString::fromUtf8(error.what()));
    }
}

// A desk whose server went away with kJournalEntries bags kept in its journal: the time from the
// server's return (its start done) to the journal sent by the desk's courier, which learns of the
// return by itself. A server of its own, stopped and started by this benchmark alone.
void JournalReturns(benchmark::State& state) {
    static TPostgresServer server;
    if (!server.Ok()) return Fail(state, QStringLiteral("no server: ") + server.Problem());
    try {
        const QString connection = server.TcpConnection(server.NewDatabase());
        CreateServerRegister(connection);
        for (auto _ : state) {
            state.PauseTiming();
            QTemporaryDir folder;
            TJournalingEngine engine(
                std::make_unique<TPostgresEngine>(connection),
                [connection] { return std::make_unique<TPostgresEngine>(connection); },
                TDeskJournal::PathIn(folder.path()));
            engine.Open(RegisterTable());
            server.Stop();
            for (int i = 0; i < kJournalEntries; ++i) {
                const auto write = engine.BeginWrite(TWriteKind::Post);
                engine.Insert(Bag(++gNextBag, QStringLiteral("R")));
                write->Commit();
            }
            // The courier's pause grown past its first steps, as after a while away.
            QElapsedTimer away;
            away.start();
            while (away.elapsed() < 4000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (engine.State().Waiting != kJournalEntries)
                return Fail(state, QStringLiteral("the bags were not kept"));
            server.Start();
            state.ResumeTiming();
            QElapsedTimer limit;
            limit.start();
            while (engine.State().Waiting > 0 || engine.State().Away) {
                if (limit.elapsed() > 60000)
                    return Fail(state, QStringLiteral("the journal was not sent in a minute"));
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
    } catch (const std::exception& error) {
        Fail(state, QString::fromUtf8(error.what()));
    }
    server.Start();
}

void RegisterWriteBenchmarks() {
    benchmark::RegisterBenchmark("journal_return/100", JournalReturns)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const bool change : {false, true})
        benchmark::RegisterBenchmark(
            change ? "engine_post/change/desk" : "engine_post/new/desk",
            [change](benchmark::State& state) { DeskPosts(state, change); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    benchmark::RegisterBenchmark("journal_send/100", JournalSends)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::pair<const char*, QString TWriteRegisters::*> kinds[] = {
        {"once", &TWriteRegisters::Once},
        {"function", &TWriteRegisters::Through},
        {"direct", &TWriteRegisters::Direct},
    };
    for (const bool change : {false, true}) {
        for (const auto& [label, kind] : kinds) {
            const std::string name =
                std::string("engine_post/") + (change ? "change/" : "new/") + label;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [kind = kind, change](benchmark::State& state) {
                                             EnginePosts(state, kind, change);
                                         })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
}

// Keeps the write benchmarks' times for the summary.
class TWriteTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (run.error_occurred ||
                (name.rfind("engine_post/", 0) != 0 && name.rfind("journal_send/", 0) != 0 &&
                 name.rfind("journal_return/", 0) != 0))
                continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                gWriteTimes[name.substr(0, name.find("/real_time"))] = run.GetAdjustedRealTime();
        }
    }
};

void PrintWriteRatios() {
    const auto returned = gWriteTimes.find("journal_return/100");
    if (returned != gWriteTimes.end()) {
        std::printf(
            "\nThe server's return to a desk's journal of %d entries sent, by the desk's courier "
            "alone: %.1f ms (target: at most 5000 ms): %s\n",
            kJournalEntries, returned->second, returned->second <= 5000.0 ? "met" : "NOT MET");
    }
    std::printf(
        "\nA post through the desk's engine (its journal in front, the link up) against the same "
        "post straight through the server's engine (target: at most 1.1 times):\n");
    for (const char* kind : {"new", "change"}) {
        const std::string base = std::string("engine_post/") + kind + "/";
        const auto desk = gWriteTimes.find(base + "desk");
        const auto once = gWriteTimes.find(base + "once");
        if (desk == gWriteTimes.end() || once == gWriteTimes.end() || once->second <= 0) {
            std::printf("  %-8s not measured\n", kind);
            continue;
        }
        const double ratio = desk->second / once->second;
        std::printf("  %-8s %8.1f us / %8.1f us = %.2f: %s\n", kind, desk->second, once->second,
                    ratio, ratio <= 1.1 ? "met" : "NOT MET");
    }
    const auto sent = gWriteTimes.find("journal_send/100");
    if (sent != gWriteTimes.end()) {
        std::printf(
            "\nA journal of %d entries sent as the server answers again: %.1f ms (target: "
            "at most 5000 ms): %s\n",
            kJournalEntries, sent->second, sent->second <= 5000.0 ? "met" : "NOT MET");
    }
    std::printf(
        "\nA post through the register's write functions against the direct statements, "
        "on registers of %d bags (target: at most 1.2 times):\n",
        kWriteBags);
    for (const char* kind : {"new", "change"}) {
        const std::string base = std::string("engine_post/") + kind + "/";
        const auto through = gWriteTimes.find(base + "function");
        const auto direct = gWriteTimes.find(base + "direct");
        if (through == gWriteTimes.end() || direct == gWriteTimes.end() || direct->second <= 0) {
            std::printf("  %-8s not measured\n", kind);
            continue;
        }
        const double ratio = through->second / direct->second;
        std::printf("  %-8s %8.1f us / %8.1f us = %.2f: %s\n", kind, through->second,
                    direct->second, ratio, ratio <= 1.2 ? "met" : "NOT MET");
    }
    std::printf(
        "\nA post sent once, by an id of its own, against the same post through the write "
        "functions without the id (target: at most 1.1 times):\n");
    for (const char* kind : {"new", "change"}) {
        const std::string base = std::string("engine_post/") + kind + "/";
        const auto once = gWriteTimes.find(base + "once");
        const auto through = gWriteTimes.find(base + "function");
        if (once == gWriteTimes.end() || through == gWriteTimes.end() || through->second <= 0) {
            std::printf("  %-8s not measured\n", kind);
            continue;
        }
        const double ratio = once->second / through->second;
        std::printf("  %-8s %8.1f us / %8.1f us = %.2f: %s\n", kind, once->second, through->second,
                    ratio, ratio <= 1.1 ? "met" : "NOT MET");
    }
}

void RegisterBenchmarks(const std::vector<TRegisterCase>& cases) {
    using TBody = void (*)(benchmark::State&, const TRegisterCase&);
    struct TEntry {
        const char* Name;
        TBody Body;
        benchmark::TimeUnit Unit;
        bool NeedsBags;
        bool Once;
    };
    const TEntry entries[] = {
        {"process_startup", ProcessStartUp, benchmark::kMillisecond, false, false},
        {"window_shown", WindowShown, benchmark::kMillisecond, false, true},
        {"scroll", Scroll, benchmark::kMillisecond, false, true},
        {"post", Post, benchmark::kMicrosecond, true, false},
        {"f5", Refresh, benchmark::kMillisecond, false, false},
        {"last_bag", LastBag, benchmark::kMillisecond, true, false},
        {"frozen_keys", FrozenKeys, benchmark::kMillisecond, true, false},
    };
    for (const TRegisterCase& c : cases) {
        for (const TEntry& e : entries) {
            if (e.NeedsBags && c.Bags == 0) continue;
            // A frozen server's page reads: a server register of more pages than the window reads
            // at its start.
            if (e.Body == FrozenKeys && (!c.Server || c.Bags < 5000)) continue;
            const TBody body = e.Body;
            auto* b =
                benchmark::RegisterBenchmark((std::string(e.Name) + "/" + c.Key()).c_str(),
                                             [body, c](benchmark::State& state) { body(state, c); })
                    ->Unit(e.Unit)
                    ->UseManualTime();
            if (e.Once) b->Iterations(1);
            if (e.Body == FrozenKeys) b->Iterations(5);
        }
    }
}

// ---- The summary ----

struct TFigure {
    const char* Figure;
    const char* Label;
    bool Memory;  // KiB, shown in MiB; otherwise seconds, shown in ms
    bool Microseconds;
};

const TFigure kFigures[] = {
    {"startup", "start-up to the window, ms", false, false},
    {"rss_shown", "resident at the window, MiB", true, false},
    {"peak_shown", "peak at the window, MiB", true, false},
    {"scroll", "scroll through the rows, ms", false, false},
    {"rss_scrolled", "resident after the scroll, MiB", true, false},
    {"peak_scrolled", "peak after the scroll, MiB", true, false},
    {"f5", "F5, ms", false, false},
    {"peak_f5", "peak after F5, MiB", true, false},
    {"post", "post, us", false, true},
    {"post_repaint", "repaint after the post, us", false, true},
    {"jump", "Ctrl+End to the last bag, ms", false, false},
    {"click", "click on the last bag, ms", false, false},
    {"key_p50", "key to repaint, frozen server, p50, ms", false, false},
    {"key_p99", "key to repaint, frozen server, p99, ms", false, false},
    {"key_most", "key to repaint, frozen server, most, ms", false, false},
};

std::optional<double> Shown(const TFigure& f, const TRegisterCase& c) {
    const std::optional<double> value = Median(f.Figure, c);
    if (!value) return std::nullopt;
    if (f.Memory) return *value / 1024;
    return *value * (f.Microseconds ? 1e6 : 1e3);
}

void PrintRow(const char* label, const std::vector<TRegisterCase>& cases,
              const std::function<std::optional<double>(const TRegisterCase&)>& value,
              const char* format) {
    std::printf("  %-34s", label);
    for (const TRegisterCase& c : cases) {
        const std::optional<double> v = value(c);
        char cell[32] = "-";
        if (v) std::snprintf(cell, sizeof cell, format, *v);
        std::printf(" %15s", cell);
    }
    std::printf("\n");
}

void PrintTarget(const char* what, std::optional<double> value, std::optional<double> limit,
                 const char* unit) {
    if (!value || !limit) {
        std::printf("  %-50s not measured\n", what);
        return;
    }
    std::printf("  %-50s %10.1f %s <= %8.1f %s: %s\n", what, *value, unit, *limit, unit,
                *value <= *limit ? "met" : "NOT MET");
}

void PrintSummary(const std::vector<TRegisterCase>& cases) {
    const TRegisterCase empty{true, 0};
    const TRegisterCase file{false, gOptions.FileBags};
    const bool haveEmpty = std::find_if(cases.begin(), cases.end(), [](const TRegisterCase& c) {
                               return c.Server && c.Bags == 0;
                           }) != cases.end();
    std::printf(
        "\nEvery figure at every size (medians of the runs above; memory as the window's process "
        "reports it, VmRSS and VmHWM; the scroll through %d rows):\n  %-34s",
        gOptions.ScrollRows, "");
    for (const TRegisterCase& c : cases) std::printf(" %15s", c.Title().c_str());
    std::printf("\n");
    for (const TFigure& f : kFigures) {
        const auto value = [&f](const TRegisterCase& c) { return Shown(f, c); };
        const auto ratio = [value](const TRegisterCase& to) {
            return [value, to](const TRegisterCase& c) -> std::optional<double> {
                const std::optional<double> a = value(c);
                const std::optional<double> b = value(to);
                if (!a || !b || *b <= 0) return std::nullopt;
                return *a / *b;
            };
        };
        PrintRow(f.Label, cases, value, f.Memory ? "%.1f" : "%.2f");
        if (haveEmpty) PrintRow("  x the empty server register's", cases, ratio(empty), "%.2f");
        if (f.Memory && haveEmpty)
            PrintRow(
                "  - the empty server register's, MiB", cases,
                [value, empty](const TRegisterCase& c) -> std::optional<double> {
                    const std::optional<double> a = value(c);
                    const std::optional<double> b = value(empty);
                    if (!a || !b) return std::nullopt;
                    return *a - *b;
                },
                "%+.1f");
        PrintRow("  x the file's", cases, ratio(file), "%.2f");
    }

    std::printf(
        "\nThe server registers, made on the server (one INSERT ... SELECT over "
        "generate_series, then VACUUM ANALYZE):\n");
    for (const TRegisterCase& c : cases) {
        if (!c.Server) continue;
        const auto found = gServerRegisters.find(c.Bags);
        if (found == gServerRegisters.end()) continue;
        const TServerFill& fill = found->second->Fill;
        if (!fill.Problem.isEmpty())
            std::printf("  %10lld bags: not made: %s\n", c.Bags, qPrintable(fill.Problem));
        else
            std::printf(
                "  %10lld bags: filled in %.1f s, VACUUM ANALYZE %.1f s; count(*) "
                "%.1f ms, the pages' counts %.1f ms\n",
                c.Bags, fill.FillSeconds, fill.VacuumSeconds, fill.CountSeconds * 1e3,
                fill.PageCountsSeconds * 1e3);
    }

    // The targets of a register of ten million bags, at the largest server register of the run.
    long long largest = -1;
    for (const TRegisterCase& c : cases)
        if (c.Server) largest = std::max(largest, c.Bags);
    if (largest <= 0 || !haveEmpty) return;
    const TRegisterCase large{true, largest};
    std::printf("\nThe targets for 10000000 bags, at %lld bags%s:\n", largest,
                largest == 10000000 ? "" : " (not the size they are set for)");
    const auto figure = [](const char* name, const TRegisterCase& c) {
        for (const TFigure& f : kFigures)
            if (std::strcmp(f.Figure, name) == 0) return Shown(f, c);
        return std::optional<double>();
    };
    const auto plus = [](std::optional<double> v, double add) {
        return v ? std::optional<double>(*v + add) : std::nullopt;
    };
    const std::optional<double> emptyStart = figure("startup", empty);
    PrintTarget("start-up <= 1.3 x the empty register's", figure("startup", large),
                emptyStart ? std::optional<double>(*emptyStart * 1.3) : std::nullopt, "ms");
    PrintTarget("peak memory at the window <= the empty's + 40 MiB", figure("peak_shown", large),
                plus(figure("peak_shown", empty), 40), "MiB");
    PrintTarget("peak memory after the scroll <= the empty's + 40 MiB",
                figure("peak_scrolled", large), plus(figure("peak_scrolled", empty), 40), "MiB");
    PrintTarget("F5 <= 50 ms", figure("f5", large), 50.0, "ms");
    const std::optional<double> postMicros = figure("post", large);
    PrintTarget("post <= 5 ms",
                postMicros ? std::optional<double>(*postMicros / 1000) : std::nullopt, 5.0, "ms");
    PrintTarget("Ctrl+End to the last bag shown <= 100 ms", figure("jump", large), 100.0, "ms");
    PrintTarget("key to repaint while a read waits on a frozen server, p99 <= 16 ms",
                figure("key_p99", large), 16.0, "ms");
}

// ---- The command line ----

bool ParseNumbers(const char* text, std::vector<long long>* numbers) {
    numbers->clear();
    for (const QString& word : QString::fromUtf8(text).split(QLatin1Char(','))) {
        bool ok = false;
        const long long n = word.trimmed().toLongLong(&ok);
        if (!ok || n < 0 || n > 100000000) return false;
        numbers->push_back(n);
    }
    return !numbers->empty();
}

// Takes the benchmark's own options out of argv, leaving Google Benchmark's.
bool ParseOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        std::vector<long long> numbers;
        if (std::strncmp(a, "--sizes=", 8) == 0) {
            if (!ParseNumbers(a + 8, &numbers)) return false;
            gOptions.Sizes = numbers;
        } else if (std::strncmp(a, "--file-bags=", 12) == 0) {
            if (!ParseNumbers(a + 12, &numbers) || numbers.size() != 1 || numbers[0] > 10000000)
                return false;
            gOptions.FileBags = numbers[0];
        } else if (std::strncmp(a, "--scroll-rows=", 14) == 0) {
            if (!ParseNumbers(a + 14, &numbers) || numbers.size() != 1 || numbers[0] > 10000000)
                return false;
            gOptions.ScrollRows = int(numbers[0]);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--window-session") == 0)
        return RunWindowSession(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (!ParseOptions(argc, argv)) {
        std::fprintf(stderr,
                     "usage: bench_server [--sizes=N,N,...] [--file-bags=N] [--scroll-rows=N] "
                     "[benchmark options]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::vector<TRegisterCase> cases = {{false, gOptions.FileBags}};
    for (const long long bags : gOptions.Sizes)
        if (std::none_of(cases.begin(), cases.end(),
                         [bags](const TRegisterCase& c) { return c.Server && c.Bags == bags; }))
            cases.push_back({true, bags});
    RegisterBenchmarks(cases);
    RegisterWriteBenchmarks();
    benchmark::Initialize(&argc, argv);
    TWriteTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    EndSession();
    PrintSummary(cases);
    PrintWriteRatios();
    benchmark::Shutdown();
    gServerRegisters.clear();
    gServer.reset();
    if (gFailures > 0) {
        std::fprintf(stderr, "%d benchmark(s) could not measure: see ERROR OCCURRED above\n",
                     gFailures);
        return 1;
    }
    return 0;
}
