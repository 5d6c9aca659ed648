/*
 * Runs ExportVouchers against a fake source of form values and a launcher that records each
 * spreadsheet call as a line of text, then checks that record, the files left on disk and the
 * result. The export has three outcomes here: std::nullopt when all went well, a text for the
 * operator when the firm or the total is missing or the archive copy failed, and a thrown
 * EOperatorError when the bitmap, the application or a sheet fails. The steps run in a fixed order
 * (firm, bitmap, total, launch, four sheets, showing, archive), and most tests stop it at one step
 * and look at what the earlier ones left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include "FakeVoucherSource.h"
#include "TestSupport.h"
#include "errors/OperatorError.h"
#include "qr/QRCodeGenerator.h"
#include "tests/support/RecordingSpreadsheet.h"
#include "ui/LocaleNumbers.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherExport.h"

namespace {

// The calls of writing `cells` (address, value) with a date cell written through Range itself.
QStringList Writes(const std::vector<std::pair<QString, QString>>& cells) {
    QStringList calls;
    // The marker only steers the expected text: {"BN6", "DATE:22.12.2026"} becomes
    // "Range(BN6)=22.12.2026", while {"AQ6", "105"} becomes "Range(AQ6).Value=105". mid(5) drops
    // the five characters of the marker.
    for (const auto& [address, value] : cells)
        calls << (value.startsWith("DATE:") ? "Range(" + address + ")=" + value.mid(5)
                                            : "Range(" + address + ").Value=" + value);
    return calls;
}

class VoucherExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        // The template is only a path that shows up in the recorded Open call; no such file is
        // created. The empty third path is the archive: with it the export ends at "Visible=true"
        // and writes no PDF.
        FFiles = {FDir.filePath("temp.xls"), FDir.filePath("QR.bmp"), QString()};
        // Called for its effect, the result is dropped: the later isEmpty() checks must see only
        // what this test's own export reported.
        TakeReportedErrors();
    }
    // The total is written, and read back for the words, with the comma of the desk.
    const TDefaultLocale FDesk{RussianDeskLocale()};
    QTemporaryDir FDir;
    TVoucherFiles FFiles;
    FakeSource FSource;
    // Calls keeps the record in order. A test can set Prepare to arm the application with a
    // refusal before the export uses it, or Refuse to make the launch itself fail.
    TCallRecordingLauncher FLauncher;
};

}  // namespace

// The whole record is compared as one ordered list, so a cell write that is added, dropped or
// moved in the exporter fails here until the list below follows it.
TEST_F(VoucherExport, FillsTheFourSheetsInTheirOrderAndShowsTheWorkbookLast) {
    FSource.Counts[4] = "2";
    FSource.Counts[15] = "7";
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    EXPECT_TRUE(TakeReportedErrors().isEmpty());

    // The total "1000,7" of the cash count as a cashier writes it, the symbol 2 with two digits,
    // the words from a capital letter.
    const QString words = "Одна тысяча рублей 70 копеек";
    const QString bag = "105", firm = "ООО «Фирма»", acc = "202028100000000000001",
                  recipient = "ООО Ромашка", account = "40702810900000000001", inn = "7701234567",
                  name = "Иванов Иван Иванович", symbol = "02",
                  description = "Поступления от продажи товаров", total = "1\u00A0000,70";
    QStringList expected;
    expected << "WorkBooks.Open(" + FFiles.Template + ")"
             << "Sheets.item(1).Activate";
    // Sheet 1 carries two parts with the same values. Most cells of the second lie 30 rows below
    // the first (AQ6 and AQ36, W18 and W48), but not all: the description goes from AC21 to AC50
    // and the name from AJ24 to AN53, so the addresses can't be had by adding a fixed offset.
    expected << Writes({{"AQ6", bag},
                        {"BN6", "DATE:22.12.2026"},
                        {"L9", firm},
                        {"CA9", acc},
                        {"EL6", bag},
                        {"Q11", recipient},
                        {"CA11", account},
                        {"I13", inn},
                        {"BF13", account},
                        {"AJ24", name},
                        {"DR15", symbol},
                        {"EG15", total},
                        {"DR9", total},
                        {"W18", words},
                        {"AC21", description},
                        {"AQ36", bag},
                        {"BN36", "DATE:23.12.2026"},
                        {"L39", firm},
                        {"CA39", acc},
                        {"EL36", bag},
                        {"Q41", recipient},
                        {"CA41", account},
                        {"I43", inn},
                        {"BF43", account},
                        {"AN53", name},
                        {"DR45", symbol},
                        {"EG45", total},
                        {"DR39", total},
                        {"W48", words},
                        {"AC50", description}});
    // A row sum that is no number is written as it stands.
    const QStringList list = Writes({{"A5", "den4"},
                                     {"AF5", "банкнота"},
                                     {"BA5", "2"},
                                     {"DC5", "sum4"},
                                     {"A6", "den15"},
                                     {"AF6", "монета"},
                                     {"BA6", "7"},
                                     {"DC6", "sum15"},
                                     {"DC20", total}});
    // The same list is expected on sheets 2 and 4, so it is built once and used for both.
    expected << "Sheets.item(2).Activate" << list << "Sheets.item(3).Activate";
    expected << Writes({{"AQ3", bag},
                        {"BN3", "DATE:24.12.2026"},
                        {"EL3", bag},
                        {"L6", firm},
                        {"CA6", acc},
                        {"Q8", recipient},
                        {"CA8", account},
                        {"I10", inn},
                        {"BF10", account},
                        {"DR12", symbol},
                        {"EG12", total},
                        {"W15", words},
                        {"AC18", description},
                        {"AI21", name},
                        {"DR6", total}});
    // The paste and the shift of the picture act on whatever sheet and selection are active, so
    // they must come while sheet 3 is still active, before sheet 4 is activated.
    expected << "ActiveSheet.Paste"
             << "ActiveSheet.Shapes.Count=1"
             << "ActiveSheet.Shapes.Item(1).Select"
             << "Selection.ShapeRange.IncrementLeft(Increment=-120)"
             << "Selection.ShapeRange.IncrementTop(Increment=150)";
    expected << "Sheets.item(4).Activate" << list << "Visible=true";
    EXPECT_EQ(FLauncher.Calls, expected);
    // The expected dates run 22, 23 and 24 December because the source gives a later day at each
    // read; a date read once and reused would put the 22nd in all three cells.
    EXPECT_EQ(FSource.DatesRead, 3);  // the date is read at each of its three writes
}

TEST_F(VoucherExport, AllFifteenDenominationsFillRowsFiveToNineteen) {
    for (int row = 1; row <= 15; ++row) FSource.Counts[row] = QString::number(row);
    // As a number this count is zero, yet the row keeps its place in the list.
    FSource.Counts[9] = " 00 ";  // sorts after "0" once trimmed; written as it stands
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    const int sheet2 = FLauncher.Calls.indexOf("Sheets.item(2).Activate");
    const int sheet3 = FLauncher.Calls.indexOf("Sheets.item(3).Activate");
    // Takes what lies between the two activations, without either of them.
    const QStringList list = FLauncher.Calls.mid(sheet2 + 1, sheet3 - sheet2 - 1);
    // 15 rows of four cells and the total make 61. The assertion stops the test on any other size,
    // so the indexing below stays within the list.
    ASSERT_EQ(list.size(), 61);
    for (int row = 1; row <= 15; ++row) {
        const QString line = QString::number(4 + row);
        EXPECT_EQ(list[4 * (row - 1)], "Range(A" + line + ").Value=den" + QString::number(row));
        EXPECT_EQ(list[4 * (row - 1) + 1],
                  "Range(AF" + line + ").Value=" + (row <= 8 ? "банкнота" : "монета"));
        EXPECT_EQ(list[4 * (row - 1) + 2],
                  "Range(BA" + line + ").Value=" + (row == 9 ? " 00 " : QString::number(row)));
        EXPECT_EQ(list[4 * (row - 1) + 3],
                  "Range(DC" + line + ").Value=sum" + QString::number(row));
    }
    EXPECT_EQ(list.last(), "Range(DC20).Value=1\u00A0000,70");
}

TEST_F(VoucherExport, ATotalOfZeroListsNothingAndSpellsZeroKopecks) {
    FSource.TotalText = "0";
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    const int sheet2 = FLauncher.Calls.indexOf("Sheets.item(2).Activate");
    // With no row listed, the total is the first write after the activation and sheet 3 follows at
    // once.
    EXPECT_EQ(FLauncher.Calls[sheet2 + 1], "Range(DC20).Value=0,00");
    EXPECT_EQ(FLauncher.Calls[sheet2 + 2], "Sheets.item(3).Activate");
    // No rubles are spelled for zero. The words then begin with a digit, which raising the first
    // letter leaves as it is.
    EXPECT_TRUE(FLauncher.Calls.contains("Range(W18).Value=00 копеек"));
}

// The amounts of the form and the lists from the cash count's texts: rubles grouped by threes,
// two kopeck digits, rounded as the words are; a total that is no number is written as it stands,
// and its words stop the export as before.
TEST_F(VoucherExport, AmountsAreWrittenAsACashierWritesThem) {
    // In the last case 199,9 kopecks round to 200, which must carry into the rubles and give
    // "2,00".
    const struct {
        const char* Total;
        QString Figures;
    } cases[] = {
        {"0", "0,00"},
        {"0,1", "0,10"},
        {"13500,7", "13\u00A0500,70"},
        {"999999999,99", "999\u00A0999\u00A0999,99"},
        {"100000", "100\u00A0000,00"},
        {"0,125", "0,12"},  // halves to the even kopeck, as the words say "12 копеек"
        {"1,999", "2,00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Total);
        // One fixture serves all the cases, so the record is emptied first; otherwise a line from
        // an earlier case could satisfy contains().
        FLauncher.Calls.clear();
        FSource.TotalText = QString::fromUtf8(c.Total);
        FSource.Counts[3] = "1";
        EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
        // Four cells of sheet 1, two of sheet 3, and DC20, which both list sheets share.
        for (const char* cell : {"EG15", "DR9", "EG45", "DR39", "EG12", "DR6", "DC20"})
            EXPECT_TRUE(FLauncher.Calls.contains(QString("Range(%1).Value=").arg(cell) + c.Figures))
                << cell;
        // The expected words come from the same total text through AmountInWords, so this checks
        // that the cell agrees with that function, apart from the capital first letter, and not
        // the wording itself.
        const QString words = AmountInWords(ReadLocaleNumber(FSource.TotalText));
        EXPECT_TRUE(
            FLauncher.Calls.contains("Range(W18).Value=" + words.left(1).toUpper() + words.mid(1)));
    }
}

TEST_F(VoucherExport, TheSymbolHasTwoDigitsAndTheBankIsWrittenOnlyWhenKnown) {
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    // The source names no bank by default. The search is for the address alone, so a write of any
    // value, even an empty one, would be found.
    for (const char* cell : {"AN14", "CI14", "AN44", "CI44", "AN11", "CI11"})
        EXPECT_FALSE(FLauncher.Calls.join('\n').contains(QString("Range(%1)").arg(cell))) << cell;

    FLauncher.Calls.clear();
    FSource.BankName = "ПАО Сбербанк";
    FSource.BankBik = "044525225";
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    for (const char* cell : {"AN14", "AN44", "AN11"})
        EXPECT_TRUE(FLauncher.Calls.contains(QString("Range(%1).Value=ПАО Сбербанк").arg(cell)));
    for (const char* cell : {"CI14", "CI44", "CI11"})
        EXPECT_TRUE(FLauncher.Calls.contains(QString("Range(%1).Value=044525225").arg(cell)));
    // Written after the part's own cells, before the next sheet.
    EXPECT_LT(FLauncher.Calls.indexOf("Range(AC50).Value=Поступления от продажи товаров"),
              FLauncher.Calls.indexOf("Range(AN14).Value=ПАО Сбербанк"));
    // indexOf gives -1 for a missing line, which would pass as "less than"; the loop above has
    // already shown that CI44 was written.
    EXPECT_LT(FLauncher.Calls.indexOf("Range(CI44).Value=044525225"),
              FLauncher.Calls.indexOf("Sheets.item(2).Activate"));

    // One digit is padded and two are kept; an empty symbol stays empty and is not padded to
    // zeros.
    for (const auto& [symbol, written] :
         std::vector<std::pair<QString, QString>>{{"2", "02"}, {"70", "70"}, {"", ""}}) {
        FLauncher.Calls.clear();
        FSource.Symbol = symbol;
        EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
        EXPECT_TRUE(FLauncher.Calls.contains("Range(DR15).Value=" + written))
            << symbol.toStdString();
    }
}

// Once the workbook is shown, it is written as PDF into the archive. A refusal there is the one
// message the export returns; the export is done all the same (the workbook stays open) and the
// archive holds nothing of it.
TEST_F(VoucherExport, TheShownWorkbookGoesToTheArchiveAndAFailureThereIsToldOnce) {
    // A path here turns the archive step on. The folder does not exist yet: the export creates it
    // with its year and month.
    FFiles.Archive = FDir.filePath("архив");
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    ASSERT_GE(FLauncher.Calls.size(), 2);
    EXPECT_EQ(FLauncher.Calls[FLauncher.Calls.size() - 2], "Visible=true");
    // The application is given the hidden temporary name, starting with a dot; the listing below
    // shows the file under its final name.
    EXPECT_TRUE(FLauncher.Calls.last().startsWith("ActiveWorkBook.ExportAsFixedFormat(" +
                                                  FFiles.Archive + "/2026/12/.bag-105-"))
        << FLauncher.Calls.last().toStdString();
    const QString month = FFiles.Archive + "/2026/12";
    // Hidden files are listed too, so a temporary one left behind would be seen.
    EXPECT_EQ(QDir(month).entryList(QDir::Files | QDir::Hidden),
              QStringList({"bag-105-2026-12-22-101112.pdf"}));

    // The second export fills and shows the workbook as before and is refused only at the PDF.
    FLauncher.Prepare = [](TRecordingSpreadsheet& app) {
        app.RefuseCallStartingWith = "ActiveWorkBook.ExportAsFixedFormat";
    };
    const std::optional<QString> told = ExportVouchers(FSource, FLauncher, FFiles);
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(told->startsWith("Бланки заполнены, но их копия в PDF для архива не сохранена."))
        << told->toStdString();
    // The fixed opening is followed by the reason, here the text of the application's refusal.
    EXPECT_TRUE(told->contains("refused")) << told->toStdString();
    EXPECT_TRUE(FLauncher.Calls.contains("Visible=true"));
    EXPECT_FALSE(FLauncher.Calls.contains("CloseUnsaved"));
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    // Still only the first export's PDF: the refused one added no "-2" file and left no temporary
    // one.
    EXPECT_EQ(QDir(month).entryList(QDir::Files | QDir::Hidden),
              QStringList({"bag-105-2026-12-22-101112.pdf"}));
}

TEST_F(VoucherExport, NoFirmNameStopsFirstWithoutABitmap) {
    FSource.Firm.clear();
    // The text for the operator is the caller's to show: the export itself shows nothing.
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), QString("Добавьте фирму"));
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    EXPECT_TRUE(FLauncher.Calls.isEmpty());
    // The firm is checked before anything is written, unlike the total, whose absence is found
    // only once the bitmap is on disk.
    EXPECT_FALSE(QFile::exists(FFiles.Bitmap));

    FSource.Firm = "   ";  // blanks are a name: not trimmed
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    EXPECT_TRUE(FLauncher.Calls.contains("Range(L9).Value=   "));
}

TEST_F(VoucherExport, NoTotalStopsAfterTheBitmapIsWritten) {
    FSource.TotalText.clear();
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), QString("Заполните сумму!"));
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    // The total is still checked before the launch, so no workbook was opened.
    EXPECT_TRUE(FLauncher.Calls.isEmpty());
    EXPECT_TRUE(QFile::exists(FFiles.Bitmap));
}

TEST_F(VoucherExport, TheBitmapIsOneBitFourPixelsAModuleAndOnTheClipboard) {
    EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
    const QImage bitmap = ExpectBitmapOfTheCode(FFiles.Bitmap, FSource.Code);
    // Only the size of the clipboard picture is compared; the content is checked on the file. Qt's
    // clipboard needs a running QGuiApplication.
    const QImage clipboard = QGuiApplication::clipboard()->image();
    EXPECT_EQ(clipboard.size(), bitmap.size());
}

TEST_F(VoucherExport, ALinkNamedQRBmpIsReplacedAndWhatItPointsAtIsNotWritten) {
    const QString victim = FDir.filePath("victim");
    WriteBytes(victim, "a file of the operator's");
    // A link to a file, and a link to a file that does not exist yet.
    for (const QString& pointsAt : {victim, FDir.filePath("absent")}) {
        SCOPED_TRACE(pointsAt.toStdString());
        // QFile::link does not replace an existing name, so the bitmap of the first pass has to go
        // before the second link is made.
        QFile::remove(FFiles.Bitmap);
        ASSERT_TRUE(QFile::link(pointsAt, FFiles.Bitmap));
        EXPECT_EQ(ExportVouchers(FSource, FLauncher, FFiles), std::nullopt);
        EXPECT_TRUE(TakeReportedErrors().isEmpty());
        EXPECT_FALSE(QFileInfo(FFiles.Bitmap).isSymLink());
        EXPECT_TRUE(QFileInfo(FFiles.Bitmap).isFile());
        ExpectBitmapOfTheCode(FFiles.Bitmap, FSource.Code);
        EXPECT_EQ(ReadBytes(victim), QByteArray("a file of the operator's"));
        // Writing through the second link would have created "absent", and this listing would show
        // it. QDir::System is there because Qt counts broken links as system entries.
        EXPECT_EQ(
            QDir(FDir.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList({"QR.bmp", "victim"}));
    }
}

TEST_F(VoucherExport, ABitmapThatCannotBeWrittenStopsTheExportAndLeavesTheOldFile) {
    WriteBytes(FFiles.Bitmap, "the old bitmap");
    QString error;
    {
        // No file of the bitmap's size can be written, root included.
        const FileSizeLimit limit(16);
        // The text is kept outside the block, so the checks run once the limit object is gone. If
        // nothing is thrown it stays empty and the comparison below fails.
        try {
            (void)ExportVouchers(FSource, FLauncher, FFiles);
        } catch (const EOperatorError& e) {
            error = e.Message();
        }
    }
    EXPECT_EQ(error, "Не удалось записать файл " + FFiles.Bitmap);
    EXPECT_TRUE(FLauncher.Calls.isEmpty());
    EXPECT_EQ(ReadBytes(FFiles.Bitmap), QByteArray("the old bitmap"));
    // No temporary file is left beside the old bitmap.
    EXPECT_EQ(QDir(FDir.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList({"QR.bmp"}));
}

TEST_F(VoucherExport, AFailureAfterTheStartClosesTheHiddenDocumentAndIsRaised) {
    // Refusing the last sheet makes the export fail as late as it can while the workbook is still
    // hidden. It must then be closed, as the operator has no window to close it from; after
    // "Visible=true" a failure is returned as text and the workbook stays open.
    FLauncher.Prepare = [](TRecordingSpreadsheet& app) {
        app.RefuseCallStartingWith = "Sheets.item(4)";
    };
    EXPECT_THROW((void)ExportVouchers(FSource, FLauncher, FFiles), EOperatorError);
    ASSERT_GE(FLauncher.Calls.size(), 2);
    EXPECT_EQ(FLauncher.Calls.last(), "CloseUnsaved");
    EXPECT_FALSE(FLauncher.Calls.contains("Visible=true"));
    EXPECT_TRUE(FLauncher.Calls.contains("Selection.ShapeRange.IncrementTop(Increment=150)"));
}

TEST_F(VoucherExport, NoSpreadsheetApplicationIsRaisedBeforeAnyCall) {
    // The launch itself fails, so there is no document to close and not even "CloseUnsaved" is
    // recorded.
    FLauncher.Refuse = true;
    EXPECT_THROW((void)ExportVouchers(FSource, FLauncher, FFiles), EOperatorError);
    EXPECT_TRUE(FLauncher.Calls.isEmpty());
}
