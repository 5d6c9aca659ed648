// What the operator does with the keyboard and the mouse on the real window: the editing keys in
// the filtered edits and the count cells, a picked cash symbol reaching the field when the list
// is left, Tab through the cash grid, Backspace on a count cell, a click on the empty register
// grid.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include "AppFixture.h"

namespace {

const std::vector<BagRow> kBags = {
    Bag("105", 77, "ООО Ромашка", "40702810900000000001", "7701234567", 2, "Иванов Иван Иванович"),
    Bag("106", 78, "АО Лютик", "40702810900000000002", "7701234568", 11, "Петров Пётр Петрович"),
};

class OperatorKeys : public AppFixture {
protected:
    QString Cell(int column, int row) const { return FW->StringGrid1->Cell(column, row); }
    QWidget* Focus() const { return QApplication::focusWidget(); }
    // Types into whatever has the focus, key by key: the first key on a count cell opens its
    // editor, which takes the next ones.
    void Type(const QString& keys) {
        for (QChar c : keys) TypeKeys(Focus(), QString(c));
    }
};

// The Delete key as an X display hands it over: with the text U+007F.
void PressDelete(QWidget* widget) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier);
}

TEST_F(OperatorKeys, DeleteAndTheMovingKeysWorkInTheFilteredEdits) {
    StoreBags(kBags);
    Start();
    for (TDBEdit* edit : {FW->DBEdit3, FW->DBEdit4}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Home);
        PressDelete(edit);  // the first digit goes
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Left);
        PressDelete(edit);  // and the last
        QTest::keyClick(edit, Qt::Key_Right);
        QTest::keyClick(edit, '9');
        const QString expected = edit == FW->DBEdit3 ? "0702810900000000009" : "701234569";
        EXPECT_EQ(edit->text(), expected);
    }
    FW->Button1->click();
    EXPECT_EQ(StoredRows()[0][3], QVariant("0702810900000000009"));
}

TEST_F(OperatorKeys, DeleteWorksInTheCountCellEditor) {
    StoreBags(kBags);
    Start();
    FW->StringGrid1->setFocus();
    FW->StringGrid1->setCurrentCell(4, 2);
    Type("123");
    QTest::keyClick(Focus(), Qt::Key_Home);
    PressDelete(Focus());
    EXPECT_EQ(Cell(2, 4), "23");
    EXPECT_EQ(Cell(3, 4), "11500");
    EXPECT_EQ(Cell(3, 16), "11500");
}

TEST_F(OperatorKeys, APickedSymbolReachesTheFieldWhenTheListLosesTheFocus) {
    StoreBags(kBags);
    Start();
    FW->DBComboBox1->setFocus();
    QTest::keyClick(FW->DBComboBox1, Qt::Key_Down);  // "2" -> "11"
    QTest::keyClick(FW->DBComboBox1, Qt::Key_Down);  // -> "19"
    ASSERT_EQ(FW->DBComboBox1->currentText(), "19");
    EXPECT_EQ(Form2->ADOTable1IntegerField->AsString(), "2");
    // The operator clicks into another edit: the pick is the field's, so the register grid and
    // the vouchers read it.
    Click(FW->DBEdit5);
    EXPECT_EQ(Form2->ADOTable1IntegerField->AsString(), "19");
    EXPECT_EQ(FW->DBGrid1->model()->index(0, 5).data().toString(), "19");
    EXPECT_EQ(FW->DBComboBox1->currentText(), "19");
    ClickRow(1);
    EXPECT_EQ(StoredRows()[0][5].toInt(), 19);
}

TEST_F(OperatorKeys, TabLeavesTheCashGridAndArrowsMoveInIt) {
    StoreBags(kBags);
    Start();
    FW->DBEdit4->setFocus();
    QTest::keyClick(FW->DBEdit4, Qt::Key_Tab);
    ASSERT_EQ(Focus(), FW->StringGrid1);
    QTest::keyClick(Focus(), Qt::Key_Down);
    QTest::keyClick(Focus(), Qt::Key_Down);
    EXPECT_EQ(FW->StringGrid1->currentRow(), 3);
    QTest::keyClick(Focus(), Qt::Key_Tab);
    EXPECT_EQ(Focus(), FW->DBEdit5);
    EXPECT_EQ(Cell(2, 1), "0");
    QTest::keyClick(Focus(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focus(), FW->StringGrid1);
    QTest::keyClick(Focus(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focus(), FW->DBEdit4);

    // From the open cell editor too: the count typed stays, the focus goes on.
    FW->StringGrid1->setFocus();
    FW->StringGrid1->setCurrentCell(2, 2);
    Type("3");
    QTest::keyClick(Focus(), Qt::Key_Tab);
    EXPECT_EQ(Focus(), FW->DBEdit5);
    EXPECT_EQ(Cell(2, 2), "3");
    EXPECT_EQ(Cell(3, 16), "6000");
}

TEST_F(OperatorKeys, BackspaceOnASelectedCountCellClearsIt) {
    StoreBags(kBags);
    Start();
    FW->StringGrid1->setFocus();
    FW->StringGrid1->setCurrentCell(1, 2);
    Type("2");
    QTest::keyClick(Focus(), Qt::Key_Down);  // the editor closes, row 2 is current
    QTest::keyClick(Focus(), Qt::Key_Up);
    ASSERT_EQ(Focus(), FW->StringGrid1);  // no cell editor open
    ASSERT_EQ(Cell(2, 1), "2");
    QTest::keyClick(Focus(), Qt::Key_Backspace);
    EXPECT_EQ(Cell(2, 1), "");
    EXPECT_EQ(Cell(3, 1), "0");
    EXPECT_EQ(Cell(3, 16), "0");
    // The editor is open on the empty cell: the next digit is the new count.
    Type("4");
    EXPECT_EQ(Cell(2, 1), "4");
    EXPECT_EQ(Cell(3, 16), "20000");
}

TEST_F(OperatorKeys, F5ShowsTheBagsAnotherDeskStoredAndKeepsTheCurrentBag) {
    StoreBags(kBags);
    Start();
    ClickRow(1);
    StoreBags({Bag("107", 79, "ООО «Новая»", "", "", QVariant(), "")});
    ASSERT_EQ(FW->DBGrid1->model()->rowCount(), 2);
    QTest::keyClick(FW, Qt::Key_F5);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 3);
    EXPECT_EQ(FW->DBGrid1->model()->index(2, 0).data().toString(), "107");
    EXPECT_EQ(FW->DBEdit1->text(), "106");
    EXPECT_TRUE(QString::fromStdU16String(FW->QRCode().Text()).startsWith("№ сумки:106;"));
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(OperatorKeys, AClickOnTheEmptyRegisterGridBuildsTheCode) {
    Start();
    ASSERT_EQ(FW->QRCode().RowCount(), 0);
    QTest::mouseClick(FW->DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(200, 100));
    EXPECT_GT(FW->QRCode().RowCount(), 0);
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()),
              "№ сумки:;\r\n№ пакета:;\r\nПолучатель:;\r\nТранзитный счет:;\r\nСумма: "
              "руб.;\r\nКассовый символ:;\r\n");
}

}  // namespace
