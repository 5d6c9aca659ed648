// The journal sent to the server's register when it answers again: in order, a bag added here
// keeping its key for the entries after it; an entry the server applied before (its answer lost)
// not applied twice; the entries the server refuses kept with the reason while the others go on;
// the sending stopped, nothing lost, while the server is away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "store/StoreError.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalSender.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

std::vector<QVariant> Seven(const QString& number, const QVariant& name) {
    return {number, 1, QVariant(), QVariant(), QVariant(), 2, name};
}

class JournalSending : public ServerRegisterTest {
protected:
    void SetUp() override {
        ServerRegisterTest::SetUp();
        FEngine = std::make_unique<TPostgresEngine>(Connection());
        TEngineTable table{RegisterTableName(), {}};
        for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
        FEngine->Open(table);
        FJournal = std::make_unique<TDeskJournal>(TDeskJournal::PathIn(FDir.path()));
    }
    void TearDown() override { Server().Start(); }
    // A bag stored on the server by another desk; its key.
    TRowKey Stored(const QString& number, const QString& name) {
        return Sql(QStringLiteral("INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\", "
                                  "\"Символ\", \"ФИО\") VALUES ('%1', 1, 2, '%2') RETURNING id")
                       .arg(number, name))
            .value(0)
            .toLongLong();
    }
    QStringList Bags() const {
        return Sql("SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\" ORDER BY id");
    }

    QTemporaryDir FDir;
    std::unique_ptr<TPostgresEngine> FEngine;
    std::unique_ptr<TDeskJournal> FJournal;
};

TEST_F(JournalSending, TheEntriesGoInOrderABagAddedHereTakingItsKeyAndEachIsAppliedOnce) {
    const TRowKey other = Stored(QStringLiteral("100"), QStringLiteral("Иванов"));
    TJournalEntry added = JournalEntry(TJournalWrite::Insert, 0, -1);
    added.Values = Seven(QStringLiteral("200"), QStringLiteral("Кошкина"));
    TJournalEntry changed = JournalEntry(TJournalWrite::Update, 0, -1);
    changed.Read = added.Values;
    changed.Values = Seven(QStringLiteral("200"), QStringLiteral("Кошкина Анна"));
    TJournalEntry removed = JournalEntry(TJournalWrite::Delete, other, 0);
    removed.Read = Seven(QStringLiteral("100"), QStringLiteral("Иванов"));
    for (TJournalEntry* entry : {&added, &changed, &removed}) FJournal->Append(*entry);
    // The add had reached the server before, its answer lost on the way back.
    ASSERT_FALSE(Sql(QStringLiteral("SELECT \"ClientsAdd\"('%1', '200', 1, NULL, NULL, NULL, 2, "
                                    "'Кошкина')")
                         .arg(added.Entry))
                     .isEmpty());

    const TJournalSending sending = SendJournal(*FJournal, *FEngine);
    EXPECT_EQ(sending.Sent, 3);
    EXPECT_EQ(sending.Refused, 0);
    EXPECT_TRUE(sending.Stopped.isEmpty()) << sending.Stopped.toStdString();
    for (const TJournalEntry& entry : FJournal->Entries())
        ADD_FAILURE() << "kept: " << entry.Reason.toStdString();
    EXPECT_EQ(Bags(), QStringList({"200\tКошкина Анна"}));
    EXPECT_EQ(Sql("SELECT what FROM \"ClientsHistory\" WHERE what <> 'import' ORDER BY id"),
              QStringList({"insert", "insert", "update", "delete"}));
}

TEST_F(JournalSending, RefusedEntriesStayWithTheirReasonAndTheOthersGoOn) {
    Stored(QStringLiteral("300"), QStringLiteral("занят другим местом"));
    const TRowKey changedElsewhere = Stored(QStringLiteral("301"), QStringLiteral("Петров"));
    TJournalEntry taken = JournalEntry(TJournalWrite::Insert, 0, -1);
    taken.Values = Seven(QStringLiteral("300"), QStringLiteral("мой"));
    TJournalEntry ofTaken = JournalEntry(TJournalWrite::Update, 0, -1);
    ofTaken.Read = taken.Values;
    ofTaken.Values = Seven(QStringLiteral("300"), QStringLiteral("мой, изменён"));
    TJournalEntry stale = JournalEntry(TJournalWrite::Update, changedElsewhere, 0);
    stale.Read = Seven(QStringLiteral("301"), QStringLiteral("Петров"));
    stale.Values = Seven(QStringLiteral("301"), QStringLiteral("Петрова"));
    TJournalEntry fine = JournalEntry(TJournalWrite::Insert, 0, -2);
    fine.Values = Seven(QStringLiteral("302"), QStringLiteral("Сидоров"));
    for (TJournalEntry* entry : {&taken, &ofTaken, &stale, &fine}) FJournal->Append(*entry);
    // Another desk changed bag 301 meanwhile.
    ASSERT_EQ(Sql("UPDATE \"Clients\" SET \"ФИО\" = 'Петров П.' WHERE \"Номер сумки\" = '301'"),
              QStringList());

    const TJournalSending sending = SendJournal(*FJournal, *FEngine);
    EXPECT_EQ(sending.Sent, 1);
    EXPECT_EQ(sending.Refused, 3);
    const std::vector<TJournalEntry> kept = FJournal->Entries();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].Reason, "сумка с номером «300» уже есть в реестре");
    EXPECT_EQ(kept[1].Reason, "добавление этой сумки сервер не принял");
    EXPECT_EQ(kept[2].Reason, "сумку «301» изменило или удалило другое рабочее место");
    for (const TJournalEntry& entry : kept) EXPECT_TRUE(entry.Refused);
    EXPECT_EQ(Bags(), QStringList({"300\tзанят другим местом", "301\tПетров П.", "302\tСидоров"}));
    // Sent again, the refused stay as they are; made new by the operator, one goes through.
    EXPECT_EQ(SendJournal(*FJournal, *FEngine).Sent, 0);
    ASSERT_EQ(Sql("DELETE FROM \"Clients\" WHERE \"Номер сумки\" = '300'"), QStringList());
    FJournal->Retry(kept[0].Seq);
    EXPECT_EQ(SendJournal(*FJournal, *FEngine).Sent, 1);
    EXPECT_EQ(FJournal->Entries().size(), 2u);
}

TEST_F(JournalSending, WhileTheServerIsAwayTheSendingStopsAndNothingIsLost) {
    for (int i = 0; i < 3; ++i) {
        TJournalEntry entry = JournalEntry(TJournalWrite::Insert, 0, -1 - i);
        entry.Values = Seven(QString::number(400 + i), QStringLiteral("Ф"));
        FJournal->Append(entry);
    }
    Server().Stop();
    const TJournalSending away = SendJournal(*FJournal, *FEngine);
    EXPECT_EQ(away.Sent, 0);
    EXPECT_THAT(away.Stopped.toStdString(), HasSubstr("сервер"));
    EXPECT_EQ(FJournal->Waiting(), 3);
    Server().Start();
    const TJournalSending back = SendJournal(*FJournal, *FEngine);
    EXPECT_EQ(back.Sent, 3);
    EXPECT_EQ(FJournal->Waiting(), 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM \"Clients\""), QStringList({"3"}));
}

}  // namespace
