/*
 * Drives the main window with simulated clicks and keys, then compares its edits, grid and label,
 * the recorded message boxes, and the rows stored in the register. The window tests store their
 * bags first and then call Start(), because the window shows what the register held when it
 * started. From then on they act through FW, read the state of the record from Form2->ADOTable1,
 * and look in FBoxes for what the operator would have been told. The start-up tests at the end
 * build a TProgram themselves, since they expect its Start() to return false. There the forms are
 * checked to exist without being visible.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppFixture.h"

using ::testing::ElementsAre;

namespace {

// The fields stand in register order, so stored[n][1] is the package number, [5] the symbol and
// [6] the full name. The accounts have 20 digits and the INNs 10, so saving one of these bags
// after a harmless change raises no warning. The symbols 2, 32 and null cover a described, another
// described and an undescribed record.
const std::vector<BagRow> kThreeBags = {
    Bag("101", 11, "ООО Ромашка", "40702810900000000001", "7701234567", 2, "Иванов Иван Иванович"),
    Bag("102", 12, "АО Лютик", "40702810900000000002", "7701234568", 32, "Петров Пётр Петрович"),
    Bag("103", 13, "ИП Сидоров", "40802810900000000003", "7701234569", QVariant(),
        "Сидоров Сидор Сидорович"),
};

// Empties an edit as the operator does (select all, backspace), then types `text`.
void ClearAndType(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Selection goes through the method and not Ctrl+A, because the account and INN edits swallow
    // that key. With an empty `text` the edit is simply left empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    TypeKeys(edit, text);
}

}  // namespace

// Adds nothing to the fixture; it gives these tests their own suite name.
class MainWindow : public AppFixture {};

TEST_F(MainWindow, StartsWithTheFirstRecordShownInTheFixedWindow) {
    StoreBags(kThreeBags);
    Start();
    EXPECT_EQ(FW->windowTitle(), "Квирт Инкассация 2019");
    EXPECT_EQ(FW->centralWidget()->size(), QSize(778, 547));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(FW->minimumSize(), FW->maximumSize());
    EXPECT_EQ(FW->pos(), QPoint(0, 0));
    EXPECT_EQ(FW->font().pixelSize(), 11);

    EXPECT_EQ(FW->DBEdit1->text(), "101");
    EXPECT_EQ(FW->DBEdit6->text(), "11");
    EXPECT_EQ(FW->DBEdit2->text(), "ООО Ромашка");
    EXPECT_EQ(FW->DBEdit3->text(), "40702810900000000001");
    EXPECT_EQ(FW->DBEdit4->text(), "7701234567");
    EXPECT_EQ(FW->DBComboBox1->currentText(), "2");
    EXPECT_EQ(FW->DBEdit5->text(), "Иванов Иван Иванович");
    // The label is hidden, yet its text is still kept up to date, so the tests read the text and
    // never expect to see it on screen.
    EXPECT_EQ(FW->Label11->text(), "Поступления от продажи товаров");
    EXPECT_FALSE(FW->Label11->isVisible());

    QAbstractItemModel* grid = FW->DBGrid1->model();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->columnCount(), 7);
    EXPECT_EQ(grid->headerData(0, Qt::Horizontal).toString(), "Номер сумки");
    EXPECT_EQ(grid->headerData(6, Qt::Horizontal).toString(), "ФИО");
    // The row header marks the state of the record: this triangle for the current one, an asterisk
    // for one being added.
    EXPECT_EQ(grid->headerData(0, Qt::Vertical).toString(), "\u25B6");
    EXPECT_EQ(grid->index(1, 2).data().toString(), "АО Лютик");
    EXPECT_EQ(FW->DBGrid1->currentIndex().row(), 0);
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Browse);
    EXPECT_TRUE(FBoxes.Entries.empty());
}

TEST_F(MainWindow, ControlsSitWhereTheFormPutsThem) {
    StoreBags(kThreeBags);
    Start();
    // Positions are relative to each widget's parent. The first three tile the window: Panel1
    // starts 16 pixels above the top edge and ends at -16 + 377 = 361, where DBGrid1 begins, and
    // StringGrid1 starts at Panel1's width, 505, and ends at 505 + 273 = 778, the width of the
    // central widget.
    const struct {
        const char* Name;
        QRect Geometry;
    } placed[] = {
        {"Panel1", {0, -16, 505, 377}},
        {"StringGrid1", {505, 0, 273, 361}},
        {"DBGrid1", {0, 361, 777, 185}},
        {"pbPreview", {0, 0, 225, 253}},
    };
    for (const auto& p : placed) {
        auto* w = FW->findChild<QWidget*>(p.Name);
        ASSERT_NE(w, nullptr) << p.Name;
        EXPECT_EQ(w->geometry(), p.Geometry) << p.Name;
    }
    EXPECT_EQ(FW->pgcQRDetails->size(), QSize(233, 294));
    for (QPushButton* b : {FW->Button1, FW->Button2, FW->Button3})
        EXPECT_EQ(b->size(), QSize(65, 33));
    EXPECT_EQ(FW->Button2->text(), "Удалить");
    EXPECT_EQ(FW->Button1->text(), "Сохранить");
    EXPECT_EQ(FW->Button3->text(), "Добавить");
    EXPECT_LT(FW->Button2->x(), FW->Button1->x());
    EXPECT_LT(FW->Button1->x(), FW->Button3->x());
    EXPECT_EQ(FW->pgcQRDetails->tabText(0), "просмотр");
    EXPECT_EQ(FW->pgcQRDetails->tabText(1), "закодированная информация");
    EXPECT_EQ(FW->pgcQRDetails->currentWidget(), FW->tsPreview);
    const int side = FW->QRCode().RowCount();  // the first record's code, built at start
    // The label gives the full side and then the side less 8. With a RowCount of 45 it would read
    // "45x45 (37x37)", each arg() filling both places of its number.
    EXPECT_EQ(FW->lblQRMetrics->text(), QStringLiteral("%1x%1 (%2x%2)").arg(side).arg(side - 8));
    EXPECT_TRUE(FW->mmoEncodedData->isReadOnly());
    EXPECT_EQ(FW->N2->text(), "Добавить фирму");
    EXPECT_EQ(FW->N3->text(), "Экспорт в эксель");
    EXPECT_EQ(FW->DBEdit3->maxLength(), 20);
    EXPECT_EQ(FW->DBEdit1->maxLength(), 50);
    EXPECT_EQ(FW->DBEdit5->maxLength(), 100);
    EXPECT_EQ(FW->DBEdit1->toolTip(), "Является уникальным ");
    EXPECT_EQ(FW->DBEdit3->toolTip(), "20 цифр");
    EXPECT_EQ(FW->DBEdit4->toolTip(), "10 цифр");
    EXPECT_EQ(FW->DBEdit2->toolTip(),
              "Указывается точное краткое наименование организации (уточняйте в банке)");
    EXPECT_TRUE(FW->DBComboBox1->toolTip().startsWith("2 - Поступления от продажи товаров\n11 - "));
    QStringList items;
    for (int i = 0; i < FW->DBComboBox1->count(); ++i) items << FW->DBComboBox1->itemText(i);
    // The order of the items matters to the tests that choose a symbol by key: Home reaches the
    // blank item, End reaches "32", and Up from "32" gives "19".
    EXPECT_EQ(items, QStringList({"   ", "2", "11", "19", "32"}));

    // The tab order, from the register grid round to the full name.
    const QStringList order = {"DBGrid1",      "Button1",     "DBComboBox1", "Button2", "Button3",
                               "pgcQRDetails", "DBEdit6",     "DBEdit1",     "DBEdit2", "DBEdit3",
                               "DBEdit4",      "StringGrid1", "DBEdit5"};
    QWidget* w = FW->DBGrid1;
    for (int i = 1; i < order.size(); ++i) {
        // The focus chain also holds widgets that are not in the list, so these are skipped until
        // a listed name comes up. The chain is a ring and DBGrid1 is itself listed, so the
        // skipping ends even if another name is absent.
        w = w->nextInFocusChain();
        while (!order.contains(w->objectName())) w = w->nextInFocusChain();
        EXPECT_EQ(w->objectName(), order[i]) << "after " << order[i - 1].toStdString();
    }
}

TEST_F(MainWindow, SaveWithNothingChangedDoesNothing) {
    StoreBags(kThreeBags);
    Start();
    Click(FW->Button1);
    EXPECT_TRUE(FBoxes.Entries.empty());
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));
}

TEST_F(MainWindow, SaveWarnsInOrderMovesTheFocusAndStillWrites) {
    StoreBags(kThreeBags);
    Start();
    ClearAndType(FW->DBEdit1, "");
    ClearAndType(FW->DBEdit6, "");
    ClearAndType(FW->DBEdit3, "4070281090000000000");  // 19 digits
    ClearAndType(FW->DBEdit4, "77012345678");          // 11 digits
    ClearAndType(FW->DBEdit2, "");
    Click(FW->Button1);

    ASSERT_EQ(FBoxes.Texts(),
              QStringList({"Введите номер сумки", "Введите номер сейф-пакета",
                           "Проверьте номер счета", "Проверьте номер ИНН", "Введите получателя"}));
    // Each box comes up with the focus where the checks before it left it.
    EXPECT_EQ(FBoxes.Entries[1].FocusAtTheTime, "DBEdit1");
    EXPECT_EQ(FBoxes.Entries[2].FocusAtTheTime, "DBEdit6");
    // The account and INN warnings leave the focus alone, so it is still on DBEdit6 when the fifth
    // box comes up. Only after that box does it go to DBEdit2.
    EXPECT_EQ(FBoxes.Entries[4].FocusAtTheTime, "DBEdit6");
    EXPECT_EQ(FocusName(), "DBEdit2");
    // The warnings do not hold the record back: it has left the Edit state and its faulty values
    // are in the register.
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Browse);
    const std::vector<BagRow> stored = StoredRows();
    EXPECT_EQ(Texts(stored[0]), Texts(Bag("", QVariant(), "", "4070281090000000000", "77012345678",
                                          2, "Иванов Иван Иванович")));
    EXPECT_FALSE(stored[0][1].isValid());  // the empty package number is stored as null
    EXPECT_EQ(Texts(stored[1]), Texts(kThreeBags[1]));
}

TEST_F(MainWindow, AChangedRecordWithGoodValuesSavesWithoutAWord) {
    StoreBags(kThreeBags);
    Start();
    ClearAndType(FW->DBEdit5, "Кузнецов Кузьма");
    Click(FW->Button1);
    EXPECT_TRUE(FBoxes.Entries.empty());
    EXPECT_EQ(StoredRows()[0][6].toString(), "Кузнецов Кузьма");
}

TEST_F(MainWindow, AddThenDeleteDropsTheNewRecordAndDeletesNothing) {
    StoreBags(kThreeBags);
    Start();
    ClickRow(1);
    Click(FW->Button3);
    // The new record exists only in the table's Insert state. The grid shows it as a fourth row,
    // but nothing is in the register until it is saved.
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Insert);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 4);
    EXPECT_EQ(FW->DBGrid1->currentIndex().row(), 1);  // at the current position
    EXPECT_EQ(FW->DBGrid1->model()->headerData(1, Qt::Vertical).toString(), "*");
    EXPECT_EQ(FW->DBEdit1->text(), "");
    EXPECT_EQ(FW->DBComboBox1->currentIndex(), -1);

    // In the Insert state the delete button cancels the addition. The stored bag 102, which was
    // current when the addition began, becomes current again and is not deleted.
    Click(FW->Button2);
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Browse);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(FW->DBEdit1->text(), "102");
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));
    EXPECT_TRUE(FBoxes.Entries.empty());
}

TEST_F(MainWindow, DeleteRemovesTheCurrentRecordAtOnce) {
    StoreBags(kThreeBags);
    Start();
    ClickRow(1);
    Click(FW->Button2);
    // This button deletes without asking, unlike Ctrl+Delete in the grid.
    EXPECT_TRUE(FBoxes.Entries.empty());
    EXPECT_EQ(Texts(StoredRows()), Texts({kThreeBags[0], kThreeBags[2]}));
    EXPECT_EQ(FW->DBEdit1->text(), "103");  // the record after it
    Click(FW->Button2);
    EXPECT_EQ(FW->DBEdit1->text(), "101");  // it was the last: the one before it
}

TEST_F(MainWindow, DeleteOnAnEmptyRegisterReportsAndChangesNothing) {
    Start();
    EXPECT_EQ(FW->DBEdit1->text(), "");
    Click(FW->Button2);
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "error");
    EXPECT_TRUE(StoredRows().empty());
}

TEST_F(MainWindow, AddThenSaveUntouchedWritesNothingAndAClickDropsTheEmptyRecord) {
    StoreBags(kThreeBags);
    Start();
    Click(FW->Button3);
    Click(FW->Button1);
    // An untouched new record does not reach the checks: its number and recipient are empty, yet
    // no warning appears.
    EXPECT_TRUE(FBoxes.Entries.empty());
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Insert);
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));
    ClickRow(2);  // the third stored bag, one row down past the new one
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Browse);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));
}

TEST_F(MainWindow, AddTypeAndSaveStoresANewBag) {
    StoreBags(kThreeBags);
    Start();
    Click(FW->Button3);
    TypeInto(FW->DBEdit1, "104");
    TypeInto(FW->DBEdit6, "14");
    TypeInto(FW->DBEdit2, "ООО Василёк");
    TypeInto(FW->DBEdit3, "40702810900000000004");
    TypeInto(FW->DBEdit4, "7701234560");
    FW->DBComboBox1->setFocus();
    // The key goes to the closed list, so the choice changes as it does for the operator and the
    // record takes it.
    QTest::keyClick(FW->DBComboBox1, Qt::Key_End);  // the last item, "32"
    TypeInto(FW->DBEdit5, "Новиков Н. Н.");
    Click(FW->Button1);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
    const std::vector<BagRow> stored = StoredRows();
    ASSERT_EQ(stored.size(), 4u);
    // The record was added while the first bag was current, yet it is stored after the three
    // others.
    EXPECT_EQ(Texts(stored[3]), Texts(Bag("104", 14, "ООО Василёк", "40702810900000000004",
                                          "7701234560", 32, "Новиков Н. Н.")));
    EXPECT_EQ(FW->Label11->text(), "Прочие поступления");
}

TEST_F(MainWindow, EditingThenClickingAnotherRowWritesWithoutTheChecks) {
    StoreBags(kThreeBags);
    Start();
    ClearAndType(FW->DBEdit1, "");
    ClearAndType(FW->DBEdit2, "ООО Ромашка и К");
    // Typing alone puts the table into the Edit state; no button is needed.
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Edit);
    // Moving to another record writes the changed one. The empty bag number would bring a warning
    // from the save button, but here it is stored without a word.
    ClickRow(2);
    EXPECT_TRUE(FBoxes.Entries.empty());
    EXPECT_EQ(FW->DBEdit1->text(), "103");
    const std::vector<BagRow> stored = StoredRows();
    EXPECT_EQ(stored[0][0].toString(), "");
    EXPECT_EQ(stored[0][2].toString(), "ООО Ромашка и К");
}

TEST_F(MainWindow, EscapeInTheGridDropsTheChangesAndTheNewRecord) {
    StoreBags(kThreeBags);
    Start();
    ClearAndType(FW->DBEdit5, "Кто-то другой");
    // Escape cancels only from the grid, so the focus leaves the edit first. In the account and
    // INN edits the key is swallowed.
    FW->DBGrid1->setFocus();
    QTest::keyClick(FW->DBGrid1, Qt::Key_Escape);
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Browse);
    EXPECT_EQ(FW->DBEdit5->text(), "Иванов Иван Иванович");

    Click(FW->Button3);
    FW->DBGrid1->setFocus();
    QTest::keyClick(FW->DBGrid1, Qt::Key_Escape);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(FW->DBEdit1->text(), "101");
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));
    EXPECT_TRUE(FBoxes.Entries.empty());
}

TEST_F(MainWindow, CtrlDeleteAsksAndDeletesOnlyOnOk) {
    StoreBags(kThreeBags);
    Start();
    ClickRow(0);
    // The answer has to be in place before the key is sent, because the question is asked and
    // answered while the key press is being handled.
    FBoxes.Answers = {false};
    QTest::keyClick(FW->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "question");
    EXPECT_EQ(FBoxes.Entries[0].Text, "Удалить запись?");
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));

    FBoxes.Answers = {true};
    QTest::keyClick(FW->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    // The first question is still in the list, so the second brings the count to two.
    EXPECT_EQ(FBoxes.Entries.size(), 2u);
    EXPECT_EQ(Texts(StoredRows()), Texts({kThreeBags[1], kThreeBags[2]}));
    EXPECT_EQ(FW->DBEdit1->text(), "102");
}

TEST_F(MainWindow, AccountAndInnTakeDigitsBackspaceAndTheDecimalSeparatorOnly) {
    StoreBags(kThreeBags);
    Start();
    QGuiApplication::clipboard()->setText("999");
    // Of "12a b.,3" the Russian locale lets through "12,3" and the English one "12.3", since only
    // the locale's own separator passes. Backspace then takes the 3, which leaves "12," and "12.".
    // Had Ctrl+A worked, the same Backspace would have emptied the edit, and had Ctrl+V worked,
    // 999 would show.
    for (const auto& [locale, typed] : {std::pair{QLocale::Russian, QString("12,")},
                                        std::pair{QLocale::English, QString("12.")}}) {
        // Made inside the loop so that each pass types under its own locale.
        const TDefaultLocale typing{QLocale(locale)};
        for (TDBEdit* edit : {FW->DBEdit3, FW->DBEdit4}) {
            ClearAndType(edit, "12a b.,3");
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);  // no paste
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);  // no select-all
            QTest::keyClick(edit, Qt::Key_Backspace);               // so only the 3 goes
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClick(edit, Qt::Key_Escape);  // swallowed too: no reset
            EXPECT_EQ(edit->text(), typed) << edit->objectName().toStdString();
        }
    }
    // Pasting through the edit itself (its context menu) is not filtered.
    FW->DBEdit3->selectAll();
    FW->DBEdit3->paste();
    EXPECT_EQ(FW->DBEdit3->text(), "999");
    EXPECT_TRUE(FBoxes.Entries.empty());
}

TEST_F(MainWindow, PackageNumberTakesSignsAndDigitsAndRefusesANonIntegerAtSave) {
    StoreBags(kThreeBags);
    Start();
    ClearAndType(FW->DBEdit6, "+-12a3");
    // The key filter looks at single characters and not at the whole, so two signs in a row are
    // accepted. Whether the text is an integer is decided only at the save.
    EXPECT_EQ(FW->DBEdit6->text(), "+-123");

    QGuiApplication::clipboard()->setText("12a");
    FW->DBEdit6->selectAll();
    // Ctrl+V does work in this edit, unlike in the account and INN edits, and so a letter can get
    // in past the key filter.
    QTest::keyClick(FW->DBEdit6, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FW->DBEdit6->text(), "12a");
    Click(FW->Button1);
    ASSERT_EQ(FBoxes.Entries.size(), 1u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FBoxes.Entries[0].Kind, "error");
    EXPECT_TRUE(FBoxes.Entries[0].Text.contains("12a")) << FBoxes.Entries[0].Text.toStdString();
    // After the refusal the record stays open with the text as typed, so the operator can correct
    // it and save again.
    EXPECT_EQ(Form2->ADOTable1->State(), TDataSetState::Edit);
    EXPECT_EQ(FW->DBEdit6->text(), "12a");
    EXPECT_EQ(Texts(StoredRows()), Texts(kThreeBags));

    // Put right, the same record saves.
    ClearAndType(FW->DBEdit6, "21");
    // Without this the earlier error would still be in the list and the check after the save would
    // fail.
    FBoxes.Entries.clear();
    Click(FW->Button1);
    EXPECT_TRUE(FBoxes.Entries.empty());
    EXPECT_EQ(Texts(StoredRows()[0])[1], "21");
}

TEST_F(MainWindow, DescriptionFollowsTheRecordAtStartClickAndSaveOnly) {
    StoreBags(kThreeBags);
    Start();
    EXPECT_EQ(FW->Label11->text(), "Поступления от продажи товаров");
    ClickRow(1);  // symbol 32
    EXPECT_EQ(FW->Label11->text(), "Прочие поступления");
    ClickRow(2);  // no symbol
    EXPECT_EQ(FW->Label11->text(), "");
    EXPECT_EQ(FW->DBComboBox1->currentIndex(), -1);

    // Moving with the keyboard shows the record but leaves the description.
    QTest::keyClick(FW->DBGrid1, Qt::Key_Up);
    // Bag 102 has the symbol 32, but the label keeps the empty text left by the click on bag 103.
    EXPECT_EQ(FW->DBEdit1->text(), "102");
    EXPECT_EQ(FW->Label11->text(), "");

    // Save describes the record saved: 19.
    FW->DBComboBox1->setFocus();
    QTest::keyClick(FW->DBComboBox1, Qt::Key_Up);  // from "32" to "19"
    EXPECT_EQ(FW->DBComboBox1->currentText(), "19");
    Click(FW->Button1);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FW->Label11->text(), "Поступления на счета индивидуальных предпринимателей");
    EXPECT_EQ(Texts(StoredRows()[1])[5], "19");
}

TEST_F(MainWindow, TheBlankSymbolItemClearsTheSymbol) {
    StoreBags(kThreeBags);
    Start();
    FW->DBComboBox1->setFocus();
    QTest::keyClick(FW->DBComboBox1, Qt::Key_Home);
    EXPECT_EQ(FW->DBComboBox1->currentText(), "   ");
    Click(FW->Button1);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
    // The blank item is stored as null, not as its three spaces.
    EXPECT_FALSE(StoredRows()[0][5].isValid());
    EXPECT_EQ(FW->Label11->text(), "");
}

TEST_F(MainWindow, AddFirmShowsTheFirmWindowModally) {
    StoreBags(kThreeBags);
    Start();
    bool wasModal = false;
    // Must be set up before the trigger, which does not return while the modal window is open. The
    // timer fires inside that window's own event loop, notes its state and presses the button that
    // closes it; without it the test would hang.
    QTimer::singleShot(0, [&] {
        wasModal = Form4->isVisible() && Form4->isModal();
        Form4->findChild<QPushButton*>("Button1")->click();
    });
    FW->N2->trigger();
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(Form4->isVisible());
    EXPECT_TRUE(QFile::exists(QDir(FDir.path()).filePath("firmname.ini")));
}

// Does without the fixture so that the folder is a bare one with no db.mdb in it.
TEST(StartUp, AMissingRegisterEndsTheStartUpWithItsFullPathAndNoWindow) {
    QTemporaryDir dir;
    const TCurrentDirectory current(dir.path());
    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    // Declared after `boxes` and therefore run before it is destroyed, so the global pointer never
    // outlives the object it points to. The program is gone by then as well, as its block ends
    // earlier.
    const auto noBoxes = qScopeGuard([] { SetMessageBoxes(nullptr); });
    {
        TProgram program;
        program.FirmFolder = dir.path();
        EXPECT_FALSE(program.Start());
        ASSERT_NE(Form1, nullptr);  // the window was made first, but never shown
        EXPECT_FALSE(Form1->isVisible());
        ASSERT_NE(Form4, nullptr);
    }
    ASSERT_EQ(boxes.Entries.size(), 1u);
    EXPECT_EQ(boxes.Entries[0].Kind, "error");
    EXPECT_TRUE(boxes.Entries[0].Text.contains(QDir(dir.path()).filePath("db.mdb")))
        << boxes.Entries[0].Text.toStdString();
    // SQLite by default creates a file that it is asked to open and does not find. A failed start
    // must not leave such an empty register, which the next start would take for a real one.
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("db.mdb")));
}

namespace {

// While it lives, a writer opens and closes the FIFO at `path` every two seconds: a reader that
// waits for a writer then reads an empty file and goes on, so that a start-up that waits on the
// FIFO fails its test instead of hanging it.
class TFifoReleaser {
public:
    explicit TFifoReleaser(const QString& path)
        : FPath(QFile::encodeName(path)), FThread([this] { Run(); }) {}
    // The flag is set under the mutex so that the thread cannot miss it between testing it and
    // going to sleep. The join comes before the members the thread uses are destroyed.
    ~TFifoReleaser() {
        {
            const std::lock_guard lock(FMutex);
            FDone = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    TFifoReleaser(const TFifoReleaser&) = delete;
    TFifoReleaser& operator=(const TFifoReleaser&) = delete;

private:
    void Run() {
        std::unique_lock lock(FMutex);
        // The wait returns the value of FDone: false after two seconds, which leads to one more
        // opening, and true once the destructor has set it, which ends the loop. The mutex is held
        // during the opening, so the opening must not block, or the destructor would wait on it
        // for ever.
        while (!FWake.wait_for(lock, std::chrono::seconds(2), [this] { return FDone; })) {
            // Without a reader waiting, the opening fails at once (ENXIO).
            const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }

    QByteArray FPath;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDone = false;
    // Declared last because members are initialised in this order: the thread starts running at
    // once and needs the path, the mutex, the condition and the flag to be ready.
    std::thread FThread;
};

}  // namespace

TEST_F(MainWindow, ASettingsFileThatIsAFifoEndsTheStartUpWithItsMessage) {
    for (const char* name : {"register.ini", "firmname.ini"}) {
        SCOPED_TRACE(name);
        const QString path = QDir(FDir.path()).filePath(QString::fromUtf8(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        bool started = false;
        {
            // Lives only as long as the start-up, so its thread has ended before the FIFO is
            // removed.
            const TFifoReleaser releaser(path);
            FProgram = std::make_unique<TProgram>();
            FProgram->FirmFolder = FDir.path();
            started = FProgram->Start();
        }
        EXPECT_FALSE(started);
        ASSERT_NE(Form1, nullptr);
        EXPECT_FALSE(Form1->isVisible());
        // Taking the texts also empties the list, so the second pass sees only its own message.
        EXPECT_EQ(
            FBoxes.TakeTexts(),
            QStringList{
                QStringLiteral("Файл настроек «%1» не прочитан: это не обычный файл.").arg(path)});
        // The old program has to go before the next pass: assigning a new one directly would
        // construct it while the old one still existed.
        FProgram.reset();
        // If register.ini stayed behind, it would still be a FIFO in the second pass, which
        // expects a message about firmname.ini alone.
        ASSERT_TRUE(QFile::remove(path));
    }
}
