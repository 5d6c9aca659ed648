// A branch with a standby server: the desk's connection string names both, with libpq's
// target_session_attrs=read-write. While the primary runs the desk writes there; when it dies and
// the standby is promoted, the write in flight is refused as a lost connection and the next one
// goes to the new primary, by the same connection string.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;

std::vector<QVariant> Bag(const QString& number) {
    return {number, 1, QString(), QString(), QString(), 2, QString()};
}

// Stores one new bag numbered `number` through `engine`, as the data set posts it.
void Post(TPostgresEngine& engine, const QString& number) {
    const auto write = engine.BeginWrite(TWriteKind::Post);
    engine.Insert(Bag(number));
    write->Commit();
}

TEST(ServerFailover, ThePromotedStandbyTakesTheDesksWritesByTheSameConnectionString) {
    TPostgresServer& primary = Server();
    ASSERT_TRUE(primary.Ok()) << primary.Problem().toStdString();
    const QString database = primary.NewDatabase();
    CreateServerRegister(primary.SocketConnection(database));
    TPostgresServer standby(primary, TPostgresServer::TStandby{});
    ASSERT_TRUE(standby.Ok()) << standby.Problem().toStdString();

    const QString connection = QStringLiteral(
                                   "host=%1,%2 port=%3,%4 dbname=%5 user=kvirt connect_timeout=5 "
                                   "target_session_attrs=read-write")
                                   .arg(primary.SocketFolder(), standby.SocketFolder())
                                   .arg(primary.Port())
                                   .arg(standby.Port())
                                   .arg(database);
    TPostgresEngine engine(connection);
    TEngineTable table{RegisterTableName(), {}};
    for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
    engine.Open(table);
    Post(engine, QStringLiteral("1"));
    // The standby follows: the bag is there too, and the standby takes no write.
    QStringList there;
    for (int i = 0; i < 400 && there != QStringList({"1"}); ++i) {
        QThread::msleep(25);
        there = standby.Sql(database, "SELECT \"Номер сумки\" FROM \"Clients\"");
    }
    ASSERT_EQ(there, QStringList({"1"}));
    EXPECT_EQ(standby.Sql(database, "SELECT pg_is_in_recovery()"), QStringList({"t"}));

    primary.Crash();
    ASSERT_TRUE(standby.Promote());
    // The write the primary's end cut off is refused; the next one is the new primary's.
    EXPECT_THROW(Post(engine, QStringLiteral("2")), EStoreError);
    QElapsedTimer clock;
    clock.start();
    Post(engine, QStringLiteral("3"));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(standby.Sql(database, "SELECT \"Номер сумки\" FROM \"Clients\" ORDER BY id"),
              QStringList({"1", "3"}));
    EXPECT_EQ(standby.Sql(database, "SELECT pg_is_in_recovery()"), QStringList({"f"}));
    standby.Stop();
}

}  // namespace
