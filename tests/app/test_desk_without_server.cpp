// The window of a desk whose register server stops answering: the operator's bag saved without a
// message box, the status line saying that the bags are kept on this desk and how many wait, the
// bag marked in the grid; the server back and F5: sent, the line gone; a bag number another desk
// took meanwhile: told once, and answered in the desk's journal window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "AppFixture.h"
#include "app/BagHistoryWindow.h"
#include "store/server/ServerCreate.h"
#include "tests/support/PostgresServer.h"

namespace {

using ::testing::HasSubstr;

constexpr char kAway[] = "Нет связи с сервером реестра — сумки сохраняются на этом рабочем месте";

class DeskWithoutServer : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Server().TcpConnection(FDatabase));
        Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('501', 'Сервер')");
        QFile ini(QDir(FDir.path()).filePath("register.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[register]\r\nserver=" + Server().TcpConnection(FDatabase) + "\r\n").toUtf8());
    }
    void TearDown() override {
        Server().Start();
        AppFixture::TearDown();
    }
    QStringList Sql(const QString& sql) const { return Server().Sql(FDatabase, sql); }

    // The operator adds bag `number` with every field the form checks, and saves it.
    void AddBag(const QString& number) {
        Click(FW->Button3);
        TypeInto(FW->DBEdit1, number);
        TypeInto(FW->DBEdit2, QStringLiteral("ООО «Ромашка»"));
        TypeInto(FW->DBEdit3, QStringLiteral("40702810900000000001"));
        TypeInto(FW->DBEdit4, QStringLiteral("7701234567"));
        TypeInto(FW->DBEdit6, QStringLiteral("12"));
        Click(FW->Button1);
    }
    // Runs the event loop until `done`, 30 s at most.
    static bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 30000) return false;
            QTest::qWait(20);
        }
        return true;
    }
    QString Status() const {
        return FW->JournalStatus != nullptr && !FW->statusBar()->isHidden()
                   ? FW->JournalStatus->text()
                   : QString();
    }
    // The grid's row of bag `number`, or -1.
    int GridRow(const QString& number) const {
        QAbstractItemModel* model = FW->DBGrid1->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == number) return row;
        return -1;
    }
    QString Mark(int row) const {
        return FW->DBGrid1->model()->index(row, 0).data(Qt::ToolTipRole).toString();
    }

    QString FDatabase;
};

TEST_F(DeskWithoutServer, TheBagIsKeptMarkedAndCountedThenSentWhenTheServerIsBack) {
    Start();
    EXPECT_EQ(Status(), "");
    const int height = FW->height();
    Server().Stop();
    AddBag("502");
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    ASSERT_TRUE(WaitFor([&] { return Status().contains(kAway); })) << Status().toStdString();
    EXPECT_THAT(Status().toStdString(), HasSubstr("Ждут отправки на сервер: 1"));
    // The status line is below the window's fixed area, which keeps its size.
    EXPECT_GT(FW->height(), height);
    EXPECT_EQ(FW->ClientArea->size(), QSize(778, 547));
    const int row = GridRow("502");
    ASSERT_GE(row, 0);
    EXPECT_THAT(Mark(row).toStdString(), HasSubstr("Не отправлена"));
    EXPECT_TRUE(FW->DBGrid1->model()->index(row, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(Mark(GridRow("501")), "");

    Server().Start();
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(WaitFor([&] { return Status().isEmpty(); })) << Status().toStdString();
    EXPECT_EQ(FW->height(), height);
    EXPECT_EQ(Sql("SELECT \"Номер сумки\" FROM \"Clients\" ORDER BY id"),
              QStringList({"501", "502"}));
    EXPECT_EQ(Mark(GridRow("502")), "");
    EXPECT_EQ(FBoxes.Texts(), QStringList());
}

TEST_F(DeskWithoutServer, F5WhileTheServerIsAwayKeepsTheViewStoresTheEditAndReadsWhenItAnswers) {
    Start();
    Server().Stop();
    AddBag("504");
    ASSERT_TRUE(WaitFor([&] { return Status().contains(kAway); }));
    // The operator changes the bag and presses F5 before saving: the change is kept, no box,
    // the window on what it showed.
    TypeInto(FW->DBEdit2, QStringLiteral(" и К°"));
    QTest::keyClick(FW, Qt::Key_F5);
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Browse);
    ASSERT_TRUE(WaitFor([&] { return Status().contains("Ждут отправки на сервер: 2"); }))
        << Status().toStdString();
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 2);
    // Another desk adds a bag meanwhile; the server back, the view is read again by itself.
    Server().Start();
    Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('505', 'Другое место')");
    ASSERT_TRUE(WaitFor([&] { return Status().isEmpty() && GridRow("505") >= 0; }))
        << Status().toStdString();
    EXPECT_EQ(Sql("SELECT \"Получатель\" FROM \"Clients\" WHERE \"Номер сумки\" = '504'"),
              QStringList({"ООО «Ромашка» и К°"}));
    EXPECT_EQ(FBoxes.Texts(), QStringList());
}

TEST_F(DeskWithoutServer, ANumberAnotherDeskTookIsToldOnceAndDroppedInTheJournalWindow) {
    Start();
    Server().Stop();
    AddBag("503");
    ASSERT_TRUE(WaitFor([&] { return Status().contains(kAway); }));
    Server().Start();
    Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('503', 'Другое место')");
    QTest::keyClick(FW, Qt::Key_F5);
    ASSERT_TRUE(WaitFor([&] { return !FBoxes.Entries.empty(); }));
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_THAT(FBoxes.Entries[0].Text.toStdString(),
                HasSubstr("сумка с номером «503» уже есть в реестре"));
    EXPECT_THAT(Status().toStdString(), HasSubstr("Не приняты сервером: 1"));
    // Read again and sent again: the refusal is not told a second time.
    QTest::keyClick(FW, Qt::Key_F5);
    QTest::qWait(300);
    EXPECT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_THAT(Mark(GridRow("503") + 1).toStdString(), HasSubstr("не принял"));

    FW->DeskJournalClick();
    auto* window = FW->findChild<TJournalWindow*>();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->RefusedEntries->count(), 1);
    EXPECT_THAT(window->RefusedEntries->item(0)->text().toStdString(),
                HasSubstr("добавление сумки «503»"));
    // Asked first; dropped on OK.
    FBoxes.Answers = {true};
    Click(window->DropButton);
    ASSERT_EQ(FBoxes.Entries.size(), 2u);
    EXPECT_EQ(FBoxes.Entries[1].Kind, "question");
    EXPECT_EQ(window->RefusedEntries->count(), 0);
    window->close();
    ASSERT_TRUE(WaitFor([&] { return Status().isEmpty(); })) << Status().toStdString();
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 2);
    EXPECT_EQ(Sql("SELECT \"ФИО\" FROM \"Clients\" WHERE \"Номер сумки\" = '503'"),
              QStringList({"Другое место"}));
}

TEST_F(DeskWithoutServer, AStartWithoutTheServerOffersToWorkOnWhatTheDeskSawLastAndCatchesUp) {
    Start();
    ASSERT_EQ(FW->DBEdit1->text(), "501");
    // The day ends; the next morning the server does not answer.
    FProgram.reset();
    Server().Stop();
    FBoxes.Answers = {true};
    Start();
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "question");
    EXPECT_THAT(FBoxes.Entries[0].Text.toStdString(), HasSubstr("Работать без сервера?"));
    EXPECT_EQ(FW->DBEdit1->text(), "501");
    EXPECT_THAT(Status().toStdString(), HasSubstr(kAway));
    EXPECT_THAT(Status().toStdString(),
                HasSubstr("Показаны сумки, которые это рабочее место видело"));
    AddBag("502");
    EXPECT_EQ(FBoxes.Entries.size(), 1u) << FBoxes.Texts().join(" | ").toStdString();
    ASSERT_TRUE(WaitFor([&] { return Status().contains("Ждут отправки на сервер: 1"); }));

    // The server back: the bag sent, and the window on the server's register again by itself.
    Server().Start();
    Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('503', 'Другое место')");
    ASSERT_TRUE(WaitFor([&] { return Status().isEmpty(); })) << Status().toStdString();
    ASSERT_TRUE(
        WaitFor([&] { return FW->DBGrid1->model()->rowCount() == 3 && GridRow("503") >= 0; }));
    EXPECT_TRUE(Form2->ADOTable1->Paged());
    EXPECT_EQ(Sql("SELECT \"Номер сумки\" FROM \"Clients\" ORDER BY \"Номер сумки\""),
              QStringList({"501", "502", "503"}));
    EXPECT_EQ(FBoxes.Entries.size(), 1u) << FBoxes.Texts().join(" | ").toStdString();
}

}  // namespace
