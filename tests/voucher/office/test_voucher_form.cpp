// The voucher template drawn as the bank's form 0402300, read back through the office from the
// workbook that an export fills and from that workbook printed to PDF: every cell the export
// writes lies in a box or on a ruled line of its own, each sheet prints as one A4 page with 10 mm
// margins, the parts carry their titles and the form's code, the lists stand behind their parts,
// amounts read as a cashier writes them, long texts keep their size and are never cut, the font
// printed is the template's, and the QR picture lands in its box.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "FakeVoucherSource.h"
#include "OfficeEnvironment.h"
#include "TestSupport.h"
#include "qr/QRCodeGenerator.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherArchive.h"
#include "voucher/VoucherExport.h"
#include "voucher/libreoffice/LibreOfficeReadBack.h"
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
class TCellWriteRecordingApplication : public TSpreadsheetApplication {
public:
    TCellWriteRecordingApplication(std::unique_ptr<TSpreadsheetApplication> office,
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
    void ActiveWorkBookExportAsFixedFormat(const QString& path) override {
        FOffice->ActiveWorkBookExportAsFixedFormat(path);
    }
    void CloseUnsaved() override { FOffice->CloseUnsaved(); }

private:
    std::unique_ptr<TSpreadsheetApplication> FOffice;
    std::vector<TWrite>* FWrites;
    int FSheet = 0;
};

// The office's launcher with the cell writes of every application it makes noted in Writes.
class TCellWriteRecordingLauncher : public TSpreadsheetLauncher {
public:
    explicit TCellWriteRecordingLauncher(TSpreadsheetLauncher& office) : FOffice(office) {}
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override {
        return std::make_unique<TCellWriteRecordingApplication>(FOffice.CreateApplication(),
                                                                &Writes);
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
        FFiles = {FDir.filePath("temp.xls"), FDir.filePath("QR.bmp"), QString()};
        FSource.BankName = QStringLiteral("ПАО Сбербанк");
        FSource.BankBik = QStringLiteral("044525225");
        // Every denomination counted, so that the lists fill every row they have.
        for (int row = 1; row <= 15; ++row) FSource.Counts[row] = QString::number(10 + row);
    }
    void TearDown() override { Env->ReadBack.CloseAllDocuments(); }

    // Exports the bag; the cells it wrote.
    std::vector<TWrite> Export() {
        TCellWriteRecordingLauncher recording(Env->Office);
        EXPECT_EQ(ExportVouchers(FSource, recording, FFiles), std::nullopt);
        EXPECT_TRUE(TakeReportedErrors().isEmpty());
        return recording.Writes;
    }

    // The address of the cell of `sheet` under the point (1/100 mm on the sheet).
    QString CellAt(int sheet, int x, int y) const {
        const TLibreOfficeReadBack& office = Env->ReadBack;
        QString column = QStringLiteral("A");
        for (int c = 0; c < 150; ++c) {
            const QString letters = c < 26
                                        ? QString(QChar(u'A' + c))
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

    // The area of a written cell whose text wraps, after checking that its text, laid out by the
    // office at the area's width, is no taller than the area; nothing for a cell that does not
    // wrap.
    std::optional<TOfficeCellArea> WrappedArea(const TWrite& write) const {
        const TLibreOfficeReadBack& office = Env->ReadBack;
        const TOfficeCellArea area = office.CellArea(write.Sheet, write.Address);
        if (!area.Wrapped) return std::nullopt;
        EXPECT_LE(office.WrappedTextHeight(write.Sheet, write.Address), area.Rect.Height)
            << Describe(write);
        return area;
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
    // 30 cells of sheet 1 and 15 of sheet 3, with the bank and its БИК on each part; on sheets
    // 2 and 4 four a denomination (its kind among them) and the total.
    ASSERT_EQ(writes.size(), 30u + 4u + 15u + 2u + 2 * (15u * 4 + 1));
    std::set<QString> amounts = {QStringLiteral("1\u00A0000,70")};
    for (int row = 1; row <= 15; ++row)
        amounts.insert({FSource.Denomination(row), FSource.Count(row), FSource.RowSum(row)});
    const std::set<QString> numbers = {FSource.BagNumber(), QStringLiteral("02"), FSource.Bik(),
                                       QStringLiteral("банкнота"), QStringLiteral("монета")};
    const TLibreOfficeReadBack& office = Env->ReadBack;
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
        EXPECT_EQ(area.Font, QStringLiteral("PT Sans Narrow")) << Describe(write);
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
    const TLibreOfficeReadBack& office = Env->ReadBack;
    for (int sheet = 1; sheet <= 4; ++sheet) {
        SCOPED_TRACE(sheet);
        const TOfficePage page = office.Page(sheet);
        EXPECT_NEAR(page.Width, 21000, 10);
        EXPECT_NEAR(page.Height, 29700, 10);
        EXPECT_FALSE(page.Landscape);
        // The margins the README states, 10 mm all round.
        for (const int margin : {page.Left, page.Right, page.Top, page.Bottom})
            EXPECT_NEAR(margin, 1000, 20);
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
    QString words = AmountInWords(amount);
    words[0] = words[0].toUpper();
    ASSERT_GT(words.size(), 150) << words.toStdString();
    const std::vector<TWrite> writes = Export();
    const TLibreOfficeReadBack& office = Env->ReadBack;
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

// The code "0402300" in a box at the top of each part, the part's title above its number, and
// between the ведомость and the квитанция a dashed line across the whole width of sheet 1.
TEST_F(VoucherForm, EachPartHasItsTitleAndTheFormCodeAndSheetOneACutLine) {
    const std::vector<TWrite> writes = Export();
    const TLibreOfficeReadBack& office = Env->ReadBack;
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
    ASSERT_EQ(cutRows.size(), 1u) << "a dashed line across the sheet between rows " << lastOfFirst
                                  << " and " << firstOfSecond;

    for (const int sheet : {1, 3}) {
        std::vector<int> codeRows;
        std::map<QString, int> titleRow;
        int captions = 0;
        for (const auto& [address, text] : office.FilledCells(sheet)) {
            if (text == QStringLiteral("Код формы документа по ОКУД")) ++captions;
            if (text.endsWith(QStringLiteral(" К СУМКЕ №"))) titleRow[text] = RowOf(address);
            if (text != QStringLiteral("0402300")) continue;
            codeRows.push_back(RowOf(address));
            EXPECT_TRUE(IsBox(office.CellArea(sheet, address))) << address.toStdString();
        }
        if (sheet == 1) {
            ASSERT_EQ(codeRows.size(), 2u);
            EXPECT_LT(codeRows[0], cutRows[0]);
            EXPECT_GT(codeRows[1], cutRows[0]);
            EXPECT_EQ(captions, 2);
            // Each title on the row of its number: the ведомость above the cut, the квитанция
            // below it.
            EXPECT_EQ(titleRow, (std::map<QString, int>{{"ВЕДОМОСТЬ К СУМКЕ №", 6},
                                                        {"КВИТАНЦИЯ К СУМКЕ №", 36}}));
        } else {
            EXPECT_EQ(codeRows.size(), 1u);
            EXPECT_EQ(captions, 1);
            EXPECT_EQ(titleRow, (std::map<QString, int>{{"НАКЛАДНАЯ К СУМКЕ №", 3}}));
        }
    }
}

// The picture of a bag of the shortest texts and of the longest: inside the box made for it, below
// every cell of the order, on the page; the larger code scaled down to the box's 60 mm.
TEST_F(VoucherForm, TheQrPictureLiesInItsBoxBelowTheOrder) {
    const QString longest =
        QStringLiteral(
            "№ сумки:%1;\r\n№ пакета:2147483647;\r\nПолучатель:%2;\r\nТранзитный "
            "счет:%3;\r\nСумма:%4 руб.;\r\nКассовый символ:99;\r\n")
            .arg(QString(50, u'9'), QString(255, u'Ж'), QString(255, u'4'),
                 TotalText(LongestAmount()));
    for (const QString& payload : {QStringLiteral("№ сумки:1;\r\n"), longest}) {
        SCOPED_TRACE(payload.size());
        FSource.Code.SetText(payload.toStdU16String());
        const std::vector<TWrite> writes = Export();
        const TLibreOfficeReadBack& office = Env->ReadBack;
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
        Env->ReadBack.CloseAllDocuments();
    }
    EXPECT_GT(FSource.Code.RowCount() * 4 * 2540 / 96, 6000) << "the longest bag's code is small";
}

// Each list is its part's back: its heading names the part, shows the part's bag number, date,
// client, amount in words and client's name (sheet 2 those of the ведомость, sheet 4 those of the
// накладная, whose date the export read later); it has the kind column; the total is ruled off
// from the rows above it by a heavier line.
TEST_F(VoucherForm, TheListsShowTheirPartsDetailsAndRuleOffTheTotal) {
    Export();
    const TLibreOfficeReadBack& office = Env->ReadBack;
    const struct {
        int Sheet, PartSheet;
        const char* Heading;
        const char *Date, *Words, *Name;
    } lists[] = {{2, 1, "к ведомости к сумке №", "BN6", "W18", "AJ24"},
                 {4, 3, "к накладной к сумке №", "BN3", "W15", "AI21"}};
    EXPECT_NE(office.CellText(1, "BN6"), office.CellText(3, "BN3"));
    for (const auto& list : lists) {
        SCOPED_TRACE(list.Sheet);
        std::map<QString, int> rowOf;
        for (const auto& [address, text] : office.FilledCells(list.Sheet))
            rowOf.emplace(text, RowOf(address));
        for (const QString& heading :
             {QString::fromUtf8(list.Heading), FSource.BagNumber(), FSource.FirmName(),
              office.CellText(list.PartSheet, QString::fromLatin1(list.Date))}) {
            ASSERT_TRUE(rowOf.count(heading)) << heading.toStdString();
            EXPECT_LT(rowOf[heading], 5) << heading.toStdString();
        }
        for (const char* below : {list.Words, list.Name}) {
            const QString text = office.CellText(list.PartSheet, QString::fromLatin1(below));
            ASSERT_TRUE(rowOf.count(text)) << text.toStdString();
            EXPECT_GT(rowOf[text], 20) << text.toStdString();
        }
        EXPECT_EQ(rowOf[QStringLiteral("Вид")], 4);
        EXPECT_EQ(office.CellText(list.Sheet, QStringLiteral("AF5")), QStringLiteral("банкнота"));
        EXPECT_EQ(office.CellText(list.Sheet, QStringLiteral("AF19")), QStringLiteral("монета"));
        EXPECT_GT(office.CellArea(list.Sheet, QStringLiteral("DC20")).Top.Width,
                  office.CellArea(list.Sheet, QStringLiteral("DC19")).Top.Width);
    }
}

// The workbook printed to PDF, read by poppler's tools.
class VoucherPdf : public VoucherForm {
protected:
    // Exports the bag and prints the workbook; the PDF's path.
    QString ExportToPdf() {
        Export();
        const QString pdf = FDir.filePath(QStringLiteral("vouchers-%1.pdf").arg(++FPrinted));
        Env->ReadBack.StoreLastDocument(pdf, QStringLiteral("calc_pdf_Export"));
        Env->ReadBack.CloseAllDocuments();
        return pdf;
    }
    int FPrinted = 0;
};

QString RunPoppler(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed (package poppler-utils, "
                      << "scripts/install-deps.sh test): "
                      << tool.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The text of page `page` (from 1) as laid out, the no-break spaces of the amounts as spaces.
QString PageText(const QString& pdf, int page) {
    const QString number = QString::number(page);
    return RunPoppler(QStringLiteral("pdftotext"),
                      {QStringLiteral("-layout"), QStringLiteral("-f"), number,
                       QStringLiteral("-l"), number, pdf, QStringLiteral("-")})
        .replace(QChar(0x00A0), u' ');
}

// Every piece of text of a page, with its size in points and its top in points from the page's
// top, as pdftohtml finds them.
struct TPdfText {
    QString Text;
    double Size = 0, Top = 0;
};

std::vector<TPdfText> PageTexts(const QString& pdf, int page) {
    const QString number = QString::number(page);
    // Zoom 3: the sizes in thirds of a point.
    const QString xml =
        RunPoppler(QStringLiteral("pdftohtml"),
                   {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"),
                    QStringLiteral("-q"), QStringLiteral("-zoom"), QStringLiteral("3"),
                    QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf});
    std::map<QString, double> sizes;
    QRegularExpressionMatchIterator fontEntries =
        QRegularExpression(QStringLiteral("<fontspec id=\"(\\d+)\" size=\"(\\d+)\""))
            .globalMatch(xml);
    while (fontEntries.hasNext()) {
        const QRegularExpressionMatch m = fontEntries.next();
        sizes[m.captured(1)] = m.captured(2).toDouble() / 3;
    }
    std::vector<TPdfText> texts;
    QRegularExpressionMatchIterator text =
        QRegularExpression(QStringLiteral("<text top=\"(\\d+)\"[^>]* font=\"(\\d+)\">(.*?)</text>"))
            .globalMatch(xml);
    while (text.hasNext()) {
        const QRegularExpressionMatch m = text.next();
        QString content = m.captured(3);
        content.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        content.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        texts.push_back({content.trimmed(), sizes[m.captured(2)], m.captured(1).toDouble() / 3});
    }
    return texts;
}

QString WithoutSpaces(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// The titles and the form's code of each part on its page, each list on the page after its
// part's, and the amounts, the symbol, the words and the kinds as a cashier reads them, for
// totals from nothing to the largest a bag holds.
TEST_F(VoucherPdf, ThePagesShowEachPartAndTheAmountsAsACashierWritesThem) {
    const struct {
        const char *Total, *Printed;
    } totals[] = {{"0", "0,00"},
                  {"0,1", "0,10"},
                  {"13500,7", "13 500,70"},
                  {"999999999,99", "999 999 999,99"}};
    FSource.Counts[8] = QStringLiteral("1");   // a 10-ruble note
    FSource.Counts[10] = QStringLiteral("1");  // a 10-ruble coin
    bool first = true;
    for (const auto& total : totals) {
        SCOPED_TRACE(total.Total);
        FSource.TotalText = QString::fromUtf8(total.Total);
        const QString pdf = ExportToPdf();
        ASSERT_EQ(ReadPdfPages(pdf).Count, 4);
        const QString pages[] = {PageText(pdf, 1), PageText(pdf, 2), PageText(pdf, 3),
                                 PageText(pdf, 4)};
        QString words = AmountInWords(FSource.TotalText.replace(u',', u'.').toDouble());
        words[0] = words[0].toUpper();
        for (const int page : {0, 2}) {
            // Three times on each part: the amount in figures, the symbol's amount and more.
            EXPECT_GE(pages[page].count(QString::fromUtf8(total.Printed)), page == 0 ? 4 : 2)
                << pages[page].toStdString();
            EXPECT_TRUE(WithoutSpaces(pages[page]).contains(WithoutSpaces(words)))
                << words.toStdString();
        }
        EXPECT_TRUE(pages[1].contains(QString::fromUtf8(total.Printed)));
        EXPECT_TRUE(pages[3].contains(QString::fromUtf8(total.Printed)));
        if (!first) continue;
        first = false;
        EXPECT_TRUE(pages[0].contains(QStringLiteral("ВЕДОМОСТЬ К СУМКЕ №")));
        EXPECT_TRUE(pages[0].contains(QStringLiteral("КВИТАНЦИЯ К СУМКЕ №")));
        EXPECT_EQ(pages[0].count(QStringLiteral("0402300")), 2);
        EXPECT_TRUE(pages[2].contains(QStringLiteral("НАКЛАДНАЯ К СУМКЕ №")));
        EXPECT_EQ(pages[2].count(QStringLiteral("0402300")), 1);
        EXPECT_TRUE(pages[1].contains(QStringLiteral("к ведомости к сумке №")));
        EXPECT_TRUE(pages[3].contains(QStringLiteral("к накладной к сумке №")));
        // The symbol with two digits in its box, beside its amount.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b02\\s+0,00")).match(pages[0]).hasMatch())
            << pages[0].toStdString();
        // The note and the coin of 10 rubles, each with its kind.
        for (const int page : {1, 3}) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("den8\\s+банкнота"))
                            .match(pages[page])
                            .hasMatch());
            EXPECT_TRUE(QRegularExpression(QStringLiteral("den10\\s+монета"))
                            .match(pages[page])
                            .hasMatch());
        }
    }
}

// The archive's copy of each export is the filled workbook as it prints: a PDF of four A4 pages,
// named by the bag (made safe for a file name) and the moment, in the month's folder; a second
// export in the same second adds a file and replaces none.
TEST_F(VoucherPdf, TheArchiveKeepsEachExportAsAPdfOfFourPages) {
    FFiles.Archive = FDir.filePath(QStringLiteral("vouchers"));
    FSource.Bag = QStringLiteral("12/А 7");
    Export();
    Export();
    const std::vector<TArchivedVoucher> archived = ListVoucherArchive(FFiles.Archive);
    ASSERT_EQ(archived.size(), 2u);
    const QString month = FFiles.Archive + QStringLiteral("/2026/12/");
    EXPECT_EQ(archived[0].Path, month + QStringLiteral("bag-12_А_7-2026-12-22-101112.pdf"));
    EXPECT_EQ(archived[1].Path, month + QStringLiteral("bag-12_А_7-2026-12-22-101112-2.pdf"));
    for (const TArchivedVoucher& pdf : archived) {
        const TPdfPages pages = ReadPdfPages(pdf.Path);
        EXPECT_EQ(pages.Count, 4);
        for (const auto& [width, height] : pages.Sizes) {
            EXPECT_NEAR(width, 595.3, 1);
            EXPECT_NEAR(height, 841.9, 1);
        }
        const QString first = PageText(pdf.Path, 1);
        EXPECT_TRUE(first.contains(QStringLiteral("ВЕДОМОСТЬ К СУМКЕ №")));
        EXPECT_TRUE(first.contains(QStringLiteral("12/А 7")));
    }
    EXPECT_EQ(QDir(month).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Printed on both sides, each list lies behind its part: sheet 2's list ends above the cut line of
// sheet 1, so that cutting off the квитанция leaves the ведомость with its опись whole.
TEST_F(VoucherPdf, EachListLiesBehindItsPart) {
    const QString pdf = ExportToPdf();
    double cut = 0;
    for (const TPdfText& text : PageTexts(pdf, 1))
        if (text.Text == QStringLiteral("линия отреза")) cut = text.Top;
    ASSERT_GT(cut, 0);
    double lowest = 0;
    for (const TPdfText& text : PageTexts(pdf, 2)) lowest = std::max(lowest, text.Top);
    EXPECT_GT(lowest, 200);  // the list's last line, the client's signature
    EXPECT_LT(lowest, cut);
}

// A bag of long but real texts (a firm name and a recipient of 160 characters, a full name of 60,
// a bag number of 50): every value is printed at 8 pt or more, every caption at 7 pt or more and
// every hint under a line at 6 pt or more, on each page, and no value is cut: its words are all
// on the page, and wrapped in its area the office lays it out no taller than the area. The only
// font printed is the template's.
TEST_F(VoucherPdf, LongTextsKeepTheirSizeAndAreNeverCut) {
    FSource.Firm = QStringLiteral(
        "Общество с ограниченной ответственностью «Северо-Западная торгово-промышленная "
        "компания „Балтийские продовольственные товары“», филиал № 3 в г. Пскове и области");
    FSource.RecipientName = QStringLiteral(
        "Публичное акционерное общество «Объединённая розничная сеть супермаркетов "
        "„Городской продовольственный рынок“», обособленное подразделение № 17 г. Москва (ЮЗАО)");
    FSource.Name = QStringLiteral("Константинопольская-Щербатова Александра-Марина Вениаминовна");
    FSource.Bag = QStringLiteral("ПСК-2026/12/000000148-ЦЕНТРАЛЬНОЕ-ХРАНИЛИЩЕ-ВЫДАЧИ");
    FSource.TotalText = QStringLiteral("999999999,99");
    ASSERT_EQ(FSource.Firm.size(), 160);
    ASSERT_EQ(FSource.RecipientName.size(), 160);
    ASSERT_EQ(FSource.Name.size(), 60);
    ASSERT_EQ(FSource.Bag.size(), 50);
    const std::vector<TWrite> writes = Export();
    const TLibreOfficeReadBack& office = Env->ReadBack;
    for (const TWrite& write : writes) {
        if (const auto area = WrappedArea(write)) {
            EXPECT_GE(area->FontSize, 8) << Describe(write);
        }
    }
    const QString pdf = FDir.filePath(QStringLiteral("long.pdf"));
    office.StoreLastDocument(pdf, QStringLiteral("calc_pdf_Export"));

    std::vector<QString> values;
    for (const TWrite& write : writes) values.push_back(WithoutSpaces(write.Text));
    const auto isValue = [&](const QString& text) {
        const QString bare = WithoutSpaces(text);
        return std::any_of(values.begin(), values.end(),
                           [&](const QString& value) { return value.contains(bare); });
    };
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        const std::vector<TPdfText> texts = PageTexts(pdf, page);
        ASSERT_FALSE(texts.empty());
        QString all;
        for (const TPdfText& text : texts) {
            all += text.Text;
            const bool hint =
                text.Text.startsWith(u'(') || text.Text == QStringLiteral("линия отреза");
            const double least = hint ? 6 : isValue(text.Text) ? 8 : 7;
            EXPECT_GE(text.Size, least - 0.2) << "«" << text.Text.toStdString() << "»";
        }
        if (page != 1 && page != 3) continue;
        for (const QString& value :
             {FSource.Firm, FSource.RecipientName, FSource.Name, FSource.Bag}) {
            EXPECT_TRUE(WithoutSpaces(all).contains(WithoutSpaces(value))) << value.toStdString();
        }
    }
    const QString fonts = RunPoppler(QStringLiteral("pdffonts"), {pdf});
    const QStringList lines = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(lines.isEmpty()) << fonts.toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+PTSans-Narrow(Bold)?(Italic)? "))
                        .match(line)
                        .hasMatch())
            << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral(" yes yes ")))
            << "not embedded: " << line.toStdString();
    }
}

// Longer texts than the form is drawn for (a firm name of 400 characters, a recipient of 255, a
// full name of 100) are set smaller until their areas hold them, and never cut; the shorter ones
// beside them keep the template's size.
TEST_F(VoucherForm, TextsLongerThanTheFormIsDrawnForAreSetSmallerNotCut) {
    FSource.Firm = QString(40, u' ').replace(QStringLiteral(" "), QStringLiteral("Фирма №123 "));
    FSource.RecipientName = QStringLiteral("Получатель ").repeated(23) + QStringLiteral("конец");
    FSource.Name = QStringLiteral("Иванова ").repeated(12) + QStringLiteral("Мария");
    ASSERT_EQ(FSource.Firm.size(), 440);
    ASSERT_GE(FSource.RecipientName.size(), 255);
    for (const TWrite& write : Export()) {
        const std::optional<TOfficeCellArea> area = WrappedArea(write);
        if (!area) continue;
        if (write.Text == FSource.Firm || write.Text == FSource.RecipientName ||
            write.Text == FSource.Name)
            EXPECT_LT(area->FontSize, 8) << Describe(write);
        else
            EXPECT_GE(area->FontSize, 8) << Describe(write);
    }
}

}  // namespace
