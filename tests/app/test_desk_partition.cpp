// The window of a desk cut off from its register server by the network (the server behind a link
// of its own, tests/support/NetworkLink.h): the operator's bag saved over a cut link is kept in
// the desk's journal without a message box, counted and marked, while a page far down waits on
// the dead link the window goes on answering keys and clicks, and once the link is back F5 sends
// the bag, once, and the rows far down come; a commit whose answer is lost on the way back is
// kept under its own id and leaves one bag on the server; a number another desk took while this
// one was cut off is refused once, counted, and the bag renumbered in the form is accepted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "AppFixture.h"
#include "store/DataModuleUnit.h"
#include "store/DataSet.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "tests/support/NetworkLink.h"
#include "tests/support/UnprivilegedRun.h"

namespace {

// Armed by a case: the link whose answers are cut as soon as the window's next bag added live has
// its key from the server, so that the write's COMMIT reaches the server and its answer is lost.
std::atomic<TNetworkLink*> gCutAnswersAfterInsert{nullptr};

}  // namespace

// The linker's names of TPostgresEngine::InsertOnce and of the function standing in for it
// (tests/app/CMakeLists.txt): the desk's insert goes to the server as ever, and only then is the
// link cut when a case armed it. The courier's inserts, on its own thread, pass untouched.
extern "C" TRowKey __real__ZN15TPostgresEngine10InsertOnceERK7QStringRKSt6vectorI8QVariantSaIS4_EE(
    TPostgresEngine* engine, const QString& entry, const std::vector<QVariant>& values);
extern "C" TRowKey __wrap__ZN15TPostgresEngine10InsertOnceERK7QStringRKSt6vectorI8QVariantSaIS4_EE(
    TPostgresEngine* engine, const QString& entry, const std::vector<QVariant>& values) {
    const TRowKey key =
        __real__ZN15TPostgresEngine10InsertOnceERK7QStringRKSt6vectorI8QVariantSaIS4_EE(
            engine, entry, values);
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        if (TNetworkLink* link = gCutAnswersAfterInsert.exchange(nullptr)) {
            EXPECT_TRUE(link->CutAnswers()) << link->Problem().toStdString();
        }
    }
    return key;
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kAway[] = "Нет связи с сервером реестра — сумки сохраняются на этом рабочем месте";
constexpr char kUnsent[] = "Не отправлена";

// The register far down which the operator scrolls: four hundred pages of fifty bags.
constexpr int kManyBags = 20000;
constexpr int kPageWidth = 50;
// The window's own bound on an answer: its write over a dead link is given up within it (and the
// connection made anew within the link's connect_timeout of 5 s) before the bag is kept. The page
// reader and the courier keep their 10 s.
constexpr int kWindowAnswer = 2000;
// The longest any condition is waited for: the courier's try under way over the dead link (10 s),
// a new connection's attempt (5 s), its next try, with room for a loaded machine.
constexpr int kLongWait = 60000;

QString BagNumber(int record) {
    return QString::number(100000 + record);
}

class DeskPartition : public AppFixture {
protected:
    void TearDown() override {
        gCutAnswersAfterInsert = nullptr;
        // The program first (its courier and page reader end with it), then the link.
        AppFixture::TearDown();
        FLink.reset();
    }

    // The link and its server (the first thing the case makes: an ordinary user's process enters
    // a user namespace of its own only while it has one thread), a register on it with `bags`
    // bags, and register.ini naming it over the link.
    void MakeRegisterBehindLink(int bags) {
        FLink = std::make_unique<TNetworkLink>();
        ASSERT_TRUE(FLink->Ok()) << FLink->Problem().toStdString();
        FDatabase = FLink->Server().NewDatabase();
        CreateServerRegister(FLink->Server().SocketConnection(FDatabase), kPageWidth);
        if (bags == 1) {
            Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('501', 'Сервер')");
        } else {
            Sql(QStringLiteral("INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\", "
                               "\"Получатель\", \"Счет\", \"Инн\", \"Символ\", \"ФИО\") "
                               "SELECT (100000 + i)::text, i, 'Получатель ' || i, "
                               "'40702810900000000001', '7701234567', 2, 'Кассир ' || i "
                               "FROM generate_series(0, %1) AS i")
                    .arg(bags - 1));
        }
        ASSERT_EQ(Sql("SELECT count(*) FROM \"Clients\""), QStringList({QString::number(bags)}));
        QFile ini(QDir(FDir.path()).filePath("register.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[register]\r\nserver=" + FLink->Connection(FDatabase) + "\r\n").toUtf8());
    }

    // The program started over the register behind the link, the window's bound on an answer
    // set.
    void StartDesk() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NE(Form2->Journaling(), nullptr);
        Form2->Journaling()->Server().SetAnswerTimeout(kWindowAnswer);
        EXPECT_EQ(Status(), "");
    }

    // As the superuser over the server's Unix socket, whatever the link does.
    QStringList Sql(const QString& sql) const { return FLink->Server().Sql(FDatabase, sql); }
    QString CountOf(const QString& number) const {
        return Sql(QStringLiteral("SELECT count(*) FROM \"Clients\" WHERE \"Номер сумки\" = '%1'")
                       .arg(number))
            .value(0);
    }

    TDBGrid* Grid() const { return FW->DBGrid1; }
    QAbstractItemModel* Model() const { return Grid()->model(); }
    QScrollBar* Bar() const { return Grid()->verticalScrollBar(); }
    TADOTable* Table() const { return Form2->ADOTable1; }
    // The data set row the grid's row `row` shows.
    int RecordAt(int row) const { return Grid()->TopRecord() - Grid()->rowAt(0) + row; }

    // The operator adds bag `number` with every field the form checks, and saves it.
    void AddBag(const QString& number) {
        Click(FW->Button3);
        TypeInto(FW->DBEdit1, number);
        TypeTheOtherFields();
        Click(FW->Button1);
    }
    // The fields of a new bag but its number.
    void TypeTheOtherFields() {
        TypeInto(FW->DBEdit6, QStringLiteral("12"));
        TypeInto(FW->DBEdit2, QStringLiteral("ООО «Ромашка»"));
        TypeInto(FW->DBEdit3, QStringLiteral("40702810900000000001"));
        TypeInto(FW->DBEdit4, QStringLiteral("7701234567"));
        TypeInto(FW->DBEdit5, QStringLiteral("Кассир этого места"));
    }

    QString Status() const {
        return FW->JournalStatus != nullptr && !FW->statusBar()->isHidden()
                   ? FW->JournalStatus->text()
                   : QString();
    }
    bool WaitForStatus(const std::function<bool(const QString&)>& done) const {
        return QTest::qWaitFor([&] { return done(Status()); }, kLongWait);
    }
    // The grid's last row showing bag `number`, or -1.
    int GridRow(const QString& number) const {
        for (int row = Model()->rowCount() - 1; row >= 0; --row)
            if (Model()->index(row, 0).data().toString() == number) return row;
        return -1;
    }
    QStringList GridNumbers() const {
        QStringList numbers;
        for (int row = 0; row < Model()->rowCount(); ++row)
            numbers << Model()->index(row, 0).data().toString();
        return numbers;
    }
    QString Mark(int row) const { return Model()->index(row, 0).data(Qt::ToolTipRole).toString(); }

    // The rows the window shows, but the current record's, that have been read.
    int RowsReadInView() const {
        int read = 0;
        for (int row = 0; row < Model()->rowCount(); ++row)
            if (RecordAt(row) != Table()->RecNo() && Table()->RowRead(RecordAt(row))) ++read;
        return read;
    }
    // The pages of the rows the window shows have come, and the current bag's.
    bool WaitForTheWindowsRows() const {
        return QTest::qWaitFor(
            [&] {
                for (int row = 0; row < Model()->rowCount(); ++row)
                    if (!Table()->RowRead(RecordAt(row))) return false;
                return Table()->CurrentRead();
            },
            kLongWait);
    }
    void DragThumbTo(int y) { DragThumb(Bar(), y - ThumbCenter(Bar()).y(), 1); }

    void PostingThroughAPartition();
    void CommitAnswerLost();
    void NumberTakenWhileCutOff();

    std::unique_ptr<TNetworkLink> FLink;
    QString FDatabase;
};

// The window on a register of many bags behind the link, the link cut. The operator scrolls far
// down, where no page has been read: the page's read waits on the dead link (the reader makes its
// connection then, within the link's connect_timeout of 5 s), and meanwhile a click on a row there,
// a key in the grid and the fields typed of a new bag are each handled as they come, the window
// showing them at once. The bag saved is kept and marked, no message box; the read far down is
// given up by itself, its rows empty, still no box. The link back and F5: the bag is on the server
// once, the status line is gone, the rows far down come and show their bags.
void DeskPartition::PostingThroughAPartition() {
    ASSERT_NO_FATAL_FAILURE(MakeRegisterBehindLink(kManyBags));
    ASSERT_NO_FATAL_FAILURE(StartDesk());
    ASSERT_TRUE(Table()->Paged());
    ASSERT_TRUE(Grid()->Windowed());
    ASSERT_TRUE(WaitForTheWindowsRows());
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(0));
    // The reads ahead that fail, as the data set tells them.
    QStringList failures;
    QObject watch;
    QObject::connect(Table(), &TADOTable::PageFailed, &watch,
                     [&failures](const QString& why) { failures << why; });

    ASSERT_TRUE(FLink->Cut()) << FLink->Problem().toStdString();
    const int y = Bar()->height() * 3 / 4;
    DragThumbTo(y);
    const int top = Grid()->TopRecord();
    ASSERT_GT(top, kManyBags / 2);
    ASSERT_LT(top, kManyBags - 100);
    ASSERT_GE(Model()->rowCount(), 4);
    EXPECT_EQ(RowsReadInView(), 0);
    EXPECT_EQ(Model()->index(1, 0).data().toString(), "");
    EXPECT_FALSE(Table()->RowRead(top + 2));

    // A click on a row not read: it is current at once, the form and the QR pane wait for it.
    ClickRow(2);
    EXPECT_EQ(Table()->RecNo(), top + 2);
    EXPECT_FALSE(Table()->CurrentRead());
    EXPECT_EQ(FW->DBEdit1->text(), "");
    EXPECT_EQ(FW->lblQRMetrics->text(), "Сумка читается с сервера…");
    // A key in the grid moves it.
    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_Up);
    EXPECT_EQ(Table()->RecNo(), top + 1);
    EXPECT_EQ(Grid()->currentIndex().row(), 1);
    EXPECT_EQ(Model()->headerData(1, Qt::Vertical).toString(), "\u25B6");
    // A new bag there, its fields shown as they are typed.
    Click(FW->Button3);
    EXPECT_EQ(Table()->State(), TDataSetState::Insert);
    TypeInto(FW->DBEdit1, QStringLiteral("900001"));
    EXPECT_EQ(FW->DBEdit1->text(), "900001");
    EXPECT_TRUE(QString::fromStdU16String(FW->QRCode().Text()).startsWith("№ сумки:900001;"));
    TypeTheOtherFields();
    EXPECT_EQ(FW->DBEdit3->text(), "40702810900000000001");
    // All of it handled while the read far down was under way: what the reader has said by now
    // is delivered, and it has said nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(failures, QStringList());
    EXPECT_EQ(RowsReadInView(), 0);

    // Saved over the cut link: kept here, no message box.
    Click(FW->Button1);
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    ASSERT_TRUE(WaitForStatus([](const QString& s) { return s.contains(kAway); }))
        << Status().toStdString();
    EXPECT_THAT(Status().toStdString(), HasSubstr("Ждут отправки на сервер: 1"));
    const int row = GridRow("900001");
    ASSERT_GE(row, 0);
    EXPECT_THAT(Mark(row).toStdString(), HasSubstr(kUnsent));
    EXPECT_TRUE(Model()->index(row, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(CountOf("900001"), "0");
    // The read far down given up by itself; its rows stay empty, and the operator is not told.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.isEmpty(); }, kLongWait));
    EXPECT_EQ(RowsReadInView(), 0);
    for (int other = 0; other < Model()->rowCount(); ++other)
        if (other != row) {
            EXPECT_EQ(Model()->index(other, 0).data().toString(), "") << other;
        }
    EXPECT_EQ(FBoxes.Texts(), QStringList());

    // The link back and F5: sent, once.
    ASSERT_TRUE(FLink->Heal()) << FLink->Problem().toStdString();
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(WaitForStatus([](const QString& s) { return s.isEmpty(); }))
        << Status().toStdString();
    EXPECT_EQ(CountOf("900001"), "1");
    EXPECT_EQ(Sql("SELECT count(*) FROM \"Clients\""),
              QStringList({QString::number(kManyBags + 1)}));
    EXPECT_EQ(Table()->RecordCount(), kManyBags + 1);

    // The bag is the current one still, at the register's end now, not marked.
    ASSERT_TRUE(WaitForTheWindowsRows());
    EXPECT_EQ(Table()->RecNo(), kManyBags);
    EXPECT_EQ(FW->DBEdit1->text(), "900001");
    const int last = Model()->rowCount() - 1;
    EXPECT_EQ(Model()->index(last, 0).data().toString(), "900001");
    EXPECT_EQ(Mark(last), "");
    EXPECT_EQ(Model()->index(last - 1, 0).data().toString(), BagNumber(kManyBags - 1));
    // The rows far down come and show their bags.
    DragThumbTo(y);
    ASSERT_TRUE(WaitForTheWindowsRows());
    EXPECT_GT(Grid()->TopRecord(), kManyBags / 2);
    EXPECT_LT(Grid()->TopRecord(), kManyBags - 100);
    QStringList expected;
    for (int r = 0; r < Model()->rowCount(); ++r) expected << BagNumber(RecordAt(r));
    EXPECT_EQ(GridNumbers(), expected);
    EXPECT_EQ(FBoxes.Texts(), QStringList());
}

// The bag's insert answered, and the link then cut on the way back only: the COMMIT reaches the
// server and is done there, and the desk never hears. (Cut before the save, the answer lost would
// be the BEGIN's: nothing would be done on the server, and the bag would be kept as any other.) The
// desk keeps the write in its journal under the id the server recorded it with, says it waits, and
// marks it. The link back and F5: the server gives the first answer to the write sent again, and
// holds one row of the bag.
void DeskPartition::CommitAnswerLost() {
    ASSERT_NO_FATAL_FAILURE(MakeRegisterBehindLink(1));
    ASSERT_NO_FATAL_FAILURE(StartDesk());
    ASSERT_TRUE(Form2->Journaling()->Server().SentOnce());

    gCutAnswersAfterInsert = FLink.get();
    AddBag("2207");
    ASSERT_EQ(gCutAnswersAfterInsert.load(), nullptr) << "the bag was not added on the server";
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    ASSERT_TRUE(WaitForStatus([](const QString& s) { return s.contains(kAway); }))
        << Status().toStdString();
    EXPECT_THAT(Status().toStdString(), HasSubstr("Ждут отправки на сервер: 1"));
    const int row = GridRow("2207");
    ASSERT_GE(row, 0);
    EXPECT_THAT(Mark(row).toStdString(), HasSubstr(kUnsent));

    // Committed on the server, under the write's id.
    const QString sent = QStringLiteral("SELECT entry FROM \"ClientsSent\"");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sql(sent).isEmpty(); }, kLongWait))
        << "the commit did not reach the server";
    const QStringList ids = Sql(sent);
    ASSERT_EQ(ids.size(), 1) << ids.join(" | ").toStdString();
    EXPECT_EQ(CountOf("2207"), "1");
    // Kept in the desk's journal under the same id.
    {
        const TDeskJournal journal(Form2->Journaling()->JournalPath());
        const std::vector<TJournalEntry> entries = journal.Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].What, TJournalWrite::Insert);
        EXPECT_FALSE(entries[0].Refused);
        EXPECT_EQ(entries[0].Entry, ids[0]);
        ASSERT_EQ(entries[0].Values.size(), 7u);
        EXPECT_EQ(entries[0].Values[0].toString(), "2207");
    }

    ASSERT_TRUE(FLink->Heal()) << FLink->Problem().toStdString();
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(WaitForStatus([](const QString& s) { return s.isEmpty(); }))
        << Status().toStdString();
    EXPECT_EQ(CountOf("2207"), "1");
    EXPECT_EQ(Sql("SELECT count(*) FROM \"Clients\""), QStringList({"2"}));
    EXPECT_EQ(Sql(sent), ids);
    EXPECT_TRUE(TDeskJournal(Form2->Journaling()->JournalPath()).Entries().empty());
    // Read again: the register's two bags, once each, none marked.
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(WaitForTheWindowsRows());
    EXPECT_EQ(GridNumbers(), QStringList({"501", "2207"}));
    EXPECT_EQ(Mark(0), "");
    EXPECT_EQ(Mark(1), "");
    EXPECT_EQ(FBoxes.Texts(), QStringList());
}

// While this desk is cut off, another desk stores bag 503 on the server (its own machine's
// insert, over the server's Unix socket), and this desk's operator adds a bag of the same number:
// kept here. The link back and F5: the server refuses this desk's bag, the operator is told once,
// by name, and the status line counts it refused; the operator renumbers the bag in the form and
// saves it: sent and accepted, the other desk's bag untouched, no second message box.
void DeskPartition::NumberTakenWhileCutOff() {
    ASSERT_NO_FATAL_FAILURE(MakeRegisterBehindLink(1));
    ASSERT_NO_FATAL_FAILURE(StartDesk());

    ASSERT_TRUE(FLink->Cut()) << FLink->Problem().toStdString();
    AddBag("503");
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    ASSERT_TRUE(WaitForStatus([](const QString& s) { return s.contains(kAway); }))
        << Status().toStdString();
    EXPECT_THAT(Status().toStdString(), HasSubstr("Ждут отправки на сервер: 1"));
    Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('503', 'Другое место')");

    ASSERT_TRUE(FLink->Heal()) << FLink->Problem().toStdString();
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FBoxes.Entries.empty(); }, kLongWait));
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "message");
    EXPECT_THAT(FBoxes.Entries[0].Text.toStdString(),
                HasSubstr("сумка с номером «503» уже есть в реестре"));
    ASSERT_TRUE(WaitForStatus([](const QString& s) {
        return s.contains(QStringLiteral("Не приняты сервером: 1"));
    })) << Status().toStdString();
    EXPECT_THAT(Status().toStdString(), Not(HasSubstr(kAway)));
    EXPECT_THAT(Status().toStdString(), Not(HasSubstr("Ждут отправки")));
    // The register as read again once the server answered (F5 pressed while the desk still
    // knew it away): the server's two bags, then the one kept here.
    ASSERT_TRUE(WaitForTheWindowsRows());
    EXPECT_EQ(GridNumbers(), QStringList({"501", "503", "503"}));
    EXPECT_EQ(Mark(1), "");
    EXPECT_THAT(Mark(2).toStdString(), HasSubstr("не принял"));

    // Renumbered in the form and saved.
    ClickRow(2);
    EXPECT_EQ(FW->DBEdit1->text(), "503");
    FW->DBEdit1->setFocus();
    QTest::keyClick(FW->DBEdit1, Qt::Key_A, Qt::ControlModifier);
    TypeKeys(FW->DBEdit1, QStringLiteral("504"));
    EXPECT_EQ(FW->DBEdit1->text(), "504");
    Click(FW->Button1);
    ASSERT_TRUE(WaitForStatus([](const QString& s) { return s.isEmpty(); }))
        << Status().toStdString();
    EXPECT_EQ(Sql("SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\" ORDER BY id"),
              QStringList({"501\tСервер", "503\tДругое место", "504\tКассир этого места"}));
    EXPECT_EQ(FBoxes.Entries.size(), 1u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_TRUE(TDeskJournal(Form2->Journaling()->JournalPath()).Entries().empty());
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(WaitForTheWindowsRows());
    EXPECT_EQ(GridNumbers(), QStringList({"501", "503", "504"}));
    for (int row = 0; row < Model()->rowCount(); ++row) EXPECT_EQ(Mark(row), "") << row;
    EXPECT_EQ(FBoxes.Entries.size(), 1u);
}

TEST_F(DeskPartition, ABagSavedOverACutLinkIsKeptAndTheWindowAnswersWhileAPageFarDownWaits) {
    PostingThroughAPartition();
}

TEST_F(DeskPartition, ACommitWhoseAnswerIsLostIsKeptUnderItsIdAndTheServerHoldsOneBag) {
    CommitAnswerLost();
}

TEST_F(DeskPartition, ANumberTakenWhileCutOffIsToldOnceAndTheRenumberedBagIsAccepted) {
    NumberTakenWhileCutOff();
}

// The same desk as an ordinary user's (the user nobody, when the tests run as root): the link in
// a user namespace of the process's own, made before any thread, the server run as that user.
TEST_F(DeskPartition, AnOrdinaryUsersDeskIsCutOffAndItsRefusedBagRenumberedIsAccepted) {
    if (RanAsUnprivilegedUser()) return;
    NumberTakenWhileCutOff();
}

}  // namespace
