// The voucher template drawn as the bank's form 0402001, read back through the office from the
// workbook that an export fills: every cell the export writes lies in a box or on a ruled line
// of its own, each sheet prints as one A4 page, the longest amount in words fits its area, sheet 1
// has the form's code and the cut line between its two parts, and the QR picture lands in its box.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "FakeVoucherSource.h"
#include "OfficeEnvironment.h"
#include "TestSupport.h"
#include "qr/QRCodeGenerator.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherExport.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

namespace {

OfficeEnvironment* const Env = AddOfficeEnvironment();

// A cell the export wrote: its sheet, its address and the text.
struct TWrite {
    int Sheet;
    QString Address;
    QString Text;
};

// The office's application with every cell write noted on the way through, so that the tests
// check the cells the export really writes.
class TRecordingApplication : public TSpreadsheetApplication {
public:
    TRecordingApplication(std::unique_ptr<TSpreadsheetApplication> office,
                          std::vector<TWrite>* writes)
        : FOffice(std::move(office)), FWrites(writes) {}
    void WorkBooksOpen(const QString& path) override { FOffice->WorkBooksOpen(path); }
    void SheetsItemActivate(int number) override {
        FSheet = number;
        FOffice->SheetsItemActivate(number);
    }
    void RangeValue(const QString& address, const QString& text) override {
        FWrites->push_back({FSheet, address, text});
        FOffice->RangeValue(address, text);
    }
    void RangeWrite(const QString& address, const QString& text) override {
        FWrites->push_back({FSheet, address, text});
        FOffice->RangeWrite(address, text);
    }
    void ActiveSheetPaste() override { FOffice->ActiveSheetPaste(); }
    int ActiveSheetShapesCount() override { return FOffice->ActiveSheetShapesCount(); }
    void ActiveSheetShapesItemSelect(int index) override {
        FOffice->ActiveSheetShapesItemSelect(index);
    }
    void SelectionShapeRangeIncrementLeft(int increment) override {
        FOffice->SelectionShapeRangeIncrementLeft(increment);
    }
    void SelectionShapeRangeIncrementTop(int increment) override {
        FOffice->SelectionShapeRangeIncrementTop(increment);
    }
    void SetVisible(bool visible) override { FOffice->SetVisible(visible); }
    void CloseUnsaved() override { FOffice->CloseUnsaved(); }

private:
    std::unique_ptr<TSpreadsheetApplication> FOffice;
    std::vector<TWrite>* FWrites;
    int FSheet = 0;
};

class TRecordingLauncher : public TSpreadsheetLauncher {
public:
    explicit TRecordingLauncher(TSpreadsheetLauncher& office) : FOffice(office) {}
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override {
        return std::make_unique<TRecordingApplication>(FOffice.CreateApplication(), &Writes);
    }
    std::vector<TWrite> Writes;

private:
    TSpreadsheetLauncher& FOffice;
};

int RowOf(const QString& address) {
    return address.mid(address.indexOf(QRegularExpression(QStringLiteral("[0-9]")))).toInt();
}

bool Contains(const TOfficeShape& outer, const TOfficeShape& inner) {
    return inner.X >= outer.X && inner.Y >= outer.Y &&
           inner.X + inner.Width <= outer.X + outer.Width &&
           inner.Y + inner.Height <= outer.Y + outer.Height;
}

bool IsBox(const TOfficeCellArea& area) {
    return area.Top.Width > 0 && area.Bottom.Width > 0 && area.Left.Width > 0 &&
           area.Right.Width > 0;
}

std::string Describe(const TWrite& write) {
    return QStringLiteral("sheet %1 cell %2 («%3»)")
        .arg(write.Sheet)
        .arg(write.Address, write.Text)
        .toStdString();
}

// The longest words the program writes for an amount. The words of a group (billions, millions,
// thousands, units with the kopecks) do not depend on the other groups, so each group takes the
// value whose words are longest.
double LongestAmount() {
    double amount = 0;
    for (const double scale : {1e9, 1e6, 1e3}) {
        int best = 1;
        for (int value = 2; value <= 999; ++value)
            if (AmountInWords(value * scale).size() > AmountInWords(best * scale).size())
                best = value;
        amount += best * scale;
    }
    // Under a billion the units group and the kopecks: the ruble's and the kopeck's nouns.
    qsizetype longest = 0;
    double units = 0;
    for (int value = 0; value <= 999; ++value)
        for (int kopecks = 0; kopecks <= 99; ++kopecks)
            if (const qsizetype size = AmountInWords(1e9 + value + kopecks / 100.0).size();
                size > longest) {
                longest = size;
                units = value + kopecks / 100.0;
            }
    return amount + units;
}

// The total as the cash count writes it on a Russian desk: whole rubles, a comma, two digits.
QString TotalText(double amount) {
    return QString::number(amount, 'f', 2).replace(u'.', u',');
}

// Page count and the size of each page in points, as pdfinfo reads them.
struct TPdfPages {
    int Count = 0;
    std::vector<std::pair<double, double>> Sizes;
};

TPdfPages ReadPdfPages(const QString& path) {
    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdfinfo"), {QStringLiteral("-l"), QStringLiteral("1000"), path});
    TPdfPages pages;
    if (!pdfinfo.waitForFinished(60000) || pdfinfo.exitCode() != 0) {
        ADD_FAILURE() << "pdfinfo could not read " << path.toStdString()
                      << " (package poppler-utils, scripts/install-deps.sh test): "
                      << pdfinfo.readAllStandardError().toStdString();
        return pages;
    }
    const QString out = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    const QRegularExpressionMatch count =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(out);
    pages.Count = count.hasMatch() ? count.captured(1).toInt() : -1;
    QRegularExpressionMatchIterator size =
        QRegularExpression(QStringLiteral("^Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts"),
                           QRegularExpression::MultilineOption)
            .globalMatch(out);
    while (size.hasNext()) {
        const QRegularExpressionMatch m = size.next();
        pages.Sizes.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return pages;
}

class VoucherForm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(KVIRT_TEMPLATE, FDir.filePath("temp.xls")));
        FFiles = {FDir.filePath("temp.xls"), FDir.filePath("QR.bmp")};
        // Every denomination counted, so that the lists fill every row they have.
        for (int row = 1; row <= 15; ++row) FSource.Counts[row] = QString::number(10 + row);
    }
    void TearDown() override { Env->Office.CloseAllDocuments(); }

    // Exports the bag; the cells it wrote.
    std::vector<TWrite> Export() {
        TRecordingLauncher recording(Env->Office);
        EXPECT_EQ(ExportVouchers(FSource, recording, FFiles), std::nullopt);
        EXPECT_TRUE(TakeReportedErrors().isEmpty());
        return recording.Writes;
    }

    // The address of the cell of `sheet` under the point (1/100 mm on the sheet).
    QString CellAt(int sheet, int x, int y) const {
        const TLibreOfficeLauncher& office = Env->Office;
        QString column = QStringLiteral("A");
        for (int c = 0; c < 150; ++c) {
            const QString letters = c < 26 ? QString(QChar(u'A' + c))
                                           : QString(QChar(u'A' + c / 26 - 1)) + QChar(u'A' + c % 26);
            const TOfficeShape rect = office.CellRect(sheet, letters + u'1');
            if (rect.X <= x && x < rect.X + rect.Width) {
                column = letters;
                break;
            }
        }
        for (int row = 1; row <= 200; ++row) {
            const TOfficeShape rect = office.CellRect(sheet, column + QString::number(row));
            if (rect.Y <= y && y < rect.Y + rect.Height) return column + QString::number(row);
        }
        return column + u'1';
    }

    QTemporaryDir FDir;
    TVoucherFiles FFiles;
    FakeSource FSource;
};

// Each cell is the first cell of an area of its own (a merged area or the cell alone) that has a
// line below it, and is either a box (a line on all four sides) or a ruled line (no line at its
// sides). Amounts stand right in their boxes, texts left, numbers and dates anywhere; the font is
// Tahoma. The template itself holds nothing in any of these cells.
TEST_F(VoucherForm, EveryCellTheExportWritesIsInItsOwnBoxOrOnItsRuledLine) {
    const std::vector<TWrite> writes = Export();
    // 30 cells of sheet 1, 15 of sheet 3, on sheets 2 and 4 three a denomination and the total.
    ASSERT_EQ(writes.size(), 30u + 15u + 2 * (15u * 3 + 1));
    std::set<QString> amounts = {FSource.Total()};
    for (int row = 1; row <= 15; ++row)
        amounts.insert({FSource.Denomination(row), FSource.Count(row), FSource.RowSum(row)});
    const std::set<QString> numbers = {FSource.BagNumber(), FSource.CashSymbol()};
    const TLibreOfficeLauncher& office = Env->Office;
    std::set<std::pair<int, QString>> areas;
    for (const TWrite& write : writes) {
        const TOfficeCellArea area = office.CellArea(write.Sheet, write.Address);
        EXPECT_TRUE(area.Range == write.Address || area.Range.startsWith(write.Address + u':'))
            << Describe(write) << " lies in " << area.Range.toStdString();
        EXPECT_TRUE(areas.insert({write.Sheet, area.Range}).second)
            << Describe(write) << " shares its area with another cell";
        EXPECT_GT(area.Bottom.Width, 0) << Describe(write) << " has no line below it";
        EXPECT_TRUE(IsBox(area) || (area.Left.Width == 0 && area.Right.Width == 0))
            << Describe(write) << " is neither a box nor a ruled line";
        EXPECT_EQ(area.Font, QStringLiteral("Tahoma")) << Describe(write);
        EXPECT_EQ(office.CellText(write.Sheet, write.Address), write.Text) << Describe(write);
        const bool isDate = QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$"))
                                .match(write.Text)
                                .hasMatch();
        if (amounts.count(write.Text) != 0) {
            EXPECT_EQ(area.Alignment, QStringLiteral("right")) << Describe(write);
        } else if (numbers.count(write.Text) == 0 && !isDate) {
            EXPECT_EQ(area.Alignment, QStringLiteral("left")) << Describe(write);
        }
    }

    // The template as it lies beside the program.
    Env->Office.CreateApplication()->WorkBooksOpen(FFiles.Template);
    for (const TWrite& write : writes)
        EXPECT_EQ(office.CellText(write.Sheet, write.Address), QString())
            << Describe(write) << " is not empty in the template";
}

// Portrait A4 with margins of at least 10 mm, no header or footer, at its own size, and the print
// range inside the page's printable part, pictures included; the workbook printed to PDF has
// exactly four A4 pages.
TEST_F(VoucherForm, EachSheetPrintsAsOneA4PortraitPage) {
    Export();
    const TLibreOfficeLauncher& office = Env->Office;
    for (int sheet = 1; sheet <= 4; ++sheet) {
        SCOPED_TRACE(sheet);
        const TOfficePage page = office.Page(sheet);
        EXPECT_NEAR(page.Width, 21000, 10);
        EXPECT_NEAR(page.Height, 29700, 10);
        EXPECT_FALSE(page.Landscape);
        for (const int margin : {page.Left, page.Right, page.Top, page.Bottom})
            EXPECT_GE(margin, 1000);
        EXPECT_FALSE(page.Header);
        EXPECT_FALSE(page.Footer);
        EXPECT_EQ(page.Scale, 100);
        EXPECT_EQ(page.ScaleToPages, 0);
        ASSERT_EQ(page.PrintRanges.size(), 1u);
        const TOfficeShape printed = page.PrintRanges[0];
        EXPECT_EQ(printed.X, 0);
        EXPECT_EQ(printed.Y, 0);
        EXPECT_LE(printed.Width, page.Width - page.Left - page.Right);
        EXPECT_LE(printed.Height, page.Height - page.Top - page.Bottom);
        for (const TOfficeShape& shape : office.Shapes(sheet))
            EXPECT_TRUE(Contains(printed, shape)) << "a picture outside the print range";
        // Every text of the sheet is inside the print range.
        for (const TOfficeShape& cell : office.FilledCellRects(sheet))
            EXPECT_TRUE(Contains(printed, cell)) << "a text at " << cell.X << "," << cell.Y;
    }

    const QString pdf = FDir.filePath("vouchers.pdf");
    office.StoreLastDocument(pdf, QStringLiteral("calc_pdf_Export"));
    const TPdfPages pages = ReadPdfPages(pdf);
    EXPECT_EQ(pages.Count, 4);
    ASSERT_EQ(pages.Sizes.size(), 4u);
    for (const auto& [width, height] : pages.Sizes) {
        EXPECT_NEAR(width, 595.3, 1);
        EXPECT_NEAR(height, 841.9, 1);
    }
}

// The words of the longest amount that the program can write wrap inside their area on each of
// the three copies: the office's own layout of the text, at the area's width, is no taller than
// the area.
TEST_F(VoucherForm, TheLongestAmountInWordsFitsItsAreaOnEveryCopy) {
    const double amount = LongestAmount();
    FSource.TotalText = TotalText(amount);
    const QString words = AmountInWords(amount);
    ASSERT_GT(words.size(), 150) << words.toStdString();
    const std::vector<TWrite> writes = Export();
    const TLibreOfficeLauncher& office = Env->Office;
    int copies = 0;
    for (const TWrite& write : writes) {
        if (write.Text != words) continue;
        ++copies;
        const TOfficeCellArea area = office.CellArea(write.Sheet, write.Address);
        EXPECT_TRUE(area.Wrapped) << Describe(write);
        const int height = office.WrappedTextHeight(write.Sheet, write.Address);
        EXPECT_GT(height, 0) << Describe(write);
        EXPECT_LE(height, area.Rect.Height)
            << Describe(write) << ": the words take " << height << " of the area's "
            << area.Rect.Height << " (1/100 mm)";
    }
    EXPECT_EQ(copies, 3);
}

// The code "0402001" in a box at the top of the announcement and of its receipt, and between the
// two parts a dashed line across the whole width of the sheet; the order has its code too.
TEST_F(VoucherForm, SheetOneHasTheFormCodeAndADashedCutLineBetweenItsTwoParts) {
    const std::vector<TWrite> writes = Export();
    const TLibreOfficeLauncher& office = Env->Office;
    // The two parts of sheet 1: the rows the export writes, split at their widest gap.
    std::vector<int> rows;
    for (const TWrite& write : writes)
        if (write.Sheet == 1) rows.push_back(RowOf(write.Address));
    std::sort(rows.begin(), rows.end());
    int lastOfFirst = rows.front(), firstOfSecond = rows.front();
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i] - rows[i - 1] > firstOfSecond - lastOfFirst) {
            lastOfFirst = rows[i - 1];
            firstOfSecond = rows[i];
        }
    ASSERT_GT(firstOfSecond - lastOfFirst, 3);

    const int printedWidth = office.Page(1).PrintRanges.at(0).Width;
    std::vector<int> cutRows;
    for (int row = lastOfFirst + 1; row < firstOfSecond; ++row) {
        const TOfficeCellArea area = office.CellArea(1, QStringLiteral("A%1").arg(row));
        const bool dashed = area.Bottom.Width > 0 && area.Bottom.Style != 0;
        if (dashed && area.Rect.Width >= printedWidth) cutRows.push_back(row);
    }
    ASSERT_EQ(cutRows.size(), 1u) << "a dashed line across the sheet between rows "
                                  << lastOfFirst << " and " << firstOfSecond;

    for (const int sheet : {1, 3}) {
        std::vector<int> codeRows;
        int captions = 0;
        for (const auto& [address, text] : office.FilledCells(sheet)) {
            if (text == QStringLiteral("Код формы документа по ОКУД")) ++captions;
            if (text != QStringLiteral("0402001")) continue;
            codeRows.push_back(RowOf(address));
            EXPECT_TRUE(IsBox(office.CellArea(sheet, address))) << address.toStdString();
        }
        if (sheet == 1) {
            ASSERT_EQ(codeRows.size(), 2u);
            EXPECT_LT(codeRows[0], cutRows[0]);
            EXPECT_GT(codeRows[1], cutRows[0]);
            EXPECT_EQ(captions, 2);
        } else {
            EXPECT_EQ(codeRows.size(), 1u);
            EXPECT_EQ(captions, 1);
        }
    }
}

// The picture of a bag of the shortest texts and of the longest: inside the box made for it, below
// every cell of the order, on the page; the larger code scaled down to the box's 60 mm.
TEST_F(VoucherForm, TheQrPictureLiesInItsBoxBelowTheOrder) {
    const QString longest =
        QStringLiteral("№ сумки:%1;\r\n№ пакета:2147483647;\r\nПолучатель:%2;\r\nТранзитный "
                       "счет:%3;\r\nСумма:%4 руб.;\r\nКассовый символ:99;\r\n")
            .arg(QString(50, u'9'), QString(255, u'Ж'), QString(255, u'4'),
                 TotalText(LongestAmount()));
    for (const QString& payload : {QStringLiteral("№ сумки:1;\r\n"), longest}) {
        SCOPED_TRACE(payload.size());
        FSource.Code.SetText(payload.toStdU16String());
        const std::vector<TWrite> writes = Export();
        const TLibreOfficeLauncher& office = Env->Office;
        const std::vector<TOfficeShape> shapes = office.Shapes(3);
        ASSERT_EQ(shapes.size(), 1u);
        const TOfficeShape picture = shapes[0];
        const int natural = 4 * FSource.Code.RowCount() * 2540 / 96;
        EXPECT_EQ(picture.Width, std::min(natural, 6000));
        EXPECT_EQ(picture.Height, picture.Width);

        const QString under =
            CellAt(3, picture.X + picture.Width / 2, picture.Y + picture.Height / 2);
        const TOfficeCellArea box = office.CellArea(3, under);
        EXPECT_TRUE(IsBox(box)) << under.toStdString() << " in " << box.Range.toStdString();
        // The picture carries the code's quiet zone: inside the box, no line touches the code.
        EXPECT_TRUE(Contains(box.Rect, picture))
            << box.Range.toStdString() << " at " << box.Rect.X << "," << box.Rect.Y << " "
            << box.Rect.Width << "x" << box.Rect.Height << "; the picture at " << picture.X << ","
            << picture.Y << " " << picture.Width;
        for (const TWrite& write : writes) {
            if (write.Sheet != 3) continue;
            const TOfficeShape cell = office.CellArea(3, write.Address).Rect;
            EXPECT_LE(cell.Y + cell.Height, picture.Y) << Describe(write);
        }
        EXPECT_TRUE(Contains(office.Page(3).PrintRanges.at(0), picture));
        Env->Office.CloseAllDocuments();
    }
    EXPECT_GT(FSource.Code.RowCount() * 4 * 2540 / 96, 6000) << "the longest bag's code is small";
}

// The lists name the bag and the date of the announcement in their heading, and the total is
// ruled off from the rows above it by a heavier line.
TEST_F(VoucherForm, TheListsNameTheBagAndTheDateAndRuleOffTheTotal) {
    Export();
    const TLibreOfficeLauncher& office = Env->Office;
    const QString date = office.CellText(1, QStringLiteral("BN6"));
    ASSERT_EQ(date, QStringLiteral("22.12.2026"));
    for (const int sheet : {2, 4}) {
        SCOPED_TRACE(sheet);
        std::map<QString, int> rowOf;
        for (const auto& [address, text] : office.FilledCells(sheet))
            rowOf.emplace(text, RowOf(address));
        ASSERT_TRUE(rowOf.count(FSource.BagNumber()) && rowOf.count(date));
        EXPECT_LT(rowOf[FSource.BagNumber()], 5);
        EXPECT_LT(rowOf[date], 5);
        EXPECT_GT(office.CellArea(sheet, QStringLiteral("DC20")).Top.Width,
                  office.CellArea(sheet, QStringLiteral("DC19")).Top.Width);
    }
}

}  // namespace
