// A register on the test's own server read page by page, with pages of three keys so that a few
// bags cross many pages: scrolling and jumping, the current bag kept at a refresh, the view kept
// between two refreshes while other desks add and delete bags, a connection lost while a page is
// read, and a register made before paging, read whole as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include "store/StoreError.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/ServerCreate.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ServerPaging : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString(); }

    // A paged register of `bags` bags numbered "N1", "N2", ... in key order.
    void Make(int bags, int pageWidth = 3) {
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Connection(), pageWidth);
        if (bags > 0) Add(bags, 1);
    }
    // Another desk adds bags "N<from>", "N<from+1>", ...
    void Add(int bags, int from) {
        Sql(QStringLiteral("INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\") SELECT "
                           "'N' || n, n FROM generate_series(%1, %2) n")
                .arg(from)
                .arg(from + bags - 1));
    }
    void Remove(const QString& number) {
        Sql(QStringLiteral("DELETE FROM \"Clients\" WHERE \"Номер сумки\" = '%1'").arg(number));
    }
    QStringList Sql(const QString& sql) {
        const QStringList out = Server().Sql(FDatabase, sql);
        EXPECT_FALSE(!out.isEmpty() && out.first().startsWith("ERROR"))
            << out.join('\n').toStdString();
        return out;
    }
    QString Connection() const { return Server().SocketConnection(FDatabase); }
    std::unique_ptr<TForm2> Load() {
        auto form = std::make_unique<TForm2>();
        form->SetServer(Connection());
        form->ADOTable1->SetCachedPages(4);
        form->Load();
        return form;
    }
    // The bag numbers of rows first..first+count-1, fetched as the grid fetches them.
    static QStringList Shown(TADOTable& table, int first, int count) {
        table.FetchRows(first, count);
        QStringList numbers;
        for (int row = first; row < first + count; ++row) numbers << table.DisplayText(row, 0);
        return numbers;
    }
    static QStringList All(TADOTable& table) {
        QStringList numbers;
        for (int top = 0; top < table.RecordCount(); top += 5)
            numbers << Shown(table, top, std::min(5, table.RecordCount() - top));
        return numbers;
    }
    static QStringList Numbers(int from, int to) {
        QStringList numbers;
        for (int n = from; n <= to; ++n) numbers << QStringLiteral("N%1").arg(n);
        return numbers;
    }

    QString FDatabase;
};

TEST_F(ServerPaging, ScrollingAndJumpingAcrossPagesShowEveryBagOnceInItsOrder) {
    Make(40);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    ASSERT_TRUE(table.Paged());
    EXPECT_EQ(table.RecordCount(), 40);
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "N1");
    // Rows not fetched show empty; a window fetched shows its bags, across page borders.
    EXPECT_EQ(table.DisplayText(20, 0), "");
    EXPECT_THAT(Shown(table, 19, 4), ElementsAre("N20", "N21", "N22", "N23"));
    // The scroll through the whole register, five rows at a time, with only four pages kept.
    EXPECT_EQ(All(table), Numbers(1, 40));
    table.Last();
    EXPECT_EQ(table.RecNo(), 39);
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "N40");
    table.First();
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "N1");
    table.MoveTo(25);
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "N26");
    // Edit and save a bag far from the first page; the server holds the new value.
    form->ADOTable1WideStringField2->SetAsString("ООО «Ромашка»");
    table.Post();
    EXPECT_EQ(Sql("SELECT \"Получатель\" FROM \"Clients\" WHERE \"Номер сумки\" = 'N26'"),
              QStringList{"ООО «Ромашка»"});
}

TEST_F(ServerPaging, TheViewStaysAsOpenedUntilARefreshWhichKeepsTheCurrentBag) {
    Make(20);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    EXPECT_THAT(Shown(table, 0, 3), ElementsAre("N1", "N2", "N3"));
    table.MoveTo(15);
    ASSERT_EQ(form->ADOTable1WideStringField->AsString(), "N16");
    // Another desk adds two bags and deletes one shown already (N2) and two not read yet (N8,
    // N9: keys 8 and 9, the last of the page of keys 6 to 8 and the first of the page of 9 to
    // 11).
    Add(2, 21);
    Remove("N2");
    Remove("N8");
    Remove("N9");
    EXPECT_EQ(table.RecordCount(), 20);
    const QStringList shown = All(table);
    // Nothing twice, nothing skipped, nothing new: a bag gone from a page read later leaves an
    // empty row at its page's end.
    EXPECT_EQ(shown.mid(0, 6), (QStringList{"N1", "N2", "N3", "N4", "N5", "N6"}));
    EXPECT_EQ(shown.mid(6, 6), (QStringList{"N7", "", "N10", "N11", "", "N12"}));
    EXPECT_EQ(shown.mid(12), Numbers(13, 20));
    // A bag gone cannot be saved or deleted: the conflict messages of today.
    table.MoveTo(7);
    form->ADOTable1WideStringField2->SetAsString("x");
    try {
        table.Post();
        ADD_FAILURE() << "saved a bag deleted by another desk";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("Запись удалена другим пользователем"));
    }
    table.Cancel();
    try {
        table.Delete();
        ADD_FAILURE() << "deleted a bag deleted by another desk";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Запись уже удалена другим"));
    }
    // F5: the register as it is now, N16 current again at its new place.
    table.MoveTo(15);
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 19);
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "N16");
    EXPECT_EQ(table.RecNo(), 12);
    QStringList now = Numbers(1, 22);
    now.removeAll("N2");
    now.removeAll("N8");
    now.removeAll("N9");
    EXPECT_EQ(All(table), now);
}

TEST_F(ServerPaging, ABagStillBeingStoredWhenTheViewIsTakenWaitsForTheRefresh) {
    Make(5);
    // Another desk's insert takes its key now and commits two seconds later.
    QProcess desk;
    desk.start("psql", {"-X", "-q", "-h", "127.0.0.1", "-p", QString::number(Server().Port()), "-U",
                        "kvirt", "-d", FDatabase, "-c",
                        "BEGIN; INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('LATE'); "
                        "SELECT pg_sleep(2); COMMIT;"});
    ASSERT_TRUE(desk.waitForStarted());
    for (int i = 0; i < 200; ++i) {
        if (Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") ==
            QStringList{"1"})
            break;
        QThread::msleep(20);
    }
    // A bag stored after it on another page (a bag on the same page would wait for the first
    // desk's count of the page), committed at once: its key is higher.
    Sql("SELECT setval(pg_get_serial_sequence('\"Clients\"', 'id'), 20)");
    Add(1, 6);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    ASSERT_TRUE(desk.waitForFinished(10000));
    ASSERT_EQ(desk.exitCode(), 0) << desk.readAllStandardError().toStdString();
    EXPECT_EQ(table.RecordCount(), 6);
    EXPECT_EQ(All(table), Numbers(1, 6));
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 7);
    EXPECT_EQ(All(table), (QStringList{"N1", "N2", "N3", "N4", "N5", "LATE", "N6"}));
}

TEST_F(ServerPaging, AConnectionLostWhileAPageIsReadIsToldAndTheNextReadReconnects) {
    Make(30);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND pid <> pg_backend_pid()");
    try {
        table.FetchRows(20, 5);
        ADD_FAILURE() << "read a page over a lost connection";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Связь с сервером реестра потеряна"));
    }
    EXPECT_EQ(table.DisplayText(20, 0), "");
    EXPECT_EQ(form->ADOTable1WideStringField->AsString(), "N1");
    EXPECT_THAT(Shown(table, 20, 5), ElementsAre("N21", "N22", "N23", "N24", "N25"));
}

TEST_F(ServerPaging, ARegisterMadeBeforePagingIsReadWholeAsBefore) {
    FDatabase = Server().NewDatabase();
    Sql(QStringLiteral("CREATE TABLE \"Clients\" (id bigint GENERATED ALWAYS AS IDENTITY "
                       "PRIMARY KEY, %1)")
            .arg(RegisterColumnDefinitions(QStringLiteral("varchar"))));
    Add(12, 1);
    const auto form = Load();
    TADOTable& table = *form->ADOTable1;
    EXPECT_FALSE(table.Paged());
    // Every row is there without a fetch.
    EXPECT_EQ(table.DisplayText(11, 0), "N12");
    EXPECT_EQ(All(table), Numbers(1, 12));
}

}  // namespace
