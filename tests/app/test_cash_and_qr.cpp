/*
 * Checks the cash-count grid and the QR code made from the current bag and the counted total. A
 * test stores bags, starts the program, types as the operator would, then compares the grid's
 * cells, the payload text held by the form and the picture on the screen as an independent reader
 * decodes it. The fixture's helpers cover the typing and the decoding, and Expected() builds the
 * payload to compare with. The last fixture repeats the sums under a locale whose decimal
 * separator is a point.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <optional>

#include "AppFixture.h"
#include "ImageDecode.h"
#include "text/Utf8.h"

namespace {

const QString kAccount = QStringLiteral("40702810900000000001");

// The two bags differ in every field, so a payload that mixed the fields of both would not match.
// The first one is current after the start.
const std::vector<BagRow> kBags = {
    Bag("105", 77, "ООО Ромашка", kAccount, "7701234567", 2, "Иванов Иван Иванович"),
    Bag("106", 78, "АО Лютик", "40702810900000000002", "7701234568", 32, "Петров Пётр Петрович"),
};

// Six lines, each closed by a semicolon and CR LF. The currency stays when the total is empty,
// giving "Сумма: руб.;". The tax number and the person's name are not part of the payload.
QString Expected(const QString& bag, const QString& package, const QString& recipient,
                 const QString& account, const QString& total, const QString& symbol) {
    return "№ сумки:" + bag + ";\r\n№ пакета:" + package + ";\r\nПолучатель:" + recipient +
           ";\r\nТранзитный счет:" + account + ";\r\nСумма:" + total +
           " руб.;\r\nКассовый символ:" + symbol + ";\r\n";
}

// The bytes in the picture begin with a UTF-8 byte order mark, while QRCode().Text() has none.
// Decoded pictures are therefore compared with this form and texts with plain Expected().
std::string Utf8WithBom(const QString& text) {
    return "\xEF\xBB\xBF" + Utf16ToUtf8(text.toStdU16String());
}

}  // namespace

class CashAndQr : public AppFixture {
protected:
    // Makes the count cell of `row` current and types `keys` into it, key by key, as the operator
    // does: the first key opens the cell editor.
    void TypeCount(int row, const QString& keys) {
        FW->StringGrid1->setFocus();
        FW->StringGrid1->setCurrentCell(row, 2);
        for (QChar c : keys) {
            // Asked again for each key: the first goes to the grid and opens the cell editor,
            // which takes the focus and must receive the rest.
            QWidget* target = QApplication::focusWidget();
            // Backspace is written as "\b" in `keys` and needs a real key press, as TypeKeys()
            // would send it as the text of an unknown key.
            if (c == QChar(8))
                QTest::keyClick(target, Qt::Key_Backspace);
            else
                TypeKeys(target, QString(c));
        }
    }
    // Takes the column first, unlike setCurrentCell() above, which takes the row first.
    QString Cell(int column, int row) const { return FW->StringGrid1->Cell(column, row); }
    QString Preview() const {
        const auto decoded = DecodePicture(FW->pbPreview->grab().toImage());
        return decoded ? QString::fromStdString(*decoded) : QStringLiteral("<no code>");
    }
};

TEST_F(CashAndQr, TheGridIsLaidOutWithItsDenominations) {
    StoreBags(kBags);
    Start();
    TStringGrid* g = FW->StringGrid1;
    EXPECT_EQ(g->columnCount(), 4);
    // Row 0 is the heading, rows 1 to 15 are the denominations and row 16 is the total.
    EXPECT_EQ(g->rowCount(), 17);
    const int widths[4] = {50, 72, 72, 72};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(g->columnWidth(c), widths[c]);
    for (int r = 0; r < 17; ++r) EXPECT_EQ(g->rowHeight(r), 20);
    EXPECT_EQ(QStringList({Cell(0, 0), Cell(1, 0), Cell(2, 0), Cell(3, 0)}),
              QStringList({"Номинал", "Тип", "Кол-во", "Сумма"}));
    // Ten appears twice: row 8 is the banknote and row 10 the coin. The coins begin at row 9, out
    // of size order, with 25.
    const QStringList denominations = {"5000", "2000", "1000", "500", "200", "100", "50", "10",
                                       "25",   "10",   "5",    "2",   "1",   "0,5", "0,1"};
    for (int r = 1; r <= 15; ++r) {
        EXPECT_EQ(Cell(0, r), denominations[r - 1]) << r;
        EXPECT_EQ(Cell(1, r), r <= 8 ? "банкнота" : "монета") << r;
        EXPECT_EQ(Cell(2, r), "0") << r;
        // The sums start out empty, not "0"; they are filled by the first recomputation.
        EXPECT_EQ(Cell(3, r), "") << r;
    }
    EXPECT_EQ(Cell(2, 16), "Итого");
    EXPECT_EQ(Cell(3, 16), "");
    // Before any count, the payload carries an empty amount.
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()),
              Expected("105", "77", "ООО Ромашка", kAccount, "", "2"));
}

TEST_F(CashAndQr, EveryKeystrokeRecomputesTheSumsTheTotalAndTheCode) {
    StoreBags(kBags);
    Start();
    TypeCount(1, "1");
    EXPECT_EQ(Cell(3, 1), "5000");
    // Nothing was typed in row 2: its sum turns from empty to "0" because one keystroke recomputes
    // other rows as well.
    EXPECT_EQ(Cell(3, 2), "0");
    EXPECT_EQ(Cell(3, 16), "5000");
    // The editor is still open, so the digit is appended: 12 × 5000 = 60000. The cell and the sums
    // follow without Enter or a change of cell.
    QTest::keyClick(QApplication::focusWidget(), '2');
    EXPECT_EQ(Cell(2, 1), "12");
    EXPECT_EQ(Cell(3, 1), "60000");
    EXPECT_EQ(Cell(3, 16), "60000");
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(
                             Expected("105", "77", "ООО Ромашка", kAccount, "60000", "2"))));

    // Backspace down to an empty cell, which counts as 0.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    // The first Backspace left "1", this one leaves nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(Cell(2, 1), "");
    EXPECT_EQ(Cell(3, 1), "0");
    EXPECT_EQ(Cell(3, 16), "0");

    // A letter, a comma, a point and a minus do nothing.
    for (const char* refused : {"a", ",", ".", "-"}) {
        // The cell was emptied above, so a character that got through would show at once.
        QTest::keyClick(QApplication::focusWidget(), refused[0]);
        EXPECT_EQ(Cell(2, 1), "") << refused;
    }
}

TEST_F(CashAndQr, TheExamplesTotalAndPayloadWithACommaSeparator) {
    StoreBags(kBags);
    Start();
    // Row 4 is the 500 note and row 15 the 0,1 coin: 2 × 500 = 1000 and 7 × 0,1 = 0,7, together
    // 1000,7.
    TypeCount(4, "2");
    TypeCount(15, "7");
    EXPECT_EQ(Cell(3, 4), "1000");
    EXPECT_EQ(Cell(3, 15), "0,7");
    EXPECT_EQ(Cell(3, 16), "1000,7");
    // The Backspace removes the 7 before the 3 is typed. In doubles 3 × 0.1 is
    // 0.30000000000000004, which makes 3 the telling count here.
    TypeCount(15, "\b3");
    EXPECT_EQ(Cell(3, 15), "0,3");  // 15 significant digits, not the double's long fraction
    // Back to 7, so that the payload below carries 1000,7 again.
    TypeCount(15, "\b7");

    const QString payload = Expected("105", "77", "ООО Ромашка", kAccount, "1000,7", "2");
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()), payload);
    // Text() and EncodedText() agree after a successful encoding; the test of a payload that is
    // too long shows them apart.
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().EncodedText()), payload);
    const int side = FW->QRCode().RowCount();
    // The label gives the side with and without 8 modules: a RowCount() of 53 would read "53x53
    // (45x45)".
    EXPECT_EQ(FW->lblQRMetrics->text(), QStringLiteral("%1x%1 (%2x%2)").arg(side).arg(side - 8));
    QString memo = FW->mmoEncodedData->toPlainText();
    // A text edit returns its lines with a bare LF, so both sides are brought to LF before they
    // are compared.
    EXPECT_EQ(memo.replace("\r\n", "\n"), QString(payload).replace("\r\n", "\n"));
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(payload)));
}

TEST_F(CashAndQr, TheTotalCellCanBeOverwrittenWithoutChangingTheTotal) {
    StoreBags(kBags);
    Start();
    TypeCount(3, "1");
    // Row 16 takes typing in its count column like the rows above it, but the 9 must not enter the
    // sum, which stays 1 × 1000.
    TypeCount(16, "9");
    EXPECT_EQ(Cell(2, 16), "9");
    EXPECT_EQ(Cell(3, 16), "1000");
}

TEST_F(CashAndQr, ColumnsOtherThanTheCountsAreNotEdited) {
    StoreBags(kBags);
    Start();
    for (int column : {1, 3}) {
        FW->StringGrid1->setFocus();
        FW->StringGrid1->setCurrentCell(2, column);
        QTest::keyClick(FW->StringGrid1, '5');
        // An opened editor would have taken the focus, so focus still on the grid shows that no
        // editing began.
        EXPECT_EQ(QApplication::focusWidget(), FW->StringGrid1) << column;
    }
    EXPECT_EQ(Cell(1, 2), "банкнота");
    EXPECT_EQ(Cell(3, 2), "");
}

TEST_F(CashAndQr, ThePreviewFollowsTypingCountsAndGridClicks) {
    StoreBags(kBags);
    Start();
    EXPECT_EQ(Preview(), QString::fromStdString(
                             Utf8WithBom(Expected("105", "77", "ООО Ромашка", kAccount, "", "2"))));
    // Appended to the bag number, 105 becoming 1057; the picture must follow before the record is
    // stored.
    TypeInto(FW->DBEdit1, "7");
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(
                             Expected("1057", "77", "ООО Ромашка", kAccount, "", "2"))));
    // Row 6 is the 100 note: 3 × 100 = 300.
    TypeCount(6, "3");
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(
                             Expected("1057", "77", "ООО Ромашка", kAccount, "300", "2"))));
    // Grid rows count from 0, so this is bag 106. The total of 300 goes over to it, as the counts
    // do not belong to a bag.
    ClickRow(1);  // the change is written on the way; the counts stay
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(Expected(
                             "106", "78", "АО Лютик", "40702810900000000002", "300", "32"))));
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(CashAndQr, APackageNumberIsPickedUpOnlyAtTheNextRefresh) {
    StoreBags(kBags);
    Start();
    // The field now holds 771, yet the payload still says 77: typing here does not rebuild it.
    TypeInto(FW->DBEdit6, "1");
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()),
              Expected("105", "77", "ООО Ромашка", kAccount, "", "2"));
    // Typing in the recipient's field does rebuild the payload, which then takes up both changes.
    TypeInto(FW->DBEdit2, "!");
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()),
              Expected("105", "771", "ООО Ромашка!", kAccount, "", "2"));
}

TEST_F(CashAndQr, APayloadTooLongKeepsThePreviousSymbolLabelAndMemo) {
    StoreBags(kBags);
    Start();
    const QString label = FW->lblQRMetrics->text();
    const QString memo = FW->mmoEncodedData->toPlainText();
    const std::u16string text = FW->QRCode().Text();
    // The largest QR code holds 2953 bytes, so 3000 digits together with the other fields cannot
    // fit.
    FW->DBEdit6->setText(QString(3000, QLatin1Char('1')));  // no refresh of its own
    // This keystroke asks for the refresh that fails.
    TypeInto(FW->DBEdit1, "8");
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "error");
    EXPECT_EQ(FBoxes.Entries[0].Text, "Trying to store too many bytes");
    EXPECT_EQ(FW->lblQRMetrics->text(), label);
    EXPECT_EQ(FW->mmoEncodedData->toPlainText(), memo);
    // The failed encoding clears the encoded text, although the label, the memo and the picture
    // still show the previous code.
    EXPECT_TRUE(FW->QRCode().EncodedText().empty());
    // `text` was saved before the long number was set, so the picture must still decode to the old
    // payload.
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(QString::fromStdU16String(text))));
}

TEST_F(CashAndQr, AnEmptyRegisterShowsNoCodeUntilTheFirstRefresh) {
    Start();
    // The label still has its initial text, equal to its own name, which shows that no refresh has
    // written to it.
    EXPECT_EQ(FW->lblQRMetrics->text(), "lblQRMetrics");
    EXPECT_EQ(FW->mmoEncodedData->toPlainText(), "");
    EXPECT_EQ(FW->QRCode().RowCount(), 0);
    const QImage preview = FW->pbPreview->grab().toImage();
    // Every pixel is looked at, because a picture that merely fails to decode could still have
    // something drawn on it.
    bool allWhite = true;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            allWhite = allWhite && preview.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_TRUE(allWhite);
    TypeCount(1, "1");
    EXPECT_EQ(FW->lblQRMetrics->text().isEmpty(), false);
    // A count alone is enough to make a code: the bag's fields are empty and the total is 1 ×
    // 5000.
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(Expected("", "", "", "", "5000", ""))));
}

TEST_F(CashAndQr, LineBreaksInsideTheFieldsReachThePayloadAsSpaces) {
    // A register brought over from elsewhere may hold line breaks inside its texts: they must not
    // make lines of the payload's own.
    StoreBags({Bag("10\n5", 77, "A\r\nТранзитный счет:1", "4070\r2810", "7701234567", 2,
                   "Иванов Иван Иванович")});
    Start();
    // Each CR and each LF becomes a space of its own: "10\n5" gives "10 5", while CR LF after "A"
    // gives two spaces.
    const QString payload = Expected("10 5", "77", "A  Транзитный счет:1", "4070 2810", "", "2");
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()), payload);
    // These counts check the expectation itself: six line ends for six lines, with no lone CR or
    // LF left over from the fields.
    EXPECT_EQ(payload.count(QStringLiteral("\r\n")), 6);
    EXPECT_EQ(payload.count(u'\r'), 6);
    EXPECT_EQ(payload.count(u'\n'), 6);
    EXPECT_EQ(Preview(), QString::fromStdString(Utf8WithBom(payload)));
    // The fields themselves keep what the register holds.
    EXPECT_EQ(Form2->ADOTable1WideStringField2->AsString(), "A\r\nТранзитный счет:1");
}

// The same fixture under the United States locale, in place of the Russian one that the other
// tests run with.
class CashWithAPoint : public CashAndQr {
protected:
    void SetUp() override {
        // Set before the base SetUp() and dropped after the base TearDown(), so the locale covers
        // the program's whole life, including the labels it writes at the start.
        FLocale.emplace(QLocale(QLocale::English, QLocale::UnitedStates));
        CashAndQr::SetUp();
    }
    void TearDown() override {
        CashAndQr::TearDown();
        FLocale.reset();
    }
    std::optional<TDefaultLocale> FLocale;
};

TEST_F(CashWithAPoint, TheSeparatorIsThePoint) {
    StoreBags(kBags);
    Start();
    // The denominations' own labels follow the locale as well, not just the computed sums.
    EXPECT_EQ(Cell(0, 14), "0.5");
    EXPECT_EQ(Cell(0, 15), "0.1");
    // The same counts as in the test with the comma, so the separator is the one difference in the
    // total.
    TypeCount(4, "2");
    TypeCount(15, "7");
    EXPECT_EQ(Cell(3, 15), "0.7");
    EXPECT_EQ(Cell(3, 16), "1000.7");
    EXPECT_EQ(QString::fromStdU16String(FW->QRCode().Text()),
              Expected("105", "77", "ООО Ромашка", kAccount, "1000.7", "2"));
}
