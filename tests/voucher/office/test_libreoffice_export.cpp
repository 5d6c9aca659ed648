#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include "FakeVoucherSource.h"
#include "TestSupport.h"
#include "qr/QRCodeGenerator.h"
#include "qr/Utf8.h"
#include "support/ZbarDecode.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherExport.h"
#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

// Against a real headless LibreOffice: the export writes every cell as literal text, pastes one
// picture on sheet 3, moved from the sheet's current cell, and leaves QR.bmp readable.
TEST(LibreOfficeExport, FillsTheTemplateInARealOffice) {
    if (qEnvironmentVariable("KVIRT_OFFICE_TESTS") != "1")
        GTEST_SKIP() << "set KVIRT_OFFICE_TESTS=1 to run against LibreOffice";
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    QTemporaryDir home;  // the office's profile, apart from the files the test checks
    qputenv("HOME", home.path().toUtf8());
    // The template as the project builds it: its source converted to temp.xls by LibreOffice.
    ASSERT_EQ(
        QProcess::execute(QString(KVIRT_SOURCE_DIR) + "/scripts/make-template.sh", {dir.path()}),
        0);
    TVoucherFiles files{dir.filePath("temp.xls"), dir.filePath("QR.bmp")};
    FakeSource source;
    source.Firm = "=HYPERLINK(\"http://x\",\"y\")";
    source.FirmAcc = "=1+1";
    source.Counts[4] = "2";
    source.Counts[15] = "7";
    TLibreOfficeLauncher office;
    ExportVouchers(source, office, files);
    EXPECT_TRUE(TakeReportedErrors().isEmpty());

    EXPECT_EQ(office.SheetCount(), 4);
    EXPECT_EQ(office.CellText(1, "L9"), source.FirmName());  // as typed, not a formula
    EXPECT_EQ(office.CellText(1, "CA9"), "=1+1");
    EXPECT_EQ(office.CellText(1, "AQ6"), "105");
    EXPECT_EQ(office.CellText(1, "BN6"), "22.12.2026");
    EXPECT_EQ(office.CellText(1, "W48"), AmountInWords(1000.7));
    EXPECT_EQ(office.CellText(2, "BA5"), "2");
    EXPECT_EQ(office.CellText(2, "A6"), "den15");
    EXPECT_EQ(office.CellText(2, "DC20"), "1000,7");
    EXPECT_EQ(office.CellText(3, "AI21"), "Иванов Иван Иванович");
    EXPECT_EQ(office.CellText(4, "DC6"), "sum15");
    EXPECT_TRUE(office.Shapes(1).empty());
    const std::vector<TOfficeShape> shapes = office.Shapes(3);
    ASSERT_EQ(shapes.size(), 1u);
    const int side = 4 * source.Code.RowCount();
    EXPECT_EQ(shapes[0].Width, side * 2540 / 96);
    // Moved 150 pt down from where it was pasted.
    EXPECT_GE(shapes[0].Y, 150 * 2540 / 72 - 3);

    const QImage bitmap(files.Bitmap, "BMP");
    EXPECT_EQ(bitmap.depth(), 1);
    const auto decoded = ZbarDecode(
        bitmap.width(), [&](int r, int c) { return qGray(bitmap.pixel(c, r)) < 128; }, 1);
    EXPECT_EQ(decoded.value_or("<none>"), "\xEF\xBB\xBF" + Utf16ToUtf8(source.Code.Text()));
    office.Terminate();
}
