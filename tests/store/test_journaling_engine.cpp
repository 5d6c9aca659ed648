// A desk on a register on the server works on while the server is away: its writes kept in the
// desk's journal and shown in its view, marked; sent by the courier when the server answers, each
// bag once; the server's refusals told once and answered by the operator (changed and sent again,
// made over another desk's change, or dropped); the view read again (F5) keeping what waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "store/DataModuleUnit.h"
#include "store/StoreError.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "support/DeskOperator.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

class JournalingDesk : public ServerRegisterTest, protected TDeskOperator {
protected:
    JournalingDesk() : TDeskOperator([this]() -> TForm2& { return *FDesk; }) {}

    void SetUp() override {
        ServerRegisterTest::SetUp();
        ASSERT_TRUE(FDir.isValid());
        OpenDesk();
    }
    void TearDown() override {
        FDesk.reset();
        Server().Start();
    }

    // The desk's data module on the register, its journal in the desk's folder.
    void OpenDesk() {
        FDesk.reset();
        FDesk = std::make_unique<TForm2>();
        FDesk->SetServer(Connection(), FDir.filePath("register.ini"));
        FDesk->Load();
        ASSERT_NE(FDesk->Journaling(), nullptr);
    }
    TADOTable& Table() { return *FDesk->ADOTable1; }
    TJournalingEngine& Engine() { return *FDesk->Journaling(); }

    QStringList Bags() const {
        return Sql("SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\" ORDER BY id");
    }
    // The server back, and the courier told to go now (as F5 tells it); waits until nothing is
    // left to send.
    void ServerBack() {
        Server().Start();
        Engine().SendNow();
        ASSERT_TRUE(WaitFor([&] {
            const TJournalState state = Engine().State();
            return !state.Away && state.Waiting == 0;
        })) << "still waiting: "
            << Engine().State().Waiting;
    }

    QTemporaryDir FDir;
    std::unique_ptr<TForm2> FDesk;
};

TEST_F(JournalingDesk, ThroughAnOutageTheOperatorWorksOnAndEachBagReachesTheServerOnce) {
    Add("100", "Иванов");
    EXPECT_EQ(Bags(), QStringList({"100\tИванов"}));

    Server().Stop();
    // Neither write reaches the server, and neither is refused: both are kept on the desk.
    Add("200", "Кошкина");
    Change("100", FDesk->ADOTable1WideStringField5, "Иванов И.");
    Add("300", "Сидоров");
    Table().MoveTo(Row("300"));
    Table().Delete();
    EXPECT_TRUE(Engine().State().Away);
    EXPECT_EQ(Engine().State().Waiting, 4);
    // New bags are placed at the current row while the view is not read again.
    EXPECT_EQ(Sorted(Shown()), QStringList({"100\tИванов И. *", "200\tКошкина *"}));
    // Changed again while still away: kept after the first change.
    Change("200", FDesk->ADOTable1WideStringField5, "Кошкина А.");

    ServerBack();
    EXPECT_EQ(Bags(), QStringList({"100\tИванов И.", "200\tКошкина А."}));
    EXPECT_EQ(Sorted(Shown()), QStringList({"100\tИванов И.", "200\tКошкина А."}));
    // The bag added while away is the server's bag now: changed live, under the key it got.
    Change("200", FDesk->ADOTable1WideStringField5, "Кошкина Анна");
    EXPECT_EQ(Bags(), QStringList({"100\tИванов И.", "200\tКошкина Анна"}));
    Table().Refresh();
    EXPECT_EQ(Shown(), QStringList({"100\tИванов И.", "200\tКошкина Анна"}));
    EXPECT_EQ(TDeskJournal(Engine().JournalPath()).Entries().size(), 0u);
}

TEST_F(JournalingDesk, EntriesLeftWaitingAreSentByTheNextSessionOfTheDesk) {
    Server().Stop();
    Add("400", "Петров");
    Add("401", "Петрова");
    // The program ends with both waiting; the next start finds the server up.
    FDesk.reset();
    Server().Start();
    OpenDesk();
    ASSERT_TRUE(WaitFor([&] { return Engine().State().Waiting == 0; }));
    EXPECT_EQ(Bags(), QStringList({"400\tПетров", "401\tПетрова"}));
    Table().Refresh();
    EXPECT_EQ(Shown(), QStringList({"400\tПетров", "401\tПетрова"}));
}

TEST_F(JournalingDesk, WhileItsEntriesWaitTheViewReadAgainShowsThemWhereTheyStand) {
    Add("500", "Белов");
    Add("501", "Чернов");
    Add("502", "Седов");
    Server().Stop();
    Change("500", FDesk->ADOTable1WideStringField5, "Белова");
    Table().MoveTo(Row("501"));
    Table().Delete();
    Add("503", "Новиков");
    Server().Start();
    // The server answers, but takes no write for now: another program holds the record of the
    // writes sent, so the courier's sending waits and gives up, and the entries wait.
    auto holder = std::unique_ptr<PGconn, decltype(&PQfinish)>(
        PQconnectdb(Connection().toUtf8().constData()), &PQfinish);
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK);
    for (const char* sql : {"BEGIN", "LOCK TABLE \"ClientsSent\" IN EXCLUSIVE MODE"})
        PQclear(PQexec(holder.get(), sql));
    Table().Refresh();
    EXPECT_EQ(Shown(), QStringList({"500\tБелова *", "502\tСедов", "503\tНовиков *"}));
    EXPECT_EQ(Engine().State().Waiting, 3);
    PQclear(PQexec(holder.get(), "ROLLBACK"));
    Engine().SendNow();
    ASSERT_TRUE(WaitFor([&] { return Engine().State().Waiting == 0; }));
    EXPECT_EQ(Bags(), QStringList({"500\tБелова", "502\tСедов", "503\tНовиков"}));
}

TEST_F(JournalingDesk, ANumberAnotherDeskTookIsRefusedToldOnceAndTheChangedBagGoesThrough) {
    Server().Stop();
    Add("700", "мой");
    Server().Start();
    // Another desk, on the server all along, took the number meanwhile.
    Done("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('700', 'чужой')");
    Engine().SendNow();
    ASSERT_TRUE(WaitFor([&] { return Engine().State().Refused == 1; }));
    const std::vector<TJournalEntry> told = Engine().TakeRefusals();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Reason, "сумка с номером «700» уже есть в реестре");
    EXPECT_TRUE(Engine().TakeRefusals().empty());
    Table().Refresh();
    EXPECT_EQ(Shown(), QStringList({"700\tчужой", "700\tмой !"}));

    // The operator gives the bag its own number: the refused adding is sent again with it.
    Change("700", FDesk->ADOTable1WideStringField, "701", "мой");
    ASSERT_TRUE(WaitFor([&] {
        const TJournalState state = Engine().State();
        return state.Waiting == 0 && state.Refused == 0;
    }));
    EXPECT_EQ(Bags(), QStringList({"700\tчужой", "701\tмой"}));
    EXPECT_TRUE(Engine().TakeRefusals().empty());
}

// A change refused because another desk changed the bag meanwhile, answered by the operator.
struct TAnswer {
    const char* Name;
    bool Retry;  // "Отправить снова"; otherwise "Удалить запись…"
    const char* Register;  // the bag's name on the server after the answer
};

class RefusedChange : public JournalingDesk, public ::testing::WithParamInterface<TAnswer> {};

TEST_P(RefusedChange, IsMadeOverTheOtherDesksChangeOrDropped) {
    Add("800", "Орлов");
    Server().Stop();
    Change("800", FDesk->ADOTable1WideStringField5, "Орлов О.");
    Server().Start();
    Done("UPDATE \"Clients\" SET \"ФИО\" = 'Орлов Олег' WHERE \"Номер сумки\" = '800'");
    Engine().SendNow();
    ASSERT_TRUE(WaitFor([&] { return Engine().State().Refused == 1; }));
    ASSERT_EQ(Engine().TakeRefusals().size(), 1u);
    const qint64 seq = TDeskJournal(Engine().JournalPath()).Entries().at(0).Seq;

    if (GetParam().Retry)
        Engine().RetryEntry(seq);
    else
        Engine().DropEntry(seq);
    ASSERT_TRUE(WaitFor([&] {
        const TJournalState state = Engine().State();
        return state.Waiting == 0 && state.Refused == 0;
    }));
    EXPECT_EQ(Bags(), QStringList({QStringLiteral("800\t") + GetParam().Register}));
    Table().Refresh();
    EXPECT_EQ(Shown(), QStringList({QStringLiteral("800\t") + GetParam().Register}));
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedChange,
                         ::testing::Values(TAnswer{"SentAgain", true, "Орлов О."},
                                           TAnswer{"Dropped", false, "Орлов Олег"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(JournalingDesk, ABagAddedHereWhoseAddingWasRefusedIsDeletedWithoutTheServer) {
    Done("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('900', 'чужой')");
    Table().Refresh();
    Server().Stop();
    Add("900", "мой");
    Change("900", FDesk->ADOTable1WideStringField5, "мой, изменён");
    ServerBack();
    ASSERT_EQ(Engine().State().Refused, 2);
    Table().Refresh();
    const int mine = Row("900") + 1;  // after the server's own bag of that number
    ASSERT_EQ(Table().DisplayText(mine, 6), "мой, изменён");
    Table().MoveTo(mine);
    Table().Delete();
    EXPECT_EQ(Engine().State().Refused, 0);
    EXPECT_EQ(TDeskJournal(Engine().JournalPath()).Entries().size(), 0u);
    EXPECT_EQ(Bags(), QStringList({"900\tчужой"}));
}

TEST_F(JournalingDesk, AFrozenServerHoldsUpNeitherTheGridsReadsNorTheOperatorsWork) {
    // Three thousand bags: pages beyond the first that the desk has not read.
    Done(
        "INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") SELECT i::text, 'Ф' FROM "
        "generate_series(1, 3000) AS i");
    Table().Refresh();
    ASSERT_TRUE(Table().Paged());
    ASSERT_EQ(Table().RecordCount(), 3000);
    Server().Freeze();
    // The grid asks for rows far down: the call returns with the server frozen, the rows shown
    // empty, and the operator moves on to another bag, shown as its row comes.
    Table().FetchRows(2500, 20);
    EXPECT_FALSE(Table().RowRead(2510));
    EXPECT_EQ(Table().DisplayText(2510, 0), "");
    Table().MoveTo(2505);
    EXPECT_FALSE(Table().CurrentRead());
    Server().Thaw();
    ASSERT_TRUE(WaitFor([&] { return Table().RowRead(2510) && Table().CurrentRead(); }));
    EXPECT_EQ(Table().DisplayText(2510, 0), "2511");
    EXPECT_EQ(FDesk->ADOTable1WideStringField->AsString(), "2506");
}

TEST_F(JournalingDesk, WithoutTheServerTheDeskOpensOnWhatItSawLastAndTakesTheServerUpLater) {
    Add("100", "Андреев");
    Add("101", "Борисов");
    Table().Refresh();
    ReadAll();
    // The program ends; the next start finds the server away.
    FDesk.reset();
    Server().Stop();
    FDesk = std::make_unique<TForm2>();
    FDesk->SetServer(Connection(), FDir.filePath("register.ini"));
    EXPECT_THROW(FDesk->Load(), EStoreError);
    ASSERT_TRUE(Engine().CanWorkWithoutServer());
    Engine().SetWorkWithoutServer(true);
    FDesk->Load();
    EXPECT_TRUE(Engine().State().WithoutServer);
    EXPECT_TRUE(Engine().State().ViewTaken.isValid());
    EXPECT_FALSE(Table().Paged());
    EXPECT_EQ(Shown(), QStringList({"100	Андреев", "101	Борисов"}));
    // The operator works on it: a change, a new bag, and a number the copy holds refused.
    Change("101", FDesk->ADOTable1WideStringField5, "Борисова");
    Add("102", "Васильев");
    EXPECT_THROW(Add("100", "другой"), EStoreError);
    Table().Cancel();
    EXPECT_EQ(Sorted(Shown()),
              QStringList({"100	Андреев", "101	Борисова *", "102	Васильев *"}));

    Server().Start();
    Engine().SendNow();
    ASSERT_TRUE(WaitFor([&] {
        const TJournalState state = Engine().State();
        return !state.WithoutServer && !state.Away && state.Waiting == 0;
    }));
    EXPECT_TRUE(Engine().TakeServerBack());
    EXPECT_FALSE(Engine().TakeServerBack());
    Table().Refresh();
    EXPECT_TRUE(Table().Paged());
    EXPECT_EQ(Shown(), QStringList({"100	Андреев", "101	Борисова", "102	Васильев"}));
    EXPECT_EQ(Bags(), QStringList({"100	Андреев", "101	Борисова", "102	Васильев"}));
}

TEST_F(JournalingDesk, TheCopyOfWhatTheDeskSawIsKeptAsTheServerGoesAway) {
    Add("200", "Григорьев");
    Table().Refresh();
    ReadAll();
    Server().Stop();
    // The server found away by a write: the copy is written off the window's thread, and is
    // there for a start after a kill, which ends no session.
    Add("201", "Дмитриев");
    const auto kept = [&] {
        QDateTime taken;
        QStringList numbers;
        for (const TDeskJournal::TViewRow& row : TDeskJournal(Engine().JournalPath()).View(&taken))
            numbers << row.Values.at(0).toString();
        return numbers;
    };
    ASSERT_TRUE(WaitFor([&] { return !kept().isEmpty(); }));
    EXPECT_EQ(kept(), QStringList({"200"}));
}

TEST_F(JournalingDesk, ASettingsFileTheDeskRefusesItselfIsNoReasonToWorkWithoutTheServer) {
    FDesk.reset();
    FDesk = std::make_unique<TForm2>();
    FDesk->SetServer(Connection() + " password=sekret", FDir.filePath("register.ini"));
    EXPECT_THROW(FDesk->Load(), EStoreError);
    EXPECT_FALSE(Engine().CanWorkWithoutServer());
}

TEST_F(JournalingDesk, ABagNumberTakenOnThisDeskWhileAwayIsRefusedAtOnce) {
    Server().Stop();
    Add("950", "первый");
    Table().Insert();
    FDesk->ADOTable1WideStringField->SetAsString("950");
    try {
        Table().Post();
        ADD_FAILURE() << "a second bag 950 was kept";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("«950» уже есть"));
    }
    Table().Cancel();
    EXPECT_EQ(Engine().State().Waiting, 1);
}

TEST_F(JournalingDesk, AJournalThatCannotBeOpenedLeavesTheDeskOnTheServerAloneAndSaysWhy) {
    FDesk.reset();
    QFile other(FDir.filePath("journal.db"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not a journal, a text of another program");
    other.close();
    OpenDesk();
    EXPECT_THAT(Engine().State().Problem.toStdString(), HasSubstr("не журнал этой программы"));
    Add("990", "живой");
    EXPECT_EQ(Bags(), QStringList({"990\tживой"}));
    Server().Stop();
    Table().Insert();
    FDesk->ADOTable1WideStringField->SetAsString("991");
    EXPECT_THROW(Table().Post(), EStoreError);
    QFile kept(FDir.filePath("journal.db"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a journal, a text of another program"));
}

}  // namespace
