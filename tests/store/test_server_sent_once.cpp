// A write sent with an id of its own is applied once, however often it is sent: an add, a change
// and a delete each sent twice (as after an answer lost on the way back) leave one row, one
// history row and the first answer; a refused write leaves no id; two sends of one id at once
// apply it once; the engine gives each of its writes an id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QStringList>
#include <QThread>
#include <memory>

#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;

// The seven values of a bag numbered `number`, as SQL.
QString Bag(const QString& number, const QString& name = QStringLiteral("Иванов")) {
    return QStringLiteral(
               "'%1', 7, 'ООО «Получатель»', '40702810338000012345', '7704512390', 2, "
               "'%2'")
        .arg(number, name);
}

const char kFirst[] = "'00000000-0000-4000-8000-000000000001'";
const char kSecond[] = "'00000000-0000-4000-8000-000000000002'";
const char kThird[] = "'00000000-0000-4000-8000-000000000003'";

class SentOnce : public ServerRegisterTest {
protected:
    QString One(const QString& sql) const { return Sql(sql).value(0); }
};

TEST_F(SentOnce, AnAddAChangeAndADeleteSentTwiceAreAppliedOnceWithTheFirstAnswer) {
    const QString add = QStringLiteral("SELECT \"ClientsAdd\"(%1, %2)").arg(kFirst, Bag("501"));
    const QString key = One(add);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(One(add), key);
    EXPECT_EQ(One("SELECT count(*) FROM \"Clients\""), "1");

    const QString change = QStringLiteral("SELECT \"ClientsChange\"(%1, %2, %3, %4)")
                               .arg(kSecond, key, Bag("501", QStringLiteral("Петров")), Bag("501"));
    EXPECT_EQ(One(change), "t");
    // Sent again, it is not applied again (the bag is no longer as it was read, and would be
    // refused as changed by another desk): the first answer.
    EXPECT_EQ(One(change), "t");
    // The same change under an id of its own is another write, checked as any.
    EXPECT_EQ(One(QString(change).replace(QString::fromLatin1(kSecond), kThird)), "f");
    EXPECT_EQ(One("SELECT \"ФИО\" FROM \"Clients\""), "Петров");

    const QString remove = QStringLiteral("SELECT \"ClientsRemove\"(%1, %2, %3)")
                               .arg(QStringLiteral("'00000000-0000-4000-8000-000000000004'"), key,
                                    Bag("501", QStringLiteral("Петров")));
    EXPECT_EQ(One(remove), "t");
    EXPECT_EQ(One(remove), "t");
    EXPECT_EQ(One("SELECT count(*) FROM \"Clients\""), "0");

    // One row of the history for each write applied, one id for each.
    EXPECT_EQ(Sql("SELECT what FROM \"ClientsHistory\" ORDER BY id"),
              QStringList({"insert", "update", "delete"}));
    EXPECT_EQ(
        Sql("SELECT what, \"key\" = " + key + ", done FROM \"ClientsSent\" ORDER BY \"when\""),
        QStringList({"insert\tt\tt", "update\tt\tt", "update\tt\tf", "delete\tt\tt"}));
}

TEST_F(SentOnce, ARefusedWriteLeavesNoIdAndIsCheckedAgainWhenSentAgain) {
    ASSERT_FALSE(
        One(QStringLiteral("SELECT \"ClientsAdd\"(%1, %2)").arg(kFirst, Bag("77"))).isEmpty());
    const QString taken = QStringLiteral("SELECT \"ClientsAdd\"(%1, %2)").arg(kSecond, Bag("77"));
    for (int send = 0; send < 2; ++send) {
        const QStringList answer = Sql(taken);
        ASSERT_FALSE(answer.isEmpty());
        EXPECT_THAT(answer.first().toStdString(),
                    ::testing::HasSubstr("сумка с номером 77 уже есть"));
    }
    EXPECT_EQ(One("SELECT count(*) FROM \"ClientsSent\""), "1");
    EXPECT_EQ(One("SELECT count(*) FROM \"Clients\""), "1");
    // Once the number is free, the same write goes through.
    ASSERT_EQ(Sql("DELETE FROM \"Clients\""), QStringList());
    EXPECT_FALSE(One(taken).isEmpty());
    EXPECT_EQ(One("SELECT count(*) FROM \"Clients\""), "1");
}

// The first send's transaction not yet committed when the second comes (the desk sent again
// after its connection was cut, the first still in the server's hands): the second waits, then
// answers as the first, and the bag is stored once.
TEST_F(SentOnce, TwoSendsOfOneIdAtOnceStoreTheBagOnce) {
    const auto connect = [&] {
        return std::unique_ptr<PGconn, decltype(&PQfinish)>(
            PQconnectdb(Connection().toUtf8().constData()), &PQfinish);
    };
    const auto first = connect();
    const auto second = connect();
    ASSERT_EQ(PQstatus(first.get()), CONNECTION_OK);
    ASSERT_EQ(PQstatus(second.get()), CONNECTION_OK);
    const QByteArray add =
        QStringLiteral("SELECT \"ClientsAdd\"(%1, %2)").arg(kFirst, Bag("9")).toUtf8();
    PQclear(PQexec(first.get(), "BEGIN"));
    PGresult* firstAnswer = PQexec(first.get(), add.constData());
    ASSERT_EQ(PQresultStatus(firstAnswer), PGRES_TUPLES_OK);
    const QString key = QString::fromUtf8(PQgetvalue(firstAnswer, 0, 0));
    PQclear(firstAnswer);
    ASSERT_EQ(PQsendQuery(second.get(), add.constData()), 1);
    // The second waits on the first's id.
    QStringList waiting;
    for (int i = 0; i < 200 && waiting != QStringList({"1"}); ++i) {
        QThread::msleep(25);
        waiting = Sql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1 AND "
                                     "wait_event_type = 'Lock'")
                          .arg(PQbackendPID(second.get())));
    }
    EXPECT_EQ(waiting, QStringList({"1"}));
    PQclear(PQexec(first.get(), "COMMIT"));
    PGresult* secondAnswer = PQgetResult(second.get());
    ASSERT_EQ(PQresultStatus(secondAnswer), PGRES_TUPLES_OK);
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(secondAnswer, 0, 0)), key);
    PQclear(secondAnswer);
    while (PGresult* rest = PQgetResult(second.get())) PQclear(rest);
    EXPECT_EQ(One("SELECT count(*) FROM \"Clients\""), "1");
}

TEST_F(SentOnce, EveryWriteOfTheEngineHasAnIdOfItsOwn) {
    TPostgresEngine engine(Connection());
    TEngineTable table{RegisterTableName(), {}};
    for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
    engine.Open(table);
    const std::vector<QVariant> bag{QStringLiteral("1"), 1, QString(), QString(),
                                    QString(),           2, QString()};
    std::vector<QVariant> changed = bag;
    changed[6] = QStringLiteral("Сидорова");
    TRowKey key = 0;
    {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        key = engine.Insert(bag);
        write->Commit();
    }
    {
        const auto write = engine.BeginWrite(TWriteKind::Post);
        EXPECT_TRUE(engine.Update(key, bag, changed));
        write->Commit();
    }
    {
        const auto write = engine.BeginWrite(TWriteKind::Delete);
        EXPECT_TRUE(engine.Delete(key, changed));
        write->Commit();
    }
    EXPECT_EQ(Sql(QStringLiteral("SELECT what, \"key\" = %1, done FROM \"ClientsSent\" ORDER BY "
                                 "\"when\"")
                      .arg(key)),
              QStringList({"insert\tt\tt", "update\tt\tt", "delete\tt\tt"}));
    EXPECT_EQ(One("SELECT count(DISTINCT entry) FROM \"ClientsSent\""), "3");
}

}  // namespace
