// The register on a PostgreSQL server of the test's own: the same cases as on an SQLite file, on
// both engines, then what only a server shows: two desks racing for one bag number, the server
// stopped between posts, unreachable at start-up, a role without write rights, a read-only
// server, another desk's lock, and a register brought over onto the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <climits>
#include <thread>

#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/upkeep/ServerImport.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the desk's form, the PostgreSQL engine and the import against real stores, and checks both
// what the desk is told and what ends up stored. A BothEngines case lays rows down with Make,
// opens them with Load, plays a second desk with Another and reads the result back with Stored
// through a fresh form; the engine kind is settled inside these helpers, so the case bodies have
// no branches. ServerRegister cases start on a database of their own but share the server behind
// Server(), so a case that stops, freezes or changes that server must put it back. Cases about
// connection state use TPostgresEngine without a form.
enum class TEngineKind { Sqlite, Server };

// Googletest appends this to the case name, so a failure reads .../Server rather than .../1. It
// must be unique per value and hold only letters, digits and underscores.
std::string Name(const testing::TestParamInfo<TEngineKind>& info) {
    return info.param == TEngineKind::Sqlite ? "Sqlite" : "Server";
}

// A register on either engine, with another desk that reaches it by its own connection.
class BothEngines : public ::testing::TestWithParam<TEngineKind> {
protected:
    // The server is asked for only by the server half, so the SQLite cases still run where no
    // server could be started. A fatal failure here skips the case body.
    void SetUp() override {
        if (GetParam() == TEngineKind::Server) {
            ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        }
    }
    bool OnServer() const { return GetParam() == TEngineKind::Server; }

    // `duplicates`: a register brought over with a bag number more than once, whose index on
    // the number is a plain one.
    void Make(const std::vector<Values>& rows, bool duplicates = false) {
        // Only the SQLite branch looks at `duplicates`. On the server the rows go in as plain
        // INSERT statements, not as a desk's posts, and the case with a repeated number relies on
        // that being accepted.
        if (!OnServer()) {
            WriteRegister(FDir.filePath("db.mdb"), rows, !duplicates);
            return;
        }
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Connection());
        for (const Values& row : rows) Another(InsertSql(row));
    }
    QString Connection() const { return Server().SocketConnection(FDatabase); }
    // Names and values are matched by position: a row needs one value for each name in
    // RegisterColumns(), in that order.
    static QString InsertSql(const Values& row) {
        QStringList values;
        for (const QVariant& value : row) values << Literal(value);
        QStringList columns;
        for (const QString& column : RegisterColumns()) columns << '"' + column + '"';
        // Both texts go into one arg() call on purpose. Chained calls would search the already
        // inserted text for the next marker, so a column or bag text holding "%2" would be
        // changed.
        return QStringLiteral("INSERT INTO \"Clients\" (%1) VALUES (%2)")
            .arg(columns.join(", "), values.join(", "));
    }
    // Another desk's statement on the register.
    void Another(const QString& sql) {
        if (OnServer()) {
            // A failed statement is recognised by its first output line starting with ERROR. The
            // ASSERT leaves just this helper, so the case is marked failed but its later steps
            // still run.
            const QStringList out = Server().Sql(FDatabase, sql);
            ASSERT_FALSE(!out.isEmpty() && out.first().startsWith("ERROR"))
                << out.join('\n').toStdString();
        } else {
            // Statements are written with the server's key column `id`, while the SQLite file is
            // keyed by rowid. The match is on the exact text with its spaces, so a condition
            // written `id=5` would not be translated. The copy is needed because replace() changes
            // the string in place.
            QString statement = sql;
            Peer(FDir.filePath("db.mdb")).Exec(statement.replace(" id = ", " rowid = "));
        }
    }
    // The server or file has to be chosen before Load() opens it. The first bag is current
    // afterwards, which the cases that edit without a MoveTo rely on.
    std::unique_ptr<TForm2> Load() {
        auto form = std::make_unique<TForm2>();
        if (OnServer())
            form->SetServer(Connection());
        else
            form->ADOConnection1->SetDatabaseFile(FDir.filePath("db.mdb"));
        form->Load();
        return form;
    }
    // The rows as stored, read back through a data module of their own.
    std::vector<QStringList> Stored() { return GridTexts(*Load()->ADOTable1); }

    // Holds the SQLite register; the folder is deleted with the fixture, so no case sees another's
    // file.
    QTemporaryDir FDir;
    // Set by Make on the server only; it stays empty in the SQLite cases.
    QString FDatabase;
};

// Values that are easily damaged on the way: a character outside the basic plane, long digit
// strings kept as text, both ends of the int range, quotes with SQL inside, a tab and a line
// break, and nulls. Cases count on the order: 105 at row 0, 106 at row 1, and at row 2 a bag whose
// number is null.
const std::vector<Values> kBags = {
    Bag("105", 77, "ООО «Ромашка» 😀", "40702810900000012345", "7701234567", 2, "Иванов И. И."),
    Bag("106", INT_MIN, "'); DROP TABLE \"Clients\"; --", QVariant(), QVariant(), QVariant(),
        "Таб\tи\nстрока"),
    Bag(QVariant(), INT_MAX),
};

TEST_P(BothEngines, OpenReadsEveryBagInItsOrder) {
    Make(kBags);
    const auto form = Load();
    // Nulls are expected as empty text, since the grid has no other way to show them.
    EXPECT_EQ(
        GridTexts(*form->ADOTable1),
        (std::vector<QStringList>{
            {"105", "77", "ООО «Ромашка» 😀", "40702810900000012345", "7701234567", "2",
             "Иванов И. И."},
            {"106", "-2147483648", "'); DROP TABLE \"Clients\"; --", "", "", "", "Таб\tи\nстрока"},
            {"", "2147483647", "", "", "", "", ""},
        }));
}

TEST_P(BothEngines, InsertUpdateAndDeleteAreStored) {
    Make(kBags);
    {
        // The block closes this form before Stored opens its own, so the check sees what was
        // stored and not what the form remembers.
        const auto form = Load();
        TADOTable& table = *form->ADOTable1;
        table.MoveTo(1);
        form->ADOTable1WideStringField2->SetAsString("АО «Лютик»");
        table.Post();
        table.Insert();
        form->ADOTable1WideStringField->SetAsString("200");
        form->ADOTable1IntegerField2->SetAsString("-1");
        table.Post();
        // The insert was made at row 1, so the form now holds 105, 200, 106 and the bag without a
        // number. Row 0 is still 105, the one to delete.
        table.MoveTo(0);
        table.Delete();
    }
    // With 105 gone the stored order is 106, the bag without a number, 200: the edited bag is read
    // at index 0 and the new one at index 2.
    const std::vector<QStringList> rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][2], "АО «Лютик»");
    EXPECT_EQ(rows[0][6], "Таб\tи\nстрока");  // the other fields as they were
    // A new bag goes at the current position in the form and at the end of the register.
    EXPECT_EQ(rows[2], QStringList({"200", "-1", "", "", "", "", ""}));
}

TEST_P(BothEngines, ABagAnotherDeskChangedOrDeletedIsNotOverwritten) {
    Make(kBags);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    // The other desk changes a different column from the one edited below, so the post is refused
    // for a change anywhere in the row, not just for a clash on one field. It must come after
    // Load, which remembers the row as it was.
    Another("UPDATE \"Clients\" SET \"ФИО\" = 'другая' WHERE \"Номер сумки\" = '105'");
    form->ADOTable1WideStringField2->SetAsString("моё");
    try {
        table.Post();
        ADD_FAILURE() << "posted over another desk's change";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("Запись изменена другим пользователем"));
    }
    // A refused post must not cost the user the typed text: the row stays in edit until it is
    // cancelled or posted again.
    EXPECT_EQ(table.State(), TDataSetState::Edit);
    EXPECT_EQ(form->ADOTable1WideStringField2->AsString(), "моё");
    table.Cancel();
    table.MoveTo(1);
    Another("DELETE FROM \"Clients\" WHERE \"Номер сумки\" = '106'");
    try {
        table.Delete();
        ADD_FAILURE() << "deleted a row that was gone";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("удалена другим пользователем"));
    }
}

TEST_P(BothEngines, ANewOrChangedBagNumberMustBeFreeWhileOldDuplicatesStay) {
    Make({Bag("105", 1), Bag("105", 2), Bag("107", 3)}, true);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    // Row 1 shares number 105 with row 0. Its number is not touched here, so the post has to pass
    // although the number is not unique.
    table.MoveTo(1);
    form->ADOTable1WideStringField5->SetAsString("дубликат остаётся");
    table.Post();
    table.Insert();
    form->ADOTable1WideStringField->SetAsString("107");
    EXPECT_THROW(table.Post(), EStoreError);
    table.Cancel();
    // The same rule for a change: 105 becoming 107 collides with row 2 and is refused, just as the
    // new bag was.
    table.MoveTo(0);
    form->ADOTable1WideStringField->SetAsString("107");
    EXPECT_THROW(table.Post(), EStoreError);
    table.Cancel();
    EXPECT_EQ(Stored()[1][6], "дубликат остаётся");
}

TEST_P(BothEngines, RefreshShowsTheOtherDesksBagsAndKeepsTheCurrentOne) {
    Make(kBags);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    table.MoveTo(1);
    Another(InsertSql(Bag("300", 3, "новая с другого места")));
    Another("UPDATE \"Clients\" SET \"ФИО\" = 'изменено' WHERE \"Номер сумки\" = '106'");
    Another("DELETE FROM \"Clients\" WHERE \"Номер сумки\" = '105'");
    table.Refresh();
    const std::vector<QStringList> rows = GridTexts(table);
    // From 105, 106 and the bag without a number, 300 is added at the end and 105 removed, which
    // leaves 106, no number, 300.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], "300");
    EXPECT_EQ(table.RecNo(), 0);  // bag 106, now the first
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "106");
    EXPECT_EQ(form->ADOTable1WideStringField5->AsString(), "изменено");

    // An unsaved edit of this desk is stored first.
    form->ADOTable1WideStringField4->SetAsString("7709999999");
    table.Refresh();
    EXPECT_EQ(table.State(), TDataSetState::Browse);
    EXPECT_EQ(form->ADOTable1WideStringField4->AsString(), "7709999999");
    EXPECT_EQ(Stored()[0][4], "7709999999");

    // The current bag gone: the one now at its place is current.
    Another("DELETE FROM \"Clients\" WHERE \"Номер сумки\" = '106'");
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.RecNo(), 0);
    // The empty text is the number of the third bag in kBags, which is null. It moved up to row 0
    // when 106 went, with 300 behind it.
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "");
}

// Runs each TEST_P above once per listed value; an engine added here gets all of them.
INSTANTIATE_TEST_SUITE_P(Engines, BothEngines,
                         testing::Values(TEngineKind::Sqlite, TEngineKind::Server), Name);

// ---------------------------------------------------------------------------------------------
// What only a server shows

class ServerRegister : public ::testing::Test {
protected:
    // The ASSERT comes first so that no database is asked of a server that did not start.
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Server().TcpConnection(FDatabase));
    }
    // An empty `connection` means the case's own database over TCP. The busy timeout is set before
    // the form opens; the lock cases shorten it to 1000 ms so that a refusal comes quickly.
    std::unique_ptr<TForm2> Load(const QString& connection = {}, int busyMilliseconds = 3000) {
        auto form = std::make_unique<TForm2>();
        form->ADOConnection1->SetBusyTimeout(busyMilliseconds);
        form->SetServer(connection.isEmpty() ? Server().TcpConnection(FDatabase) : connection);
        form->Load();
        return form;
    }
    static void New(TForm2& form, const QString& number) {
        form.ADOTable1->Insert();
        form.ADOTable1WideStringField->SetAsString(number);
        form.ADOTable1->Post();
    }
    QString FDatabase;
};

// Several rounds, each with a new number, because a single one may happen not to overlap.
TEST_F(ServerRegister, TwoDesksPostingOneNewNumberAtOnceStoreItOnce) {
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        const QString number = QStringLiteral("R%1").arg(round);
        std::atomic<int> ready{0};
        std::atomic<int> refused{0};
        // Each thread builds its own form and so has its own connection. Everything slow, the open
        // and the typing, is done before the threads meet.
        const auto desk = [&] {
            TForm2 form;
            form.SetServer(Server().TcpConnection(FDatabase));
            form.Load();
            form.ADOTable1->Insert();
            form.ADOTable1WideStringField->SetAsString(number);
            // Each desk counts itself in and spins until both are there, so that the two posts
            // start as close together as threads allow.
            ++ready;
            while (ready < 2) std::this_thread::yield();
            try {
                form.ADOTable1->Post();
            } catch (const EStoreError&) {
                ++refused;
            }
        };
        std::thread first(desk), second(desk);
        first.join();
        second.join();
        // Exactly one refusal: 0 would mean the number was stored twice, 2 that neither desk got
        // it in.
        EXPECT_EQ(refused, 1) << number.toStdString();
    }
    const QStringList counts = Server().Sql(
        FDatabase, "SELECT count(*), count(DISTINCT \"Номер сумки\") FROM \"Clients\"");
    // Both markers take the same argument, giving 25, a tab and 25: as many bags as different
    // numbers.
    EXPECT_EQ(counts, QStringList({QStringLiteral("%1\t%1").arg(kRounds)}));
}

TEST_F(ServerRegister, APostWhileTheServerIsDownIsRefusedAndTheNextOneReconnects) {
    const auto form = Load();
    New(*form, "1");
    Server().Stop();
    form->ADOTable1->Insert();
    form->ADOTable1WideStringField->SetAsString("2");
    try {
        form->ADOTable1->Post();
        ADD_FAILURE() << "posted to a stopped server";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Запись не сохранена."));
        EXPECT_THAT(error.Message().toStdString(), HasSubstr(QStringLiteral("порт %1, база %2")
                                                                 .arg(Server().Port())
                                                                 .arg(FDatabase)
                                                                 .toStdString()));
    }
    // The bag is still being inserted with its number typed, which is why the bare Post after the
    // restart is enough to send it.
    EXPECT_EQ(form->ADOTable1->State(), TDataSetState::Insert);
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "2");
    // The same form is kept, so the post has to reconnect by itself. The restart also serves the
    // cases that run later on this server.
    Server().Start();
    form->ADOTable1->Post();
    EXPECT_EQ(Server().Sql(FDatabase, "SELECT \"Номер сумки\" FROM \"Clients\" ORDER BY id"),
              QStringList({"1", "2"}));
}

// The engine says whether its connection is up as the last statement found it: up after the
// open, down once a statement found it cut, up again after the next statement reconnected.
TEST_F(ServerRegister, TheEngineIsConnectedOnlyWhileItsConnectionIsUp) {
    // Constructing the engine connects to nothing; Open does.
    TPostgresEngine engine(Server().TcpConnection(FDatabase));
    EXPECT_FALSE(engine.Connected());
    EXPECT_FALSE(engine.Opened());
    TEngineTable table{QStringLiteral("Clients"), {}};
    for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
    engine.Open(table);
    EXPECT_TRUE(engine.Connected());
    // The register is empty, so false is the plain answer, and getting it shows that the
    // connection works.
    EXPECT_FALSE(engine.RowExists(1, TWriteKind::Post));
    // Ends all sessions on this database but the one asking. The engine is not told; it finds out
    // at its next statement, which therefore has to fail.
    Server().Sql(FDatabase,
                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                 "datname = current_database() AND pid <> pg_backend_pid()");
    EXPECT_THROW(engine.RowExists(1, TWriteKind::Delete), EStoreError);
    EXPECT_FALSE(engine.Connected());
    // Opened and Connected are separate: losing the connection does not forget the table, so the
    // next statement reconnects without another Open.
    EXPECT_TRUE(engine.Opened());
    EXPECT_FALSE(engine.RowExists(1, TWriteKind::Post));
    EXPECT_TRUE(engine.Connected());
}

// A server that stops answering (its processes frozen, its machine answering TCP still): a read
// and a write each give up within the engine's bound, saying so, with the connection given up;
// once the server answers again, the next statement connects anew.
TEST_F(ServerRegister, AFrozenServerIsGivenUpWithinTheBoundAndTheNextStatementConnectsAgain) {
    TPostgresEngine engine(Server().TcpConnection(FDatabase));
    // In milliseconds; the message checked below gives the same bound as 2 seconds.
    engine.SetAnswerTimeout(2000);
    TEngineTable table{RegisterTableName(), {}};
    for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
    engine.Open(table);
    ASSERT_TRUE(engine.Connected());
    // Thaws the server even if a check leaves the case early; otherwise later cases would wait on
    // frozen processes. On the normal path the server is thawed already, so Thaw has to accept
    // being called again.
    const auto thaw = qScopeGuard([] { Server().Thaw(); });
    Server().Freeze();
    QElapsedTimer clock;
    clock.start();
    try {
        engine.RowExists(1, TWriteKind::Delete);
        ADD_FAILURE() << "a frozen server answered";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Связь с сервером реестра потеряна"));
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("сервер не ответил за 2 с"));
    }
    // The lower limit shows that the engine really waited for its bound, with 100 ms left for
    // timer rounding. The upper one is wide to allow for a loaded machine.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_FALSE(engine.Connected());
    Server().Thaw();
    EXPECT_FALSE(engine.RowExists(1, TWriteKind::Post));
    EXPECT_TRUE(engine.Connected());

    // A page read, the same.
    ASSERT_TRUE(engine.Paged());
    // The view is taken while the server still answers, so that the read of the page is what meets
    // the freeze.
    const TViewLayout layout = engine.OpenView();
    Server().Freeze();
    clock.restart();
    // Drops whatever it is given: the page reads here are checked for failing or succeeding, not
    // for their rows.
    struct TNoRows final : TRowSink {
        void Reserve(size_t) override {}
        void Add(TRowKey, std::string_view) override {}
    } rows;
    EXPECT_THROW(engine.ReadPage(0, rows), EStoreError);
    EXPECT_LT(clock.elapsed(), 8000);
    Server().Thaw();
    // The page read gave the connection up, so a view is taken anew before page 0 is read. The
    // register has no bags, and reading its first page must still succeed.
    engine.OpenView();
    EXPECT_NO_THROW(engine.ReadPage(0, rows));
}

TEST_F(ServerRegister, AnUnreachableServerIsNamedWithoutItsPassword) {
    // Nothing is expected to listen on port 1, so the attempt fails without touching the test's
    // server.
    const QString connection = QStringLiteral(
        "host=127.0.0.1 port=1 dbname=kvirt user=desk "
        "password=sekret-77 connect_timeout=3");
    try {
        Load(connection);
        ADD_FAILURE() << "opened an unreachable server";
    } catch (const EStoreError& error) {
        EXPECT_THAT(
            error.Message().toStdString(),
            HasSubstr("Не удалось подключиться к серверу реестра (сервер 127.0.0.1, порт 1, "
                      "база kvirt)"));
        // Looks for a part of the password, so a message that cut it short would fail as well.
        EXPECT_THAT(error.Message().toStdString(), Not(HasSubstr("sekret")));
    }
}

TEST_F(ServerRegister, ARoleWithoutWriteRightsAndAReadOnlyServerRefuseWithTheirOwnMessage) {
    // The forms below edit the current bag, so there has to be one.
    Server().Sql(FDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('1')");
    Server().Sql(FDatabase, "CREATE ROLE reader LOGIN; GRANT SELECT ON \"Clients\" TO reader");
    // A role belongs to the whole server: it goes with the test, which a later one makes again.
    const auto dropReader = qScopeGuard([&] {
        // The database takes only reads by the end of the test, unless asked for a write.
        Server().Sql(FDatabase, "BEGIN READ WRITE; REVOKE ALL ON \"Clients\" FROM reader; COMMIT");
        // PostgreSQL will not drop a role that still holds rights on a table, hence the REVOKE
        // before it.
        Server().Sql("postgres", "DROP ROLE reader");
    });
    {
        // A role with SELECT alone can open the register; the refusal must come at the post and
        // name the user.
        const auto form = Load(Server().SocketConnection(FDatabase, "reader"));
        form->ADOTable1WideStringField5->SetAsString("x");
        try {
            form->ADOTable1->Post();
            ADD_FAILURE() << "a reader wrote";
        } catch (const EStoreError& error) {
            EXPECT_THAT(error.Message().toStdString(),
                        HasSubstr("У пользователя «reader» нет права"));
        }
    }
    Server().Sql(
        "postgres",
        QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on").arg(FDatabase));
    // A database default applies to sessions begun after it was set, so this form has to be opened
    // after the ALTER.
    const auto form = Load();
    form->ADOTable1WideStringField5->SetAsString("x");
    try {
        form->ADOTable1->Post();
        ADD_FAILURE() << "wrote to a read-only server";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("принимает только чтение"));
    }
}

TEST_F(ServerRegister, AnotherDesksLockIsWaitedForThenTheWriteIsRefused) {
    Server().Sql(FDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('1')");
    // Opened before the lock is taken, so that the post is the step that waits.
    const auto form = Load({}, 1000);
    QProcess holder;
    // EXCLUSIVE mode lets other sessions read but not write. The 8 s sleep keeps the lock well
    // past the desk's 1 s timeout.
    holder.start("psql",
                 {"-X", "-q", "-h", "127.0.0.1", "-p", QString::number(Server().Port()), "-U",
                  "kvirt", "-d", FDatabase, "-c",
                  "BEGIN; LOCK TABLE \"Clients\" IN EXCLUSIVE MODE; SELECT pg_sleep(8); COMMIT;"});
    ASSERT_TRUE(holder.waitForStarted());
    // Started is not yet locked: psql still has to connect and run its statements. Waits up to 100
    // times 50 ms, about 5 s, for the lock to show, since a post sent earlier would simply
    // succeed.
    for (int i = 0; i < 100; ++i) {
        const QStringList locks = Server().Sql(
            FDatabase,
            "SELECT count(*) FROM pg_locks WHERE mode = 'ExclusiveLock' AND relation = "
            "'\"Clients\"'::regclass");
        if (locks == QStringList({"1"})) break;
        QThread::msleep(50);
    }
    form->ADOTable1WideStringField5->SetAsString("x");
    try {
        form->ADOTable1->Post();
        ADD_FAILURE() << "wrote through another desk's lock";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("занят другим рабочим местом дольше 1 с"));
    }
    EXPECT_EQ(form->ADOTable1WideStringField5->AsString(), "x");
    // Nothing more is needed from the holder, so it is not left to sleep out its 8 s.
    holder.kill();
    holder.waitForFinished();
}

// Another desk's write of a bag number, its transaction still open, holds the number's lock: a
// post of the same number waits the program's own lock timeout, not the register functions' own
// longer bound, and is refused as busy.
TEST_F(ServerRegister, AnotherDesksNumberInAnOpenWriteIsWaitedForThenThePostIsRefused) {
    const auto form = Load({}, 1000);
    QProcess holder;
    // With no -c, psql reads its statements from standard input, so its transaction stays open for
    // as long as the test keeps that channel open.
    holder.start("psql",
                 {"-X", "-q", "-v", "ON_ERROR_STOP=1", Server().SocketConnection(FDatabase)});
    ASSERT_TRUE(holder.waitForStarted());
    // No COMMIT is sent: the number is taken but not stored.
    holder.write(
        "BEGIN;\nSELECT public.\"ClientsAdd\"('77', NULL, NULL, NULL, NULL, NULL, NULL);\n");
    ASSERT_TRUE(holder.waitForBytesWritten());
    for (int i = 0; i < 200; ++i) {
        // The number's lock is an advisory one. pg_locks covers the whole server, so the count of
        // 1 expects no other advisory lock there at the time.
        if (Server().Sql(FDatabase, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'") ==
            QStringList({"1"}))
            break;
        QThread::msleep(25);
    }
    form->ADOTable1->Insert();
    form->ADOTable1WideStringField->SetAsString("77");
    QElapsedTimer clock;
    clock.start();
    try {
        form->ADOTable1->Post();
        ADD_FAILURE() << "stored a number another desk's open write holds";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("занят другим рабочим местом дольше 1 с"));
    }
    // A loose limit: it tells a wait of about 1 s from a much longer one without failing on a slow
    // machine.
    EXPECT_LT(clock.elapsed(), 20000);
    // End of input makes psql quit, and the server rolls its open transaction back. With the
    // desk's post refused too, no bag 77 is left from either side, so the count is 0.
    holder.closeWriteChannel();
    holder.waitForFinished();
    EXPECT_EQ(Server().Sql(FDatabase, "SELECT count(*) FROM \"Clients\""), QStringList({"0"}));
}

TEST_F(ServerRegister, AJetRegisterIsBroughtOverOntoAServerAllOrNothing) {
    // The import makes the register itself, so it gets a new database instead of FDatabase, where
    // SetUp has already made one.
    const QString database = Server().NewDatabase();
    const QString connection = Server().TcpConnection(database);
    const QString jet = QStringLiteral(KVIRT_STORE_TEST_DATA "/jet4/jet4-register.mdb");
    const TImportReport report = ImportRegisterToServer(jet, connection);
    EXPECT_EQ(report.Bags, 7);
    // One entry for number 105, which two of the seven bags carry. Both are still brought over,
    // and the two bags without a number are not reported as duplicates of each other.
    ASSERT_EQ(report.Duplicates.size(), 1u);
    EXPECT_EQ(report.Duplicates[0].Number, "105");
    // coalesce keeps a null number apart from an empty one in the text output. The package number
    // has no such mark, so nothing after the tab for 107 is a missing value, unlike the 0 of the
    // next bag.
    const QStringList rows =
        Server().Sql(database,
                     "SELECT coalesce(\"Номер сумки\", '<null>'), \"Номер пакета\" "
                     "FROM \"Clients\" ORDER BY id");
    EXPECT_EQ(rows, QStringList({"105\t77", "106\t78", "107\t", "<null>\t0", "<null>\t-5",
                                 "105\t79", "A-12/7\t2147483647"}));
    // A second move onto the same server is refused, and leaves the register as it is.
    EXPECT_THROW(ImportRegisterToServer(jet, connection), EStoreError);
    // Still 7 and not 14: the refused move added nothing.
    EXPECT_EQ(Server().Sql(database, "SELECT count(*) FROM \"Clients\""), QStringList({"7"}));
    // A source without a column creates nothing.
    const QString other = Server().NewDatabase();
    EXPECT_THROW(ImportRegisterToServer(
                     QStringLiteral(KVIRT_STORE_TEST_DATA "/jet4/jet4-missing-column.mdb"),
                     Server().TcpConnection(other)),
                 EStoreError);
    // Asks the catalogue for the table, because an empty register left behind would also break the
    // all-or-nothing rule.
    EXPECT_EQ(Server().Sql(other, "SELECT count(*) FROM pg_tables WHERE tablename = 'Clients'"),
              QStringList({"0"}));
}

}  // namespace
