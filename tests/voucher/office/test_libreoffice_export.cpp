#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "FakeVoucherSource.h"
#include "OfficeEnvironment.h"
#include "TestSupport.h"
#include "errors/OperatorError.h"
#include "qr/QRCodeGenerator.h"
#include "tests/support/LogCapture.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherExport.h"
#include "voucher/WorkbookView.h"
#include "voucher/libreoffice/LibreOfficeReadBack.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

namespace {

constexpr int kHundredthMmPerPoint(int points) {
    return points * 2540 / 72;
}

OfficeEnvironment* const Env = AddOfficeEnvironment();

class LibreOfficeExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The template as the build makes it, copied so that nothing can touch the built one.
        ASSERT_TRUE(QFile::copy(KVIRT_TEMPLATE, FDir.filePath("temp.xls")));
        FFiles = {FDir.filePath("temp.xls"), FDir.filePath("QR.bmp"), QString()};
        FSource.Firm = "=HYPERLINK(\"http://x\",\"y\")";
        FSource.FirmAcc = "=1+1";
        FSource.Counts[4] = "2";
        FSource.Counts[15] = "7";
    }
    void TearDown() override { Env->ReadBack.CloseAllDocuments(); }

    QTemporaryDir FDir;
    TVoucherFiles FFiles;
    FakeSource FSource;
};

TEST_F(LibreOfficeExport, WritesEveryCellAsLiteralText) {
    EXPECT_EQ(ExportVouchers(FSource, Env->Office, FFiles), std::nullopt);
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    const TLibreOfficeReadBack& office = Env->ReadBack;
    ASSERT_EQ(office.SheetCount(), 4);
    QString words = AmountInWords(1000.7);
    words[0] = words[0].toUpper();  // the form writes the words from a capital
    // Every cell of sheets 1 and 3 with the value the export puts there; dates one day apart
    // because the fake's clock moves on at each of the three date reads.
    const struct {
        int Sheet;
        const char* Address;
        QString Text;
    } cells[] = {
        {1, "AQ6", "105"},
        {1, "BN6", "22.12.2026"},
        {1, "L9", FSource.Firm},
        {1, "CA9", "=1+1"},
        {1, "EL6", "105"},
        {1, "Q11", "ООО Ромашка"},
        {1, "CA11", "40702810900000000001"},
        {1, "I13", "7701234567"},
        {1, "BF13", "40702810900000000001"},
        {1, "AJ24", "Иванов Иван Иванович"},
        {1, "DR15", "02"},
        {1, "EG15", "1\u00A0000,70"},
        {1, "DR9", "1\u00A0000,70"},
        {1, "W18", words},
        {1, "AC21", "Поступления от продажи товаров"},
        {1, "AQ36", "105"},
        {1, "BN36", "23.12.2026"},
        {1, "L39", FSource.Firm},
        {1, "CA39", "=1+1"},
        {1, "EL36", "105"},
        {1, "Q41", "ООО Ромашка"},
        {1, "CA41", "40702810900000000001"},
        {1, "I43", "7701234567"},
        {1, "BF43", "40702810900000000001"},
        {1, "AN53", "Иванов Иван Иванович"},
        {1, "DR45", "02"},
        {1, "EG45", "1\u00A0000,70"},
        {1, "DR39", "1\u00A0000,70"},
        {1, "W48", words},
        {1, "AC50", "Поступления от продажи товаров"},
        {2, "A5", "den4"},
        {2, "BA5", "2"},
        {2, "DC5", "sum4"},
        {2, "A6", "den15"},
        {2, "BA6", "7"},
        {2, "DC6", "sum15"},
        {2, "A7", ""},
        {2, "DC20", "1\u00A0000,70"},
        {3, "AQ3", "105"},
        {3, "BN3", "24.12.2026"},
        {3, "EL3", "105"},
        {3, "L6", FSource.Firm},
        {3, "CA6", "=1+1"},
        {3, "Q8", "ООО Ромашка"},
        {3, "CA8", "40702810900000000001"},
        {3, "I10", "7701234567"},
        {3, "BF10", "40702810900000000001"},
        {3, "DR12", "02"},
        {3, "EG12", "1\u00A0000,70"},
        {3, "W15", words},
        {3, "AC18", "Поступления от продажи товаров"},
        {3, "AI21", "Иванов Иван Иванович"},
        {3, "DR6", "1\u00A0000,70"},
        {4, "A5", "den4"},
        {4, "BA5", "2"},
        {4, "DC5", "sum4"},
        {4, "A6", "den15"},
        {4, "BA6", "7"},
        {4, "DC6", "sum15"},
        {4, "A7", ""},
        {4, "DC20", "1\u00A0000,70"},
    };
    for (const auto& c : cells)
        EXPECT_EQ(office.CellText(c.Sheet, c.Address), c.Text)
            << "sheet " << c.Sheet << " cell " << c.Address;
}

TEST_F(LibreOfficeExport, PastesThePictureMovedFromTheCurrentCellIntoAFreeArea) {
    EXPECT_EQ(ExportVouchers(FSource, Env->Office, FFiles), std::nullopt);
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    const TLibreOfficeReadBack& office = Env->ReadBack;
    for (const int sheet : {1, 2, 4}) EXPECT_TRUE(office.Shapes(sheet).empty()) << sheet;
    const std::vector<TOfficeShape> shapes = office.Shapes(3);
    ASSERT_EQ(shapes.size(), 1u);
    const TOfficeShape picture = shapes[0];
    // The bitmap at 96 pixels an inch.
    const int side = 4 * FSource.Code.RowCount() * 2540 / 96;
    EXPECT_EQ(picture.Width, side);
    EXPECT_EQ(picture.Height, side);
    // Pasted at the template's current cell of sheet 3, then 120 pt left and 150 pt down.
    const std::optional<TWorkbookView> view = ReadWorkbookView(KVIRT_TEMPLATE);
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->CurrentCells.size(), 4u);
    EXPECT_EQ(view->CurrentCells[2], (TCellPosition{121, 16}));  // DR17
    const TOfficeShape current = office.CellRect(3, "DR17");
    EXPECT_NEAR(picture.X, current.X - kHundredthMmPerPoint(120), 2);
    EXPECT_NEAR(picture.Y, current.Y + kHundredthMmPerPoint(150), 2);
    // Clear of every text of the third copy (a text may run on to the right, so no filled
    // cell may share a line with the picture), and on the page's width.
    const std::vector<TOfficeShape> filled = office.FilledCellRects(3);
    EXPECT_GT(filled.size(), 20u);
    for (const TOfficeShape& cell : filled)
        EXPECT_TRUE(cell.Y + cell.Height <= picture.Y || cell.Y >= picture.Y + picture.Height)
            << "a filled cell at " << cell.X << "," << cell.Y << " shares a line with the picture";
    EXPECT_GE(picture.X, 0);
    EXPECT_LE(picture.X + picture.Width, 21000 - 2000);  // A4 less its margins
}

TEST_F(LibreOfficeExport, LeavesAOneBitBitmapThatDecodesToThePayload) {
    EXPECT_EQ(ExportVouchers(FSource, Env->Office, FFiles), std::nullopt);
    ExpectBitmapOfTheCode(FFiles.Bitmap, FSource.Code);
}

TEST_F(LibreOfficeExport, MissingTemplateIsReportedAndNothingStaysOpen) {
    QFile::remove(FFiles.Template);
    try {
        (void)ExportVouchers(FSource, Env->Office, FFiles);
        ADD_FAILURE() << "the export went on without its template";
    } catch (const EOperatorError& e) {
        EXPECT_TRUE(e.Message().contains(FFiles.Template)) << e.what();
    }
    EXPECT_EQ(Env->ReadBack.SheetCount(), 0);
}

// A template of three sheets: the export fails at sheet 4, says so, and the half-filled hidden
// workbook is closed unsaved instead of being left open invisibly.
TEST_F(LibreOfficeExport, ATemplateWithTooFewSheetsIsReportedAndClosed) {
    QByteArray sheets;
    for (const char* name : {"Один", "Два", "Три"})
        sheets += QByteArray("<table:table table:name=\"") + name +
                  "\"><table:table-row><table:table-cell/></table:table-row></table:table>";
    WriteBytes(FFiles.Template,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
               "office:version=\"1.3\" "
               "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
               "<office:body><office:spreadsheet>" +
                   sheets + "</office:spreadsheet></office:body></office:document>");
    try {
        (void)ExportVouchers(FSource, Env->Office, FFiles);
        ADD_FAILURE() << "the export went on without sheet 4";
    } catch (const EOperatorError& e) {
        EXPECT_TRUE(e.Message().contains("листа 4")) << e.what();
    }
    EXPECT_EQ(Env->ReadBack.OpenDocumentCount(), 0);
}

// Each export fills a workbook of its own made from the template: the template file is not
// locked, not changed, and an earlier workbook still open keeps its values.
TEST_F(LibreOfficeExport, EachExportFillsANewWorkbookAndLeavesTheTemplateAlone) {
    const QByteArray templateBytes = ReadBytes(FFiles.Template);
    EXPECT_EQ(ExportVouchers(FSource, Env->Office, FFiles), std::nullopt);
    EXPECT_FALSE(Env->ReadBack.LastDocumentHasLocation());  // saving asks for a new name
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Hidden | QDir::Files).filter("lock"),
              QStringList());
    FakeSource second;
    second.Counts[1] = "1";
    second.TotalText = "5000";
    EXPECT_EQ(ExportVouchers(second, Env->Office, FFiles), std::nullopt);
    EXPECT_EQ(Env->ReadBack.CellText(1, "EG15"), "5\u00A0000,00");
    EXPECT_EQ(Env->ReadBack.OpenDocumentCount(), 2);
    EXPECT_EQ(ReadBytes(FFiles.Template), templateBytes);
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
}

// The operator quit LibreOffice after the last export: the next one starts it again.
TEST_F(LibreOfficeExport, StartsTheOfficeAgainAfterItWasQuit) {
    EXPECT_EQ(ExportVouchers(FSource, Env->Office, FFiles), std::nullopt);
    Env->ReadBack.QuitOffice();
    TLogCapture log;
    EXPECT_EQ(ExportVouchers(FSource, Env->Office, FFiles), std::nullopt);
    // Told to the administrator: the office gone, and started anew.
    EXPECT_EQ(log.Texts("kvirt.office", QtWarningMsg),
              QStringList({"LibreOffice Calc завершился во время работы (Desktop)"}));
    EXPECT_EQ(log.Texts("kvirt.office", QtInfoMsg),
              QStringList({"LibreOffice Calc с прошлого экспорта не отвечает: он будет запущен "
                           "заново",
                           "LibreOffice Calc запущен (/usr/lib/libreoffice/program)"}));
    EXPECT_TRUE(TakeReportedErrors().isEmpty());
    EXPECT_EQ(Env->ReadBack.CellText(1, "AQ6"), "105");
    EXPECT_EQ(Env->ReadBack.Shapes(3).size(), 1u);
}

// A machine without the office: the export stops at the start with what to install.
TEST(LibreOfficeMissing, SaysWhatToInstall) {
    QTemporaryDir empty;  // an office installation without the office
    const TEnvironmentVariable unoPath("UNO_PATH", empty.path().toUtf8());
    TLibreOfficeLauncher office;
    try {
        office.CreateApplication();
        ADD_FAILURE() << "an office started from an empty folder";
    } catch (const EOperatorError& e) {
        EXPECT_TRUE(e.Message().contains("libreoffice-calc")) << e.what();
    }
}

}  // namespace
