// A desk and its register server with the branch's network between them, failing as a network
// fails: over a link cut both ways a write is refused within the engine's bound on an answer, as
// a lost connection, and once the link is back the desk writes again by itself; a commit whose
// answer is lost on the way back is on the server all the same, and sent again under its id it
// gets the first answer and leaves one bag; the link leaves nothing of itself once it ends, and
// an ordinary user's desk is cut and healed as root's is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "tests/support/NetworkLink.h"
#include "tests/support/UnprivilegedRun.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The engine's bound on an answer in these tests, and the room a loaded machine may need past
// it: well under the 5 s of a connection attempt and the 10 s a desk waits by default, so that a
// refusal within it is the bound's.
constexpr int kAnswerBound = 2000;
constexpr int kSlack = 2000;
// How long the server is given to show what a desk sent it.
constexpr int kServerWait = 10000;

const char kLost[] = "Связь с сервером реестра потеряна";

std::vector<QVariant> BagNumbered(const QString& number) {
    return {number,
            7,
            QStringLiteral("ООО «Получатель»"),
            QStringLiteral("40702810338000012345"),
            QStringLiteral("7704512390"),
            2,
            QStringLiteral("Иванова")};
}

std::vector<std::string> Lines(const QStringList& lines) {
    std::vector<std::string> texts;
    for (const QString& line : lines) texts.push_back(line.toStdString());
    return texts;
}

// `value()` once it is not empty, or empty when `milliseconds` passed without it.
QString WaitFor(const std::function<QString()>& value, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        const QString now = value();
        if (!now.isEmpty() || deadline.hasExpired()) return now;
        QThread::msleep(50);
    }
}

// A desk with the register of a server behind a link open, over the link.
class TDeskOverLink {
public:
    // Empty when the register is open, else why not.
    QString Open() {
        if (!FLink.Ok()) return FLink.Problem();
        FDatabase = FLink.Server().NewDatabase();
        try {
            CreateServerRegister(FLink.Server().SocketConnection(FDatabase));
            FEngine = std::make_unique<TPostgresEngine>(FLink.Connection(FDatabase));
            FEngine->SetAnswerTimeout(kAnswerBound);
            TEngineTable table{RegisterTableName(), {}};
            for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
            FEngine->Open(table);
        } catch (const EStoreError& error) {
            return QStringLiteral("the register over the link: ") + error.Message();
        }
        return QString();
    }

    TNetworkLink& Link() { return FLink; }
    TPostgresEngine& Engine() { return *FEngine; }
    // As the superuser on the server's own machine, whatever the link does.
    QStringList Sql(const QString& sql) const { return FLink.Server().Sql(FDatabase, sql); }

    // The bag numbered `number` added as the desk adds it; its key, or 0 with the refusal in
    // `refusal`.
    TRowKey Post(const QString& number, QString* refusal) {
        try {
            const auto write = FEngine->BeginWrite(TWriteKind::Post);
            const TRowKey key = FEngine->Insert(BagNumbered(number));
            write->Commit();
            return key;
        } catch (const EStoreError& error) {
            *refusal = error.Message();
            return 0;
        }
    }

private:
    TNetworkLink FLink;
    QString FDatabase;
    // Ends before the link.
    std::unique_ptr<TPostgresEngine> FEngine;
};

// A bag stored over the link, a write over the cut link refused in time as a lost connection,
// and the desk's next write stored by itself once the link is back.
void CheckCutAndHeal(TDeskOverLink& desk) {
    QString refusal;
    ASSERT_NE(desk.Post(QStringLiteral("1001"), &refusal), 0) << refusal.toStdString();

    ASSERT_TRUE(desk.Link().Cut()) << desk.Link().Problem().toStdString();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(desk.Post(QStringLiteral("1002"), &refusal), 0);
    const qint64 took = clock.elapsed();
    EXPECT_THAT(refusal.toStdString(), HasSubstr(kLost));
    EXPECT_THAT(refusal.toStdString(), HasSubstr("Запись не сохранена"));
    EXPECT_LT(took, kAnswerBound + kSlack) << refusal.toStdString();
    EXPECT_FALSE(desk.Engine().Connected());

    ASSERT_TRUE(desk.Link().Heal()) << desk.Link().Problem().toStdString();
    refusal.clear();
    EXPECT_NE(desk.Post(QStringLiteral("1003"), &refusal), 0) << refusal.toStdString();
    EXPECT_TRUE(desk.Engine().Connected());
    EXPECT_EQ(desk.Sql(QStringLiteral("SELECT \"Номер сумки\" FROM \"Clients\" ORDER BY id")),
              QStringList({"1001", "1003"}));
}

TEST(ServerPartition, AWriteOverACutLinkIsRefusedInTimeAndTheNextIsStoredOnceTheLinkIsBack) {
    TDeskOverLink desk;
    const QString problem = desk.Open();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    CheckCutAndHeal(desk);
}

TEST(ServerPartition, ACommitWhoseAnswerIsLostIsStoredAndSentAgainUnderItsIdIsStoredOnce) {
    TDeskOverLink desk;
    const QString problem = desk.Open();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_TRUE(desk.Engine().SentOnce());
    const QString entry = QStringLiteral("5b0c9e4a-2f61-4d3b-9a47-0c1d2e3f4a5b");
    const std::vector<QVariant> bag = BagNumbered(QStringLiteral("2207"));

    // The bag added and the commit sent, its answer lost on the way back.
    QString refusal;
    try {
        const auto write = desk.Engine().BeginWrite(TWriteKind::Post);
        desk.Engine().InsertOnce(entry, bag);
        ASSERT_TRUE(desk.Link().CutAnswers()) << desk.Link().Problem().toStdString();
        write->Commit();
    } catch (const EStoreError& error) {
        refusal = error.Message();
    }
    EXPECT_THAT(refusal.toStdString(), HasSubstr(kLost));

    // The server has it, under the desk's id, with the key the desk never heard of.
    const QString sent =
        QStringLiteral("SELECT \"key\" FROM \"ClientsSent\" WHERE entry = '%1'").arg(entry);
    const QString key = WaitFor([&] { return desk.Sql(sent).value(0); }, kServerWait);
    ASSERT_FALSE(key.isEmpty()) << "the commit did not reach the server";
    EXPECT_EQ(
        desk.Sql(QStringLiteral("SELECT \"Номер сумки\" FROM \"Clients\" WHERE id = %1").arg(key)),
        QStringList({"2207"}));

    // Sent again once the link is back, as the desk's journal sends it: the first answer.
    ASSERT_TRUE(desk.Link().Heal()) << desk.Link().Problem().toStdString();
    TRowKey again = 0;
    try {
        const auto write = desk.Engine().BeginWrite(TWriteKind::Post);
        again = desk.Engine().InsertOnce(entry, bag);
        write->Commit();
    } catch (const EStoreError& error) {
        ADD_FAILURE() << "sent again: " << error.what();
    }
    EXPECT_EQ(QString::number(again), key);
    EXPECT_EQ(desk.Sql(QStringLiteral("SELECT count(*) FROM \"Clients\"")), QStringList({"1"}));
    EXPECT_EQ(desk.Sql(sent), QStringList({key}));
}

// While the link lives its traces are seen (so that the check can fail); once it has ended,
// cut as it was, none is left: no process of it, none in its namespaces, no namespace held or
// mounted, no interface or table of its names where the test now is.
TEST(NetworkLink, LeavesNothingOfItselfOnceItEnds) {
    TLinkTraces traces;
    {
        TNetworkLink link;
        ASSERT_TRUE(link.Ok()) << link.Problem().toStdString();
        ASSERT_TRUE(link.Cut()) << link.Problem().toStdString();
        traces = link.Traces();
        const std::vector<std::string> living = Lines(LeftBehind(traces));
        EXPECT_THAT(living, Contains(HasSubstr("(bash) still runs")));
        EXPECT_THAT(living, Contains(HasSubstr("(postgres) still runs")));
        EXPECT_THAT(living, Contains(HasSubstr("in the link's server's namespace")));
        EXPECT_THAT(living, Contains(HasSubstr("in the link's desk's namespace")));
        EXPECT_THAT(living, Contains(HasSubstr("holds the link's server's namespace open")));
        EXPECT_THAT(living,
                    Contains(HasSubstr("the interface " + traces.DeskInterface.toStdString())));
    }
    EXPECT_THAT(Lines(LeftBehind(traces)), IsEmpty());
}

// The same desk as an ordinary user's (the user nobody, when the tests run as root): its own
// user namespace, the server run as that user.
TEST(NetworkLink, AnOrdinaryUsersDeskIsCutAndHealedAndItsLinkLeavesNothing) {
    if (RanAsUnprivilegedUser()) return;
    TLinkTraces traces;
    {
        TDeskOverLink desk;
        const QString problem = desk.Open();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        CheckCutAndHeal(desk);
        traces = desk.Link().Traces();
        EXPECT_THAT(Lines(LeftBehind(traces)), Contains(HasSubstr("(postgres) still runs")));
    }
    EXPECT_THAT(Lines(LeftBehind(traces)), IsEmpty());
}

}  // namespace
