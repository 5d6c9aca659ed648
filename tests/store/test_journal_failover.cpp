// A branch whose register server has a standby, the desk's register.ini naming both (libpq's
// target_session_attrs=read-write): the writes the desk keeps in its journal while the primary is
// gone reach the promoted standby, each applied once and in the order made; and a write the old
// primary committed and streamed to the standby, whose answer the desk never heard, is
// recognised by its id when the desk sends it again to the new primary: one bag, not two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "store/DataModuleUnit.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/ServerCreate.h"
#include "support/DeskOperator.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;

using Session = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// A primary with a register and its standby, and a desk on both by one connection string.
class StandbyBranch : public ::testing::Test, protected TDeskOperator {
protected:
    StandbyBranch() : TDeskOperator([this]() -> TForm2& { return *FDesk; }) {}

    void SetUp() override {
        ASSERT_TRUE(FPrimary.Ok()) << FPrimary.Problem().toStdString();
        FDatabase = FPrimary.NewDatabase();
        CreateServerRegister(FPrimary.SocketConnection(FDatabase));
        FStandby = std::make_unique<TPostgresServer>(FPrimary, TPostgresServer::TStandby{});
        ASSERT_TRUE(FStandby->Ok()) << FStandby->Problem().toStdString();
        ASSERT_TRUE(FDir.isValid());
        FDesk = std::make_unique<TForm2>();
        FDesk->SetServer(BothServers(), FDir.filePath("register.ini"));
        FDesk->Load();
        ASSERT_NE(FDesk->Journaling(), nullptr);
    }
    void TearDown() override {
        FDesk.reset();
        if (FStandby) FStandby->Stop();
        FPrimary.Stop();
    }

    // register.ini's string: the primary, then the standby; the one that takes writes is used.
    QString BothServers() const {
        return QStringLiteral(
                   "host=%1,%2 port=%3,%4 dbname=%5 user=kvirt connect_timeout=2 "
                   "target_session_attrs=read-write")
            .arg(FPrimary.SocketFolder(), FStandby->SocketFolder())
            .arg(FPrimary.Port())
            .arg(FStandby->Port())
            .arg(FDatabase);
    }
    TADOTable& Table() { return *FDesk->ADOTable1; }
    TJournalingEngine& Engine() { return *FDesk->Journaling(); }
    std::vector<TJournalEntry> Journal() { return TDeskJournal(Engine().JournalPath()).Entries(); }

    QStringList Bags(const TPostgresServer& server) const {
        return server.Sql(FDatabase,
                          "SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\" ORDER BY id");
    }
    // What the server's history says it did, in its order: the write and the bag's number.
    QStringList History(const TPostgresServer& server) const {
        return server.Sql(FDatabase,
                          "SELECT what, COALESCE(after, before)->>'Номер сумки' FROM "
                          "\"ClientsHistory\" WHERE what <> 'import' ORDER BY id");
    }
    QStringList SentIds(const TPostgresServer& server) const {
        return server.Sql(FDatabase, "SELECT entry FROM \"ClientsSent\" ORDER BY entry");
    }
    // Waits until the standby has replayed everything the primary has written so far.
    bool StandbyCaughtUp() {
        const QString written =
            FPrimary.Sql("postgres", "SELECT pg_catalog.pg_current_wal_lsn()").value(0);
        if (written.isEmpty() || written.startsWith("ERROR")) return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (FStandby->Sql("postgres",
                              QStringLiteral("SELECT pg_catalog.pg_last_wal_replay_lsn() >= '%1'")
                                  .arg(written)) == QStringList({"t"}))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // The desk sends what waits and waits until nothing is left (and the server answered).
    void SendAll() {
        Engine().SendNow();
        ASSERT_TRUE(WaitFor([&] {
            const TJournalState state = Engine().State();
            return !state.Away && state.Waiting == 0;
        })) << "still waiting: "
            << Engine().State().Waiting << ", away: " << Engine().State().Away;
    }

    TPostgresServer FPrimary;
    std::unique_ptr<TPostgresServer> FStandby;
    QString FDatabase;
    QTemporaryDir FDir;
    std::unique_ptr<TForm2> FDesk;
};

QStringList IdsOf(const std::vector<TJournalEntry>& entries) {
    QStringList ids;
    for (const TJournalEntry& entry : entries) ids << entry.Entry;
    return ids;
}

TEST_F(StandbyBranch, WritesKeptWhileThePrimaryIsGoneReachThePromotedStandbyOnceInTheirOrder) {
    Add("100", "Иванов");
    Add("101", "Петров");
    Add("102", "Сидоров");
    ASSERT_TRUE(Journal().empty());
    const QStringList live = SentIds(FPrimary);
    ASSERT_EQ(live.size(), 3);
    ASSERT_TRUE(StandbyCaughtUp());

    FPrimary.Crash();
    // The standby takes no write until promoted: the desk keeps what its operator does.
    Add("200", "Кошкина");
    Rename("100", "Иванов И.");
    Remove("101");
    Rename("200", "Кошкина А.");
    Add("201", "Орлов");
    Remove("201");
    EXPECT_TRUE(Engine().State().Away);
    EXPECT_EQ(Engine().State().Waiting, 6);
    QStringList shown = Shown();
    shown.sort();
    EXPECT_EQ(shown, QStringList({"100\tИванов И. *", "102\tСидоров", "200\tКошкина А. *"}));

    ASSERT_TRUE(FStandby->Promote());
    // Saved after the promotion but before the desk heard of it: behind the six, in the journal.
    Add("202", "Белов");
    const std::vector<TJournalEntry> kept = Journal();
    ASSERT_EQ(kept.size(), 7u);
    for (const TJournalEntry& entry : kept)
        EXPECT_FALSE(entry.Refused) << entry.Reason.toStdString();

    SendAll();
    EXPECT_EQ(Engine().State().Refused, 0);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Bags(*FStandby),
              QStringList({"100\tИванов И.", "102\tСидоров", "200\tКошкина А.", "202\tБелов"}));
    // Every write once, the kept ones in the order the operator made them.
    EXPECT_EQ(
        History(*FStandby),
        QStringList({"insert\t100", "insert\t101", "insert\t102", "insert\t200", "update\t100",
                     "delete\t101", "update\t200", "insert\t201", "delete\t201", "insert\t202"}));
    QStringList sent = live + IdsOf(kept);
    sent.sort();
    EXPECT_EQ(SentIds(*FStandby), sent);
    Table().Refresh();
    EXPECT_EQ(Shown(),
              QStringList({"100\tИванов И.", "102\tСидоров", "200\tКошкина А.", "202\tБелов"}));
}

TEST_F(StandbyBranch, AWriteTheOldPrimaryCommittedUnheardIsRecognisedByThePromotedStandby) {
    Add("100", "Иванов");
    // The test's own session on the primary, which outlives the desk's being cut off.
    Session own(PQconnectdb(FPrimary.SocketConnection(FDatabase).toUtf8().constData()), &PQfinish);
    ASSERT_EQ(PQstatus(own.get()), CONNECTION_OK);
    // The desk cut off from the primary, which runs on: no new session to the register's
    // database, and the desk's sessions ended.
    ASSERT_EQ(
        FPrimary.Sql("postgres",
                     QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(FDatabase)),
        QStringList());
    ASSERT_THAT(FPrimary.Sql("postgres",
                             QStringLiteral("SELECT bool_and(pg_catalog.pg_terminate_backend(pid, "
                                            "5000)) FROM pg_catalog.pg_stat_activity WHERE "
                                            "datname = '%1' AND pid <> %2")
                                 .arg(FDatabase)
                                 .arg(PQbackendPID(own.get()))),
                ::testing::ElementsAre("t"));

    Add("300", "Кошкина");
    Rename("100", "Иванов И.");
    Add("301", "Орлов");
    ASSERT_TRUE(Engine().State().Away);
    const std::vector<TJournalEntry> kept = Journal();
    ASSERT_EQ(kept.size(), 3u);
    ASSERT_EQ(kept[0].What, TJournalWrite::Insert);
    ASSERT_EQ(kept[1].What, TJournalWrite::Update);

    // The first two reached the primary and were committed there, their answers lost on the way
    // back: applied by the server's own functions under the entries' ids.
    QStringList add = {SqlLiteral(kept[0].Entry)};
    for (const QVariant& value : kept[0].Values) add << Literal(value);
    QStringList change = {SqlLiteral(kept[1].Entry), QString::number(kept[1].Key)};
    for (const QVariant& value : kept[1].Values) change << Literal(value);
    for (const QVariant& value : kept[1].Read) change << Literal(value);
    for (const QString& call :
         {QStringLiteral("SELECT \"ClientsAdd\"(%1) IS NOT NULL").arg(add.join(", ")),
          QStringLiteral("SELECT \"ClientsChange\"(%1)").arg(change.join(", "))}) {
        const std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexec(own.get(), call.toUtf8().constData()), &PQclear);
        ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK)
            << PQresultErrorMessage(result.get());
        ASSERT_STREQ(PQgetvalue(result.get(), 0, 0), "t");
    }
    own.reset();
    ASSERT_TRUE(StandbyCaughtUp());

    FPrimary.Crash();
    ASSERT_TRUE(FStandby->Promote());
    ASSERT_EQ(
        FStandby->Sql("postgres",
                      QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(FDatabase)),
        QStringList());
    SendAll();
    EXPECT_EQ(Engine().State().Refused, 0);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Bags(*FStandby), QStringList({"100\tИванов И.", "300\tКошкина", "301\tОрлов"}));
    EXPECT_EQ(History(*FStandby),
              QStringList({"insert\t100", "insert\t300", "update\t100", "insert\t301"}));
    EXPECT_EQ(
        FStandby->Sql(FDatabase, QStringLiteral("SELECT count(*) FROM \"ClientsSent\" "
                                                "WHERE entry IN (%1, %2, %3)")
                                     .arg(SqlLiteral(kept[0].Entry), SqlLiteral(kept[1].Entry),
                                          SqlLiteral(kept[2].Entry))),
        QStringList({"3"}));
    // The bag the desk added took the key the old primary gave it: changed live under it.
    Table().Refresh();
    EXPECT_EQ(Shown(), QStringList({"100\tИванов И.", "300\tКошкина", "301\tОрлов"}));
    Rename("300", "Кошкина А.");
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Bags(*FStandby), QStringList({"100\tИванов И.", "300\tКошкина А.", "301\tОрлов"}));
}

}  // namespace
