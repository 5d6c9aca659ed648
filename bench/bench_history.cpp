// A post with the history of every change against today's post, on both engines, in one run.
//
// The post with history is the program's: its engine's BeginWrite, Insert and Commit, which on a
// file write the history row through the connection's triggers and on a server through the
// trigger of "Clients". Today's post is a peer in the same run: the same statements without the
// history, spoken to the database directly (sqlite3 on a register file without the triggers,
// libpq on a server register without the trigger), as the engines spoke them before. Each post
// stores one new bag in a register that already holds kBags. After the table: each engine's ratio
// (the aim: 1.2 at most).
//
//   bench_history [Google Benchmark's options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/EngineRows.h"
#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/PostgresConnection.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/sqlite/RegisterFile.h"
#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteEngine.h"
#include "store/upkeep/RegisterHistory.h"
#include "tests/support/PostgresServer.h"

namespace {

constexpr int kBags = 10000;

// The INSERT of the seven columns with $1..$7 or ?.
QByteArray InsertSql(bool server) {
    QStringList columns;
    QStringList marks;
    for (int i = 0; i < RegisterColumns().size(); ++i) {
        columns << QuotedIdentifier(RegisterColumns()[i]);
        marks << (server ? QStringLiteral("$%1").arg(i + 1) : QStringLiteral("?"));
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)%4")
        .arg(server ? QuotedServerTable(QStringLiteral("Clients")) : QStringLiteral("\"Clients\""),
             columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
             server ? QStringLiteral(" RETURNING id") : QString())
        .toUtf8();
}

// The numbers of the bags posted count up from 1; those of the bags filled in, down from -1.
long long gNext = 0;
long long gFilled = 0;

// ---- The file

struct TFileRegisters {
    QTemporaryDir Dir{QDir::current().filePath(QStringLiteral("bench-history-XXXXXX"))};
    QString With, Without;
    QString Problem;
    TFileRegisters() {
        try {
            for (const char* name : {"with", "without"}) {
                const QString folder = Dir.filePath(QString::fromLatin1(name));
                QDir().mkpath(folder);
                CreateRegister(folder);
                sqlite3* handle = nullptr;
                const QByteArray path = QDir(folder).filePath("db.mdb").toUtf8();
                sqlite3_open(path.constData(), &handle);
                sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
                sqlite3_stmt* insert = nullptr;
                sqlite3_prepare_v2(handle, InsertSql(false).constData(), -1, &insert, nullptr);
                for (int i = 0; i < kBags; ++i) {
                    const std::vector<QVariant> bag = Bag(--gFilled);
                    for (int c = 0; c < 7; ++c) {
                        const QByteArray text = bag[size_t(c)].toString().toUtf8();
                        sqlite3_bind_text(insert, c + 1, text.constData(), int(text.size()),
                                          SQLITE_TRANSIENT);
                    }
                    sqlite3_step(insert);
                    sqlite3_reset(insert);
                }
                sqlite3_finalize(insert);
                sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(handle);
                (QByteArray(name) == "with" ? With : Without) = QDir(folder).filePath("db.mdb");
            }
        } catch (const EStoreError& error) {
            Problem = error.Message();
        }
    }
};

TFileRegisters& FileRegisters() {
    static TFileRegisters registers;
    return registers;
}

void BM_FilePostWithHistory(benchmark::State& state) {
    TFileRegisters& files = FileRegisters();
    if (!files.Problem.isEmpty()) return state.SkipWithError(files.Problem.toStdString().c_str());
    TADOConnection connection;
    connection.SetDatabaseFile(files.With);
    TSqliteEngine engine(connection);
    engine.Open(RegisterTable());
    for (auto _ : state) {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        engine.Insert(Bag(++gNext));
        write->Commit();
    }
}

void BM_FilePostToday(benchmark::State& state) {
    TFileRegisters& files = FileRegisters();
    if (!files.Problem.isEmpty()) return state.SkipWithError(files.Problem.toStdString().c_str());
    sqlite3* handle = nullptr;
    const QByteArray uri = TSqliteDatabase::FileUri(files.Without, false).toUtf8();
    sqlite3_open_v2(uri.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    sqlite3_busy_timeout(handle, 3000);
    const QByteArray sql = InsertSql(false);
    for (auto _ : state) {
        sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle, sql.constData(), -1, &insert, nullptr);
        const std::vector<QVariant> bag = Bag(++gNext);
        for (int c = 0; c < 7; ++c) {
            if (bag[size_t(c)].typeId() == QMetaType::Int) {
                sqlite3_bind_int64(insert, c + 1, bag[size_t(c)].toInt());
            } else {
                const QByteArray text = bag[size_t(c)].toString().toUtf8();
                sqlite3_bind_text(insert, c + 1, text.constData(), int(text.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("the insert failed");
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(handle);
}

// ---- The server

struct TServerRegisters {
    TPostgresServer Server;
    QString With, Without;
    QString Problem;
    TServerRegisters() {
        if (!Server.Ok()) {
            Problem = Server.Problem();
            return;
        }
        try {
            for (QString* connection : {&With, &Without}) {
                *connection = Server.TcpConnection(Server.NewDatabase());
                CreateServerRegister(*connection);
            }
        } catch (const EStoreError& error) {
            Problem = error.Message();
            return;
        }
        for (const QString& connection : {With, Without}) {
            const QString database = QString(connection)
                                         .section(QStringLiteral("dbname="), 1)
                                         .section(QLatin1Char(' '), 0, 0);
            Server.Sql(database, QStringLiteral("INSERT INTO \"Clients\" (\"Номер сумки\", "
                                                "\"ФИО\") SELECT 'S' || g, 'Ф ' || g FROM "
                                                "generate_series(1, %1) g; VACUUM ANALYZE")
                                     .arg(kBags));
        }
        // Today's register: the same, without the history's trigger.
        const QString without =
            QString(Without).section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0);
        Server.Sql(without, "DROP TRIGGER \"ClientsHistoryWrite\" ON \"Clients\"");
    }
};

TServerRegisters& ServerRegisters() {
    static TServerRegisters registers;
    return registers;
}

void BM_ServerPostWithHistory(benchmark::State& state) {
    TServerRegisters& servers = ServerRegisters();
    if (!servers.Problem.isEmpty())
        return state.SkipWithError(servers.Problem.toStdString().c_str());
    TPostgresEngine engine(servers.With);
    engine.Open(RegisterTable());
    for (auto _ : state) {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        engine.Insert(Bag(++gNext));
        write->Commit();
    }
}

// The statements of a post through libpq: BEGIN, the INSERT, COMMIT.
void LibpqPosts(benchmark::State& state, const QString& connectionString) {
    QString reason;
    pg_conn* connection = ConnectWith(PlanConnection(connectionString, QString()), &reason);
    if (connection == nullptr) return state.SkipWithError(reason.toStdString().c_str());
    const QByteArray sql = InsertSql(true);
    for (auto _ : state) {
        PQclear(PQexec(connection, "BEGIN"));
        const std::vector<QVariant> bag = Bag(++gNext);
        std::vector<QByteArray> values;
        const char* pointers[7];
        for (int c = 0; c < 7; ++c) values.push_back(bag[size_t(c)].toString().toUtf8());
        for (int c = 0; c < 7; ++c) pointers[c] = values[size_t(c)].constData();
        PGresult* result =
            PQexecParams(connection, sql.constData(), 7, nullptr, pointers, nullptr, nullptr, 0);
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            state.SkipWithError(PQresultErrorMessage(result));
        PQclear(result);
        PQclear(PQexec(connection, "COMMIT"));
    }
    PQfinish(connection);
}

// The program's engine posting to a register without the history: today's post, the engine's
// code unchanged, the trigger all that the history adds on a server.
void BM_ServerPostToday(benchmark::State& state) {
    TServerRegisters& servers = ServerRegisters();
    if (!servers.Problem.isEmpty())
        return state.SkipWithError(servers.Problem.toStdString().c_str());
    TPostgresEngine engine(servers.Without);
    engine.Open(RegisterTable());
    for (auto _ : state) {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        engine.Insert(Bag(++gNext));
        write->Commit();
    }
}

// The same post through libpq alone, without and with the history.
void BM_ServerLibpqPostToday(benchmark::State& state) {
    TServerRegisters& servers = ServerRegisters();
    if (!servers.Problem.isEmpty())
        return state.SkipWithError(servers.Problem.toStdString().c_str());
    LibpqPosts(state, servers.Without);
}

void BM_ServerLibpqPostWithHistory(benchmark::State& state) {
    TServerRegisters& servers = ServerRegisters();
    if (!servers.Problem.isEmpty())
        return state.SkipWithError(servers.Problem.toStdString().c_str());
    LibpqPosts(state, servers.With);
}

BENCHMARK(BM_FilePostToday)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FilePostWithHistory)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerPostToday)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerLibpqPostToday)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerLibpqPostWithHistory)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerPostWithHistory)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- The history printed: memory against its size

// A register file in `folder` whose history holds `rows` rows (one post of the program's, then
// its row copied).
bool HistoryOfRows(const QString& folder, int rows) {
    try {
        CreateRegister(folder);
        TADOConnection connection;
        connection.SetDatabaseFile(QDir(folder).filePath(QStringLiteral("db.mdb")));
        TSqliteEngine engine(connection);
        engine.Open(RegisterTable());
        const auto write = engine.BeginWrite(TWriteKind::Post);
        engine.Insert(Bag(1));
        write->Commit();
    } catch (const EStoreError&) {
        return false;
    }
    sqlite3* handle = nullptr;
    const QByteArray uri =
        TSqliteDatabase::FileUri(QDir(folder).filePath(QStringLiteral("db.mdb")), false).toUtf8();
    if (sqlite3_open_v2(uri.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK)
        return false;
    const QByteArray copy = QStringLiteral(
                                "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                                "WHERE n < %1) INSERT INTO \"ClientsHistory\" (\"when\", desk, "
                                "who, what, \"key\", before, after) SELECT h.\"when\", h.desk, "
                                "h.who, h.what, h.\"key\" + c.n, h.before, h.after FROM "
                                "\"ClientsHistory\" h, c")
                                .arg(rows - 1)
                                .toUtf8();
    const bool made =
        sqlite3_exec(handle, copy.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(handle);
    return made;
}

// The peak resident memory, in KiB, of kvirt-register history FOLDER --csv (its output thrown
// away); -1 when it did not run to its end.
long ToolPeakKiB(const QString& folder) {
    const QByteArray tool(KVIRT_REGISTER_TOOL);
    const QByteArray path = QFile::encodeName(folder);
    char* const argv[] = {const_cast<char*>(tool.constData()), const_cast<char*>("history"),
                          const_cast<char*>(path.constData()), const_cast<char*>("--csv"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, tool.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The time of each run kept by its name, the medians of repeated runs too.
class THistoryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // The median of the runs of `name` when it was repeated, else its one run; 0 when none.
    double Time(const std::string& name) const {
        for (const char* suffix : {"/real_time_median", "/real_time"}) {
            const auto found = Times.find(name + suffix);
            if (found != Times.end()) return found->second;
        }
        return 0;
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    THistoryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* name, const char* a, const char* b) {
        const double x = reporter.Time(a);
        const double y = reporter.Time(b);
        if (x <= 0 || y <= 0) return;
        std::printf("%-52s %6.3f\n", name, x / y);
    };
    std::printf("\nratios (aim: a post with history at most 1.2 times today's post)\n");
    ratio("file: post with history / today's post", "BM_FilePostWithHistory", "BM_FilePostToday");
    ratio("server: post with history / today's post", "BM_ServerPostWithHistory",
          "BM_ServerPostToday");
    ratio("server, through libpq alone: with / without history", "BM_ServerLibpqPostWithHistory",
          "BM_ServerLibpqPostToday");
    // The history printed row by row: its memory does not grow with the history.
    QTemporaryDir small, large;
    if (HistoryOfRows(small.path(), 20000) && HistoryOfRows(large.path(), 200000)) {
        const long a = ToolPeakKiB(small.path());
        const long b = ToolPeakKiB(large.path());
        if (a > 0 && b > 0)
            std::printf(
                "kvirt-register history --csv, peak memory: 20 000 rows %.1f MiB, 200 000 "
                "rows %.1f MiB (ratio %.2f for ten times the rows)\n",
                a / 1024.0, b / 1024.0, double(b) / double(a));
    }
    benchmark::Shutdown();
    return 0;
}
