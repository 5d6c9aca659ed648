// The register's table on a server of the test's own as the program's tool makes it, read page
// by page: the counts of the pages kept by the triggers through every kind of change (one row,
// many rows in one statement, COPY of an import, TRUNCATE), a change still uncommitted counted
// only at its commit, a key that never changes; and a register made before, upgraded: its
// bags kept as they were and counted, every one visible to every view, a second upgrade doing
// nothing, a refusal changing nothing, the tool's command saying what it did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QDir>
#include <QStringList>
#include <QThread>
#include <memory>
#include <thread>

#include "store/StoreError.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/ServerSchema.h"
#include "store/server/PostgresConnection.h"
#include "store/server/ServerCreate.h"
#include "store/server/ServerUpgrade.h"
#include "store/server/ServerVersion.h"
#include "store/upkeep/ServerImport.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

// A connection of the test's own, for a transaction held open across other statements.
class TOpenConnection {
public:
    explicit TOpenConnection(const QString& connection)
        : FConnection(PQconnectdb(connection.toUtf8().constData())) {}
    ~TOpenConnection() { PQfinish(FConnection); }
    TOpenConnection(const TOpenConnection&) = delete;
    TOpenConnection& operator=(const TOpenConnection&) = delete;

    bool Ok() const { return PQstatus(FConnection) == CONNECTION_OK; }
    pg_conn* Get() const { return FConnection; }
    // Runs `sql`; the first value of its first row, or "ERROR: …" when it failed.
    QString Exec(const QString& sql) const {
        const std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexec(FConnection, sql.toUtf8().constData()), &PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return QStringLiteral("ERROR: ") +
                   QString::fromUtf8(PQresultErrorMessage(result.get()));
        if (PQntuples(result.get()) == 0) return QString();
        return QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
    }

private:
    pg_conn* FConnection;
};

// The pages' counts as the table "ClientsPages" holds them ("page\tbags", pages with bags only
// unless `all`), and as the rows there make them.
constexpr char kCountedPages[] =
    "SELECT page, bags FROM \"ClientsPages\" WHERE bags > 0 ORDER BY 1";
constexpr char kEveryPage[] = "SELECT page, bags FROM \"ClientsPages\" ORDER BY 1";
QString TruePages(int width) {
    return QStringLiteral("SELECT id / %1, count(*) FROM \"Clients\" GROUP BY 1 ORDER BY 1")
        .arg(width);
}

// `bags` bags "N1".."Nbags" stored in one statement.
QString InsertMany(int bags, const QString& prefix = QStringLiteral("N")) {
    return QStringLiteral(
               "INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\") SELECT '%1' || g, g "
               "FROM generate_series(1, %2) g")
        .arg(prefix)
        .arg(bags);
}

class ServerPages : public ::testing::Test {
protected:
    static constexpr int kWidth = 3;
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Connection(), kWidth);
    }
    QString Connection() const { return Server().SocketConnection(FDatabase); }
    QStringList Sql(const QString& sql) const { return Server().Sql(FDatabase, sql); }
    // Runs `sql`, which must be done.
    void Done(const QString& sql) const {
        const QStringList out = Sql(sql);
        ASSERT_FALSE(!out.isEmpty() && out.first().startsWith("ERROR"))
            << sql.toStdString() << '\n'
            << out.join('\n').toStdString();
    }
    QString FDatabase;
};

TEST_F(ServerPages, TheCountsFollowEveryInsertAndDeleteOfOneOrManyRows) {
    const struct {
        const char* Change;
        QStringList Pages;  // every row of "ClientsPages", empty pages too
    } steps[] = {
        {"INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('1')", {"0\t1"}},
        // Keys 2..8 in one statement: page 0 gets key 2, page 1 keys 3..5, page 2 keys 6..8.
        {"INSERT INTO \"Clients\" (\"Номер сумки\") SELECT 'm' || g FROM generate_series(1, 7) g",
         {"0\t2", "1\t3", "2\t3"}},
        {"DELETE FROM \"Clients\" WHERE id = 4", {"0\t2", "1\t2", "2\t3"}},
        // Four rows of three pages in one statement.
        {"DELETE FROM \"Clients\" WHERE id IN (2, 5, 6, 7)", {"0\t1", "1\t1", "2\t1"}},
        // A page emptied keeps its row, with no bag.
        {"DELETE FROM \"Clients\" WHERE id = 3", {"0\t1", "1\t0", "2\t1"}},
        {"INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('9'), ('10')",
         {"0\t1", "1\t0", "2\t1", "3\t2"}},
        // A statement that deletes nothing changes nothing.
        {"DELETE FROM \"Clients\" WHERE id > 1000", {"0\t1", "1\t0", "2\t1", "3\t2"}},
        {"UPDATE \"Clients\" SET \"ФИО\" = 'другое'", {"0\t1", "1\t0", "2\t1", "3\t2"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Change);
        Done(step.Change);
        EXPECT_EQ(Sql(kEveryPage), step.Pages);
        EXPECT_EQ(Sql(kCountedPages), Sql(TruePages(kWidth)));
    }
}

TEST_F(ServerPages, TheProgramsPostsAndDeletesAreCounted) {
    Done(InsertMany(4));  // keys 1..4
    {
        TForm2 form;
        form.SetServer(Connection());
        form.Load();
        TADOTable& table = *form.ADOTable1;
        table.Insert();
        form.ADOTable1WideStringField->SetAsString("500");  // key 5
        table.Post();
        table.Refresh();  // in key order
        table.MoveTo(0);
        table.Delete();  // key 1
    }
    EXPECT_EQ(Sql(kCountedPages), QStringList({"0\t1", "1\t3"}));
}

TEST_F(ServerPages, TruncateEmptiesThePagesAndTheNextBagsAreCountedAgain) {
    Done(InsertMany(5));
    Done("TRUNCATE \"Clients\"");
    EXPECT_EQ(Sql(kEveryPage), QStringList());
    Done(InsertMany(2));  // the keys go on: 6 and 7
    EXPECT_EQ(Sql(kEveryPage), QStringList({"2\t2"}));
    Done("TRUNCATE \"Clients\" RESTART IDENTITY");
    Done(InsertMany(1));
    EXPECT_EQ(Sql(kEveryPage), QStringList({"0\t1"}));
}

// Another desk's insert, not committed yet, is in no count and in no view taken meanwhile; at
// its commit it is counted, and a view taken before still leaves it out.
TEST_F(ServerPages, AnUncommittedInsertIsCountedOnlyAtItsCommit) {
    Done(InsertMany(2));  // keys 1, 2
    const TOpenConnection desk(Connection());
    ASSERT_TRUE(desk.Ok()) << PQerrorMessage(desk.Get());
    ASSERT_EQ(desk.Exec("BEGIN"), QString());
    ASSERT_EQ(desk.Exec(InsertMany(3, "open")), QString());  // keys 3..5: page 1
    EXPECT_EQ(desk.Exec("SELECT bags FROM \"ClientsPages\" WHERE page = 1"), "3");  // its own
    EXPECT_EQ(Sql(kCountedPages), QStringList({"0\t2"}));
    const QStringList before = Sql("SELECT pg_current_snapshot()");
    ASSERT_EQ(before.size(), 1);
    ASSERT_EQ(desk.Exec("COMMIT"), QString());
    EXPECT_EQ(Sql(kCountedPages), QStringList({"0\t2", "1\t3"}));
    // The view taken before the commit holds the first two bags only; a view taken now, all.
    EXPECT_EQ(Sql(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM \"Clients\" "
                                 "WHERE pg_visible_in_snapshot(added, '%1')")
                      .arg(before[0])),
              QStringList({"1,2"}));
    EXPECT_EQ(Sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM \"Clients\" "
                  "WHERE pg_visible_in_snapshot(added, pg_current_snapshot())"),
              QStringList({"1,2,3,4,5"}));
    // Rolled back, a desk's insert leaves no count behind.
    ASSERT_EQ(desk.Exec("BEGIN"), QString());
    ASSERT_EQ(desk.Exec(InsertMany(4, "gone")), QString());
    ASSERT_EQ(desk.Exec("ROLLBACK"), QString());
    EXPECT_EQ(Sql(kCountedPages), QStringList({"0\t2", "1\t3"}));
}

TEST_F(ServerPages, ABagKeepsItsKeyAndItsTransaction) {
    Done(InsertMany(2));
    const QStringList kept = Sql("SELECT id, added FROM \"Clients\" ORDER BY id");
    const char* refused[] = {
        "UPDATE \"Clients\" SET id = DEFAULT WHERE id = 1",
        "UPDATE \"Clients\" SET id = 7 WHERE id = 1",
        "UPDATE \"Clients\" SET added = '5' WHERE id = 2",
        "UPDATE \"Clients\" SET added = pg_current_xact_id(), \"ФИО\" = 'x'",
    };
    for (const char* sql : refused) {
        const QStringList out = Sql(sql);
        ASSERT_FALSE(out.isEmpty()) << sql;
        EXPECT_THAT(out.first().toStdString(), HasSubstr("ERROR")) << sql;
    }
    EXPECT_THAT(Sql(refused[0]).first().toStdString(), HasSubstr("не меняются"));
    Done("UPDATE \"Clients\" SET \"ФИО\" = 'можно', added = added");
    EXPECT_EQ(Sql("SELECT id, added FROM \"Clients\" ORDER BY id"), kept);
    EXPECT_EQ(Sql(kCountedPages), QStringList({"0\t2"}));
}

// An import's COPY is counted as one statement; the width of a register made without one is the
// program's own.
TEST_F(ServerPages, AnImportedRegisterIsCountedByItsCopy) {
    const QString database = Server().NewDatabase();
    const TImportReport report =
        ImportRegisterToServer(QStringLiteral(KVIRT_STORE_TEST_DATA "/jet4/jet4-properties.mdb"),
                               Server().SocketConnection(database), {}, kWidth);
    ASSERT_EQ(report.Bags, 40);
    // Keys 1..40: page 0 keys 1 and 2, pages 1..12 three keys each, page 13 keys 39 and 40.
    QStringList expected{"0\t2"};
    for (int page = 1; page <= 12; ++page) expected << QStringLiteral("%1\t3").arg(page);
    expected << "13\t2";
    EXPECT_EQ(Server().Sql(database, kEveryPage), expected);
    EXPECT_EQ(Server().Sql(database,
                           "SELECT count(DISTINCT added), bool_and(pg_visible_in_snapshot("
                           "added, pg_current_snapshot())) FROM \"Clients\""),
              QStringList({"1\tt"}));

    const QString other = Server().NewDatabase();
    ImportRegisterToServer(QStringLiteral(KVIRT_STORE_TEST_DATA "/jet4/jet4-register.mdb"),
                           Server().SocketConnection(other));
    EXPECT_EQ(Server().Sql(other, "SELECT width FROM \"ClientsPaging\""),
              QStringList({QString::number(kServerPageWidth)}));
    EXPECT_EQ(Server().Sql(other, kEveryPage), QStringList({"0\t7"}));
}

TEST_F(ServerPages, TheEngineIsToldWhetherTheRegisterIsReadPageByPage) {
    const TOpenConnection paged(Connection());
    ASSERT_TRUE(paged.Ok());
    EXPECT_TRUE(ServerRegisterPaged(paged.Get()));
    // Any part missing, the register is read whole.
    Done("DROP TRIGGER \"ClientsKeyKept\" ON \"Clients\"");
    EXPECT_FALSE(ServerRegisterPaged(paged.Get()));
    Done(
        "CREATE TRIGGER \"ClientsKeyKept\" BEFORE UPDATE ON \"Clients\" FOR EACH ROW WHEN "
        "(NEW.id IS DISTINCT FROM OLD.id) EXECUTE FUNCTION \"ClientsKeyKept\"()");
    EXPECT_TRUE(ServerRegisterPaged(paged.Get()));
    Done("ALTER TABLE \"ClientsPages\" RENAME TO \"ClientsPagesOld\"");
    EXPECT_FALSE(ServerRegisterPaged(paged.Get()));
    Done("ALTER TABLE \"ClientsPagesOld\" RENAME TO \"ClientsPages\"");
    // The register of the schema public is the one judged, whatever the search path finds
    // first.
    Done("CREATE SCHEMA elsewhere; CREATE TABLE elsewhere.\"Clients\" (id bigint)");
    ASSERT_EQ(paged.Exec("SET search_path = elsewhere, public"), QString());
    EXPECT_TRUE(ServerRegisterPaged(paged.Get()));

    const QString old = Server().NewDatabase();
    const TOpenConnection unpaged(Server().SocketConnection(old));
    ASSERT_TRUE(unpaged.Ok());
    EXPECT_FALSE(ServerRegisterPaged(unpaged.Get()));  // no table at all
    // A query that fails says so: here, in a transaction a failed statement ended.
    ASSERT_TRUE(unpaged.Exec("BEGIN; SELECT 1/0").startsWith("ERROR"));
    try {
        ServerRegisterPaged(unpaged.Get());
        ADD_FAILURE() << "answered in an aborted transaction";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr(QStringLiteral("Не удалось прочитать реестр на сервере (сервер %1, "
                                             "порт %2, база %3)")
                                  .arg(QString::fromUtf8(PQhost(unpaged.Get())))
                                  .arg(Server().Port())
                                  .arg(old)
                                  .toStdString()));
    }
}

// ---------------------------------------------------------------------------------------------
// A register made before page-by-page reading, upgraded

class ServerUpgrade : public ::testing::Test {
protected:
    static constexpr int kBags = 5000;
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
    }
    QString Connection() const { return Server().SocketConnection(FDatabase); }
    QStringList Sql(const QString& sql) const { return Server().Sql(FDatabase, sql); }
    // The table as the program made it before: the key, the seven columns, the index; `kBags`
    // bags, every seventh deleted again.
    void MakeOld() {
        const QString table = QuotedServerTable(QStringLiteral("Clients"));
        const QStringList made = Sql(
            QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                           "%2); %3; INSERT INTO %1 (\"Номер сумки\", \"Номер пакета\", "
                           "\"Получатель\", \"Символ\", \"ФИО\") SELECT 'B' || g, g, "
                           "'ООО «Клиент ' || g || '»', g % 40, CASE WHEN g % 3 = 0 THEN NULL "
                           "ELSE 'Фамилия ' || g END FROM generate_series(1, %4) g; DELETE FROM "
                           "%1 WHERE id % 7 = 0")
                .arg(table, RegisterColumnDefinitions(QStringLiteral("varchar")),
                     BagNumberIndexStatement(table, false))
                .arg(kBags));
        ASSERT_TRUE(made.isEmpty()) << made.join('\n').toStdString();
    }
    // Every bag's key and seven columns, as one digest.
    QStringList Digest() const {
        return Sql(
            "SELECT count(*), md5(string_agg(concat_ws('|', id, \"Номер сумки\", \"Номер пакета\", "
            "\"Получатель\", \"Счет\", \"Инн\", \"Символ\", coalesce(\"ФИО\", '<null>')), ';' "
            "ORDER BY id)) FROM \"Clients\"");
    }
    QString FDatabase;
};

TEST_F(ServerUpgrade, AnOldRegisterKeepsEveryBagAndIsCountedVisibleToEveryView) {
    MakeOld();
    const QStringList digest = Digest();
    const QStringList file =
        Sql("SELECT relfilenode FROM pg_class WHERE oid = '\"Clients\"'::regclass");
    constexpr int kWidth = 100;
    const TServerUpgrade upgrade = UpgradeServerRegister(Connection(), kWidth);
    EXPECT_TRUE(upgrade.Upgraded);
    EXPECT_EQ(upgrade.Bags, kBags - kBags / 7);
    EXPECT_EQ(upgrade.Pages, 51);  // keys 1..5000: pages 0..50
    EXPECT_EQ(upgrade.PageWidth, kWidth);

    EXPECT_EQ(Digest(), digest);
    // The column added without writing the table anew.
    EXPECT_EQ(Sql("SELECT relfilenode FROM pg_class WHERE oid = '\"Clients\"'::regclass"), file);
    EXPECT_EQ(Sql(kEveryPage), Sql(TruePages(kWidth)));
    // Page 0: keys 1..99 less the 14 sevens; page 50: key 5000 alone.
    EXPECT_EQ(Sql("SELECT bags FROM \"ClientsPages\" WHERE page IN (0, 50) ORDER BY page"),
              QStringList({"85", "1"}));
    // Every old bag carries transaction 0: in every view, the oldest one too.
    EXPECT_EQ(Sql("SELECT count(*) FILTER (WHERE added = '0'), bool_and(pg_visible_in_snapshot("
                  "added, '1:1:')), bool_and(pg_visible_in_snapshot(added, "
                  "pg_current_snapshot())) FROM \"Clients\""),
              QStringList({QStringLiteral("%1\tt\tt").arg(upgrade.Bags)}));

    // From now on the triggers count, and a new bag carries its own transaction.
    const TOpenConnection desk(Connection());
    ASSERT_TRUE(desk.Ok());
    EXPECT_TRUE(ServerRegisterPaged(desk.Get()));
    const QStringList before = Sql("SELECT pg_current_snapshot()");
    ASSERT_EQ(desk.Exec(InsertMany(150, "new")), QString());  // keys 5001..5150
    ASSERT_EQ(desk.Exec("DELETE FROM \"Clients\" WHERE id BETWEEN 1 AND 10"), QString());
    EXPECT_EQ(Sql(kEveryPage), Sql(TruePages(kWidth)));
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM \"Clients\" WHERE "
                                 "pg_visible_in_snapshot(added, '%1')")
                      .arg(before.value(0))),
              QStringList({QString::number(upgrade.Bags - 9)}));  // 1..10 less key 7
}

// A desk's insert still uncommitted when the upgrade starts is waited for, then counted: no bag
// is stored between the count and the triggers.
TEST_F(ServerUpgrade, ADesksTransactionInProgressIsWaitedForAndItsBagsCounted) {
    MakeOld();
    const TOpenConnection desk(Connection());
    ASSERT_TRUE(desk.Ok());
    ASSERT_EQ(desk.Exec("BEGIN"), QString());
    ASSERT_EQ(desk.Exec(InsertMany(20, "open")), QString());  // keys 5001..5020
    TServerUpgrade upgrade;
    QString failure;
    std::thread upgrading([&] {
        try {
            upgrade = UpgradeServerRegister(Connection(), 1000);
        } catch (const EStoreError& error) {
            failure = error.Message();
        }
    });
    // The upgrade waits for the desk's lock on the table.
    QStringList waiting;
    for (int i = 0; i < 200 && waiting != QStringList({"1"}); ++i) {
        QThread::msleep(50);
        waiting =
            Sql("SELECT count(*) FROM pg_locks WHERE NOT granted AND mode = "
                "'AccessExclusiveLock' AND relation = '\"Clients\"'::regclass");
    }
    EXPECT_EQ(waiting, QStringList({"1"}));
    EXPECT_EQ(desk.Exec("COMMIT"), QString());
    upgrading.join();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(upgrade.Bags, kBags - kBags / 7 + 20);
    EXPECT_EQ(Sql(kEveryPage), Sql(TruePages(1000)));
}

TEST_F(ServerUpgrade, ASecondUpgradeChangesNothing) {
    MakeOld();
    ASSERT_TRUE(UpgradeServerRegister(Connection(), 250).Upgraded);
    // The system columns of the rows show any row written anew.
    const QString state =
        "SELECT (SELECT string_agg(concat_ws(':', xmin, page, bags), ',' ORDER BY page) FROM "
        "\"ClientsPages\"), (SELECT xmin || ':' || width FROM \"ClientsPaging\"), (SELECT "
        "count(*) FROM pg_trigger WHERE tgrelid = '\"Clients\"'::regclass), (SELECT "
        "count(*) FROM pg_attribute WHERE attrelid = '\"Clients\"'::regclass AND attnum > 0)";
    const QStringList upgraded = Sql(state);
    const TServerUpgrade again = UpgradeServerRegister(Connection(), 3);
    EXPECT_FALSE(again.Upgraded);
    EXPECT_EQ(again.PageWidth, 250);  // the register's own
    EXPECT_EQ(Sql(state), upgraded);
    // A register the tool made today is up to date from the start.
    const QString made = Server().NewDatabase();
    CreateServerRegister(Server().SocketConnection(made));
    EXPECT_FALSE(UpgradeServerRegister(Server().SocketConnection(made)).Upgraded);
}

// A register records the server whose transactions stored its bags; on that server the upgrade
// marks nothing, even a bag whose transaction lies in the server's future (which no function of
// the register writes: here the superuser wrote it past the triggers), and an old register gets
// the record with its upgrade.
TEST_F(ServerUpgrade, OnItsOwnServerNothingIsMarkedRestored) {
    CreateServerRegister(Connection());
    const QString same =
        "SELECT p.system = s.system_identifier::text FROM \"ClientsPaging\" p, "
        "pg_control_system() s";
    EXPECT_EQ(Sql(same), QStringList({"t"}));
    ASSERT_EQ(Sql("INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('будущая'); SET "
                  "session_replication_role = replica; UPDATE \"Clients\" SET added = "
                  "(pg_current_xact_id()::text::bigint + 1000000)::text::xid8"),
              QStringList());
    const TServerUpgrade upgrade = UpgradeServerRegister(Connection());
    EXPECT_FALSE(upgrade.Upgraded);
    EXPECT_EQ(upgrade.Marked, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM \"ClientsHistory\" WHERE what = 'restore'"),
              QStringList({"0"}));
    EXPECT_EQ(Sql("SELECT added <> '0' FROM \"Clients\""), QStringList({"t"}));

    // A register made before the record (and before the schema's version was recorded): the
    // upgrade writes it.
    ASSERT_EQ(Sql("DROP TABLE \"ClientsVersion\"; ALTER TABLE \"ClientsPaging\" DROP COLUMN "
                  "system"),
              QStringList());
    EXPECT_TRUE(UpgradeServerRegister(Connection()).Upgraded);
    EXPECT_EQ(Sql(same), QStringList({"t"}));
}

// The keys are the identity's, positive: an upgrade finds a bag below 1 (which no function of
// the register writes) and refuses, naming how many, with nothing changed.
TEST_F(ServerUpgrade, ABagWithAKeyBelowOneIsRefused) {
    CreateServerRegister(Connection());
    // A register made before the positive keys (and before the schema's version was recorded).
    ASSERT_EQ(Sql("DROP TABLE \"ClientsVersion\"; ALTER TABLE \"Clients\" DROP CONSTRAINT "
                  "\"Clients_id_positive\"; INSERT INTO "
                  "\"Clients\" (id, \"Номер сумки\") OVERRIDING SYSTEM VALUE VALUES (-5, "
                  "'подложная'), (0, 'нулевая')"),
              QStringList());
    try {
        UpgradeServerRegister(Connection());
        ADD_FAILURE() << "upgraded a register with keys below 1";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("есть сумки с ключом (id) меньше 1 (2)"));
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_constraint WHERE conname = 'Clients_id_positive'"),
              QStringList({"0"}));
}

TEST_F(ServerUpgrade, ARefusedUpgradeChangesNothing) {
    try {
        UpgradeServerRegister(Connection());
        ADD_FAILURE() << "upgraded a database without a register";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("таблицы Clients там нет"));
    }
    MakeOld();
    // Half of it there, made by hand: the tool does not guess the rest.
    ASSERT_EQ(Sql("ALTER TABLE \"Clients\" ADD COLUMN added xid8 NOT NULL DEFAULT '0'"),
              QStringList());
    try {
        UpgradeServerRegister(Connection());
        ADD_FAILURE() << "upgraded a register with a part of the paging";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("ничего не изменено"));
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("1 из 7"));
    }
    EXPECT_EQ(
        Sql("SELECT to_regclass('\"ClientsPaging\"') IS NULL, to_regclass('\"ClientsPages\"') "
            "IS NULL, (SELECT count(*) FROM pg_trigger WHERE tgrelid = "
            "'\"Clients\"'::regclass)"),
        QStringList({"t\tt\t0"}));
}

TEST_F(ServerUpgrade, TheToolSaysWhatItDidAndEndsAsTheOtherCommandsDo) {
    MakeOld();
    const QString server = DescribeServer(Connection());
    const ToolRun first = RunTool({"upgrade", "--server", Connection()}, QDir::tempPath());
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_THAT(
        first.out.toStdString(),
        HasSubstr(QStringLiteral("Реестр на сервере (%1) обновлён").arg(server).toStdString()));
    EXPECT_THAT(first.out.toStdString(),
                HasSubstr(QStringLiteral("Сумок: %1, страниц с сумками: 6.")
                              .arg(kBags - kBags / 7)
                              .toStdString()));
    EXPECT_THAT(first.out.toStdString(),
                HasSubstr(QStringLiteral("Реестр на сервере (%1): версия схемы реестра 1 → %2.")
                              .arg(server)
                              .arg(kServerRegisterVersion)
                              .toStdString()));
    EXPECT_EQ(Sql("SELECT width FROM \"ClientsPaging\""), QStringList({"1000"}));
    const ToolRun second = RunTool({"upgrade", "--server", Connection()}, QDir::tempPath());
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.out.trimmed(),
              QStringLiteral("Реестр на сервере (%1) уже поддерживает постраничное чтение: "
                             "ничего не изменено.")
                  .arg(server));

    const QString empty = Server().NewDatabase();
    const ToolRun refused =
        RunTool({"upgrade", "--server", Server().SocketConnection(empty)}, QDir::tempPath());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err.toStdString(), HasSubstr("не обновлён, ничего не изменено"));
    const struct {
        QStringList Args;
        const char* Problem;
    } usage[] = {
        {{"upgrade"}, "укажите --server"},
        {{"upgrade", "--server"}, "после --server нужна строка подключения"},
        {{"upgrade", "--server", Connection(), "лишнее"}, "лишний аргумент «лишнее»"},
        {{"upgrade", "--samples", "--server", Connection()}, "неизвестный ключ «--samples»"},
    };
    for (const auto& run : usage) {
        const ToolRun result = RunTool(run.Args, QDir::tempPath());
        EXPECT_EQ(result.exitCode, 2) << run.Args.join(' ').toStdString();
        EXPECT_THAT(result.err.toStdString(), HasSubstr(run.Problem));
        EXPECT_THAT(result.err.toStdString(), HasSubstr("kvirt-register upgrade --server СТРОКА"));
    }
}

}  // namespace
