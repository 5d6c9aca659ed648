// A desk killed (SIGKILL, as a power cut or the task manager ends it) loses nothing its operator
// saved: the writes kept in its journal while the server was away are sent by the next session of
// the desk, on the same folder, each once; and a desk killed while its courier sends the journal
// leaves the rest to the next session, which sends it without doubling a bag, even the one whose
// commit reached the server as the desk died. The killed desk is a program of its own
// (journal_desk_probe.cpp), ended by its PID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "store/DataModuleUnit.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "store/schema/SqlQuoting.h"
#include "support/DeskOperator.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;

using Session = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// The first row's first field of `sql` run on `connection`; "ERROR: …" when it failed.
QString Ask(PGconn* connection, const QString& sql) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(connection, sql.toUtf8().constData()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(result.get()));
    return PQntuples(result.get()) > 0 ? QString::fromUtf8(PQgetvalue(result.get(), 0, 0))
                                       : QString();
}

class KilledDesk : public ServerRegisterTest {
protected:
    void SetUp() override {
        ServerRegisterTest::SetUp();
        ASSERT_TRUE(FDir.isValid());
    }
    void TearDown() override {
        FNext.reset();
        // A desk that is still running when a check failed is ended here, by its PID.
        if (FProbe.state() != QProcess::NotRunning) {
            ::kill(pid_t(FProbe.processId()), SIGKILL);
            FProbe.waitForFinished(10000);
        }
        Server().Start();
    }

    // The desk started as a program of its own on the folder; its "ready".
    void StartProbe() {
        FProbe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProbe.start(QStringLiteral(KVIRT_JOURNAL_DESK_PROBE), {Connection(), FDir.path()});
        ASSERT_TRUE(FProbe.waitForStarted(10000)) << FProbe.errorString().toStdString();
        ASSERT_EQ(Answer(), "ready");
    }
    // The probe's next line, 30 s at most.
    QString Answer() {
        QElapsedTimer clock;
        clock.start();
        while (!FProbe.canReadLine() && clock.elapsed() < 30000)
            FProbe.waitForReadyRead(int(std::max<qint64>(1, 30000 - clock.elapsed())));
        return QString::fromUtf8(FProbe.readLine()).trimmed();
    }
    // Tells the probe `command` and gives its answer.
    QString Tell(const QString& command) {
        FProbe.write((command + '\n').toUtf8());
        FProbe.waitForBytesWritten(10000);
        return Answer();
    }
    // Ends the probe as SIGKILL ends it, by its PID.
    void Kill() {
        ASSERT_EQ(::kill(pid_t(FProbe.processId()), SIGKILL), 0);
        ASSERT_TRUE(FProbe.waitForFinished(10000));
        EXPECT_EQ(FProbe.exitStatus(), QProcess::CrashExit);
    }

    // The desk's next session, in this process, on the same folder; waits until it has sent
    // what waits.
    void NextSession() {
        FNext = std::make_unique<TForm2>();
        FNext->SetServer(Connection(), FDir.filePath("register.ini"));
        FNext->Load();
        ASSERT_NE(FNext->Journaling(), nullptr);
        ASSERT_TRUE(WaitFor([&] {
            const TJournalState state = FNext->Journaling()->State();
            return !state.Away && state.Waiting == 0;
        })) << "still waiting: "
            << FNext->Journaling()->State().Waiting;
        EXPECT_EQ(FNext->Journaling()->State().Refused, 0);
    }
    std::vector<TJournalEntry> Journal() const {
        return TDeskJournal(TDeskJournal::PathIn(FDir.path())).Entries();
    }
    QStringList Bags() const {
        return Sql("SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\" ORDER BY id");
    }
    // The bags the next session shows, with "*" or "!" for one marked.
    QStringList Shown() {
        TADOTable& table = *FNext->ADOTable1;
        table.Refresh();
        // The pages read ahead come through the event loop.
        table.FetchRows(0, table.RecordCount());
        EXPECT_TRUE(WaitFor([&] {
            for (int row = 0; row < table.RecordCount(); ++row)
                if (!table.RowRead(row)) return false;
            return true;
        }));
        QStringList shown;
        for (int row = 0; row < table.RecordCount(); ++row)
            shown << table.DisplayText(row, 0) + '\t' + table.DisplayText(row, 6) +
                         (table.RowMark(row) == TRowMark::None ? "" : " !*");
        return shown;
    }

    QTemporaryDir FDir;
    QProcess FProbe;
    std::unique_ptr<TForm2> FNext;
};

TEST_F(KilledDesk, TheWritesItSavedWhileTheServerWasAwayAreSentOnceByItsNextSession) {
    StartProbe();
    ASSERT_EQ(Tell("add 100 Иванов"), "saved");
    ASSERT_EQ(Tell("add 101 Петров"), "saved");
    ASSERT_EQ(Bags(), QStringList({"100\tИванов", "101\tПетров"}));

    Server().Stop();
    const QStringList writes = {"add 200 Кошкина",      "rename 100 Иванов И.", "delete 101",
                                "add 201 Орлов",        "rename 201 Орлов О.",  "add 202 Белов",
                                "rename 200 Кошкина А."};
    for (const QString& write : writes) ASSERT_EQ(Tell(write), "saved") << write.toStdString();
    // Killed the moment its last write is saved.
    Kill();

    const std::vector<TJournalEntry> kept = Journal();
    ASSERT_EQ(kept.size(), size_t(writes.size()));
    QStringList ids;
    for (const TJournalEntry& entry : kept) {
        EXPECT_FALSE(entry.Refused);
        ids << SqlLiteral(entry.Entry);
    }
    Server().Start();
    NextSession();
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Bags(),
              QStringList({"100\tИванов И.", "200\tКошкина А.", "201\tОрлов О.", "202\tБелов"}));
    EXPECT_EQ(
        Sql("SELECT what, COALESCE(after, before)->>'Номер сумки' FROM \"ClientsHistory\" "
            "WHERE what <> 'import' ORDER BY id"),
        QStringList({"insert\t100", "insert\t101", "insert\t200", "update\t100", "delete\t101",
                     "insert\t201", "update\t201", "insert\t202", "update\t200"}));
    EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM \"ClientsSent\" WHERE entry IN (%1)")
                      .arg(ids.join(", "))),
              QStringList({QString::number(kept.size())}));
    EXPECT_EQ(Shown(),
              QStringList({"100\tИванов И.", "200\tКошкина А.", "201\tОрлов О.", "202\tБелов"}));
}

TEST_F(KilledDesk, KilledWhileItsCourierSendsItLeavesTheRestToTheNextSessionEachBagOnce) {
    // The test's own session on the register: it holds the lock of one bag's number, so that the
    // courier's sending stops at that bag, in its transaction, and the desk is killed there.
    Session own(PQconnectdb(Connection().toUtf8().constData()), &PQfinish);
    ASSERT_EQ(PQstatus(own.get()), CONNECTION_OK);
    // The bags' numbers: those before the held one are of other locks than its (the server's
    // write functions lock a number by its hash, one of 64 locks).
    QStringList candidates;
    for (int i = 1; i <= 400; ++i) candidates << QStringLiteral("K%1").arg(i, 3, 10, QChar('0'));
    QStringList quoted;
    for (const QString& number : candidates) quoted << SqlLiteral(number);
    const QStringList locks = Sql(QStringLiteral("SELECT pg_catalog.hashtext(n) & 63 FROM "
                                                 "unnest(ARRAY[%1]) WITH ORDINALITY AS u(n, i) "
                                                 "ORDER BY i")
                                      .arg(quoted.join(", ")));
    ASSERT_EQ(locks.size(), candidates.size());
    constexpr int kBefore = 60, kAfter = 59;
    const QString held = candidates[0];
    QStringList numbers;
    for (int i = 1; i < candidates.size() && numbers.size() < kBefore; ++i)
        if (locks[i] != locks[0]) numbers << candidates[i];
    ASSERT_EQ(numbers.size(), kBefore);
    numbers << held;
    for (int i = 1; i < candidates.size() && numbers.size() < kBefore + 1 + kAfter; ++i)
        if (!numbers.contains(candidates[i])) numbers << candidates[i];
    ASSERT_EQ(Ask(own.get(),
                  QStringLiteral("SELECT pg_catalog.pg_advisory_lock(20192, %1)").arg(locks[0])),
              "");

    StartProbe();
    // The desk cut off from the server, which runs on: no new session to the register's
    // database, and the desk's sessions ended.
    ASSERT_EQ(
        Server().Sql("postgres",
                     QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(FDatabase)),
        QStringList());
    ASSERT_EQ(Server().Sql("postgres",
                           QStringLiteral("SELECT bool_and(pg_catalog.pg_terminate_backend(pid, "
                                          "5000)) FROM pg_catalog.pg_stat_activity WHERE "
                                          "datname = '%1' AND pid <> %2")
                               .arg(FDatabase)
                               .arg(PQbackendPID(own.get()))),
              QStringList({"t"}));
    for (const QString& number : numbers)
        ASSERT_EQ(Tell(QStringLiteral("add %1 Сумка %1").arg(number)), "saved");
    ASSERT_EQ(Tell("state"), QStringLiteral("state %1 0 AWAY").arg(numbers.size()));

    ASSERT_EQ(
        Server().Sql("postgres",
                     QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(FDatabase)),
        QStringList());
    ASSERT_EQ(Tell("send"), "sending");
    // The courier has sent the bags before the held one and waits for its lock.
    QElapsedTimer clock;
    clock.start();
    const QString sql = QStringLiteral(
        "SELECT (SELECT count(*) FROM \"Clients\") || ' ' || EXISTS (SELECT 1 FROM "
        "pg_catalog.pg_stat_activity WHERE datname = pg_catalog.current_database() AND "
        "wait_event_type = 'Lock' AND pid <> pg_catalog.pg_backend_pid())");
    const QString waiting = QStringLiteral("%1 true").arg(kBefore);
    QString seen;
    while ((seen = Ask(own.get(), sql)) != waiting && clock.elapsed() < 30000) QThread::msleep(10);
    ASSERT_EQ(seen, waiting);
    Kill();

    // The killed desk's session ends with its transaction undone (at the lock's timeout).
    clock.restart();
    const QString others = QStringLiteral(
        "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE datname = "
        "pg_catalog.current_database() AND pid <> pg_catalog.pg_backend_pid()");
    while ((seen = Ask(own.get(), others)) != "0" && clock.elapsed() < 30000) QThread::msleep(10);
    ASSERT_EQ(seen, "0");
    const std::vector<TJournalEntry> left = Journal();
    ASSERT_EQ(left.size(), size_t(numbers.size() - kBefore));
    ASSERT_EQ(left[0].Values.at(0).toString(), held);
    // Its commit reached the server as the desk died, the answer never read: applied under the
    // entry's id.
    QStringList add = {SqlLiteral(left[0].Entry)};
    for (const QVariant& value : left[0].Values) add << Literal(value);
    ASSERT_EQ(
        Ask(own.get(), QStringLiteral("SELECT \"ClientsAdd\"(%1) IS NOT NULL").arg(add.join(", "))),
        "t");
    ASSERT_EQ(Ask(own.get(),
                  QStringLiteral("SELECT pg_catalog.pg_advisory_unlock(20192, %1)").arg(locks[0])),
              "t");

    NextSession();
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Sql("SELECT \"Номер сумки\" FROM \"Clients\" GROUP BY 1 HAVING count(*) > 1"),
              QStringList());
    QStringList expected;
    for (const QString& number : numbers) expected << number + '\t' + "Сумка " + number;
    EXPECT_EQ(Bags(), expected);
    EXPECT_EQ(Sql("SELECT count(*) FROM \"ClientsSent\""),
              QStringList({QString::number(numbers.size())}));
    EXPECT_EQ(Sql("SELECT count(*) FROM \"ClientsHistory\" WHERE what = 'insert'"),
              QStringList({QString::number(numbers.size())}));
    EXPECT_EQ(Shown(), expected);
}

}  // namespace
