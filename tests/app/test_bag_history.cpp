// What happened to a bag, from the register grid's context menu: its history, followed across a
// change of its number, and this desk's journal entries for it, in a read-only window read off
// the window's thread; and the desk's journal in a window of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

#include "AppFixture.h"
#include "app/BagHistoryWindow.h"
#include "store/journal/DeskJournal.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class BagHistory : public AppFixture {
protected:
    // Opens the window of the current bag's history and waits until it is read.
    TBagHistoryWindow* OpenHistory() {
        FW->findChild<QAction*>(QStringLiteral("BagHistoryAction"))->trigger();
        auto* window = FW->findChild<TBagHistoryWindow*>();
        if (window == nullptr) return nullptr;
        for (int i = 0; i < 500 && !window->Read(); ++i) QTest::qWait(10);
        return window;
    }
    // Stores the current record with its full name `name`, as a Save does.
    void ChangeName(const QString& name) {
        Form2->ADOTable1->Edit();
        Form2->ADOTable1WideStringField5->SetAsString(name);
        Form2->ADOTable1->Post();
    }
};

TEST_F(BagHistory, TheWindowShowsTheBagsWholeStoryAndThisDesksEntriesForIt) {
    StoreBags({Bag("101", 11, "ООО Ромашка", "40702810900000000001", "7701234567", 2,
                   "Иванов Иван Иванович")});
    Start();
    // A bag added here, then given another number, then changed again; another bag beside it.
    Form2->ADOTable1->Insert();
    Form2->ADOTable1WideStringField->SetAsString(QStringLiteral("700"));
    Form2->ADOTable1WideStringField5->SetAsString(QStringLiteral("Кошкина"));
    Form2->ADOTable1->Post();
    Form2->ADOTable1->Edit();
    Form2->ADOTable1WideStringField->SetAsString(QStringLiteral("701"));
    Form2->ADOTable1->Post();
    ChangeName(QStringLiteral("Кошкина Анна"));
    {
        TDeskJournal journal(TDeskJournal::PathIn(QDir::currentPath()));
        TJournalEntry mine;
        mine.What = TJournalWrite::Update;
        mine.Key = 2;
        mine.Read = {QStringLiteral("701"),
                     QVariant(),
                     QVariant(),
                     QVariant(),
                     QVariant(),
                     QVariant(),
                     QStringLiteral("Кошкина Анна")};
        mine.Values = mine.Read;
        mine.Values[6] = QStringLiteral("Кошкина А. П.");
        journal.Append(mine);
        TJournalEntry other;
        other.What = TJournalWrite::Delete;
        other.Key = 1;
        other.Read = {QStringLiteral("101"), 11, QVariant(), QVariant(), QVariant(), 2, QVariant()};
        journal.Append(other);
    }

    TBagHistoryWindow* window = OpenHistory();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Read());
    EXPECT_EQ(window->windowTitle(), "История сумки № 701");
    const std::string text = window->Text().toStdString();
    const QStringList lines = window->Text().split(QLatin1Char('\n'));
    // Its insert under its first number, the change of number, the change of the name.
    EXPECT_THAT(text, HasSubstr("insert ключ"));
    EXPECT_THAT(text, HasSubstr("Номер сумки: «700» → «701»"));
    EXPECT_THAT(text, HasSubstr("ФИО: «Кошкина» → «Кошкина Анна»"));
    EXPECT_THAT(text, Not(HasSubstr("«101»")));
    EXPECT_THAT(text, HasSubstr("Журнал этого рабочего места:"));
    EXPECT_THAT(text, HasSubstr("изменение сумки «701»: ФИО: «Кошкина Анна» → «Кошкина А. П.» — "
                                "ждёт отправки на сервер"));
    EXPECT_THAT(text, Not(HasSubstr("удаление")));
    EXPECT_TRUE(window->findChild<QPlainTextEdit*>()->isReadOnly());

    // The journal's own window: every entry, this bag's and the other's.
    FW->findChild<QAction*>(QStringLiteral("DeskJournalAction"))->trigger();
    auto* journal = FW->findChild<TJournalWindow*>();
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->windowTitle(), "Журнал рабочего места");
    EXPECT_THAT(journal->Text().toStdString(), HasSubstr("изменение сумки «701»"));
    EXPECT_THAT(journal->Text().toStdString(),
                HasSubstr("удаление сумки «101» — ждёт отправки на сервер"));
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// A register without a history yet, and a desk without a journal: the window says so, and no
// journal file is made by looking.
TEST_F(BagHistory, NoHistoryAndNoJournalAreSaidSoAndNothingIsMade) {
    StoreBags({Bag("101", 11, "ООО Ромашка", "40702810900000000001", "7701234567", 2,
                   "Иванов Иван Иванович")});
    Start();
    TBagHistoryWindow* window = OpenHistory();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Read());
    EXPECT_THAT(window->Text().toStdString(),
                HasSubstr("В истории изменений реестра нет записей о сумке «101»."));
    EXPECT_THAT(window->Text().toStdString(),
                HasSubstr("Записей, которые ждут отправки на сервер реестра, нет."));
    EXPECT_FALSE(QFileInfo::exists(TDeskJournal::PathIn(QDir::currentPath())));
}

}  // namespace
