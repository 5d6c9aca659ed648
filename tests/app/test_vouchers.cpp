#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QTest>
#include <optional>

#include "AppFixture.h"
#include "ImageDecode.h"
#include "tests/support/RecordingSpreadsheet.h"
#include "text/Utf8.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherArchive.h"

namespace {

const std::vector<BagRow> kBags = {
    Bag("105", 77, "ООО Ромашка", "40702810900000000001", "7701234567", 2, "Иванов Иван Иванович"),
    Bag("106", QVariant(), "АО Лютик", "40702810900000000002", "7701234568", 32,
        "Петров Пётр Петрович"),
};

}  // namespace

// "Экспорт в эксель" on the real window: what it takes from the firm window, the current bag,
// the cash count and the description label, with a recording spreadsheet application.
class Vouchers : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        FDesk.emplace(RussianDeskLocale());
        if (!Bags().empty()) StoreBags(Bags());
        Start();
        FW->SetSpreadsheetLauncher(&FLauncher);
    }
    void TearDown() override {
        FDesk.reset();
        AppFixture::TearDown();
    }
    virtual std::vector<BagRow> Bags() const { return kBags; }
    void SetFirm(const QString& name, const QString& account) {
        Form4->Edit1->setText(name);
        Form4->Edit2->setText(account);
    }
    void TypeCount(int row, const QString& digits) {
        FW->StringGrid1->setFocus();
        FW->StringGrid1->setCurrentCell(row, 2);
        for (QChar c : digits) TypeKeys(QApplication::focusWidget(), QString(c));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    // The value the export wrote into `address` of sheet `sheet`, or "<none>".
    QString Written(int sheet, const QString& address) const {
        int active = 0;
        for (const QString& call : FLauncher.Calls) {
            if (call.startsWith("Sheets.item(")) active = call.mid(12, 1).toInt();
            for (const QString& form : {"Range(" + address + ").Value=", "Range(" + address + ")="})
                if (active == sheet && call.startsWith(form)) return call.mid(form.size());
        }
        return QStringLiteral("<none>");
    }

    TCallRecordingLauncher FLauncher;
    std::optional<TDefaultLocale> FDesk;
};

TEST_F(Vouchers, FillsTheVouchersOfTheCurrentBagFromTheWindow) {
    SetFirm("ООО «Фирма»", "202028100000000000001");
    ClickRow(1);         // bag 106, symbol 32: "Прочие поступления"
    TypeCount(3, "2");   // 1000 x 2
    TypeCount(14, "3");  // 0,5 x 3
    ASSERT_EQ(FW->StringGrid1->Cell(3, 16), "2001,5");
    const QString before = QDate::currentDate().toString("dd.MM.yyyy");
    FW->N3->trigger();
    const QString after = QDate::currentDate().toString("dd.MM.yyyy");
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
    ASSERT_FALSE(FLauncher.Calls.isEmpty());
    EXPECT_EQ(FLauncher.Calls.first(),
              "WorkBooks.Open(" +
                  QDir(QCoreApplication::applicationDirPath()).filePath("temp.xls") + ")");
    // The workbook shown, then its copy for the archive written.
    ASSERT_GE(FLauncher.Calls.size(), 2);
    EXPECT_EQ(FLauncher.Calls[FLauncher.Calls.size() - 2], "Visible=true");
    EXPECT_TRUE(FLauncher.Calls.last().startsWith("ActiveWorkBook.ExportAsFixedFormat("));
    const struct {
        int Sheet;
        const char* Address;
        QString Text;
    } cells[] = {
        {1, "AQ6", "106"},
        {1, "L9", "ООО «Фирма»"},
        {1, "CA9", "202028100000000000001"},
        {1, "Q11", "АО Лютик"},
        {1, "CA11", "40702810900000000002"},
        {1, "I13", "7701234568"},
        {1, "AJ24", "Петров Пётр Петрович"},
        {1, "DR15", "32"},
        {1, "EG15", "2\u00A0001,50"},
        {1, "W18", "Две тысячи один рубль 50 копеек"},
        {1, "AC21", "Прочие поступления"},
        {2, "A5", "1000"},
        {2, "BA5", "2"},
        {2, "AF5", "банкнота"},
        {2, "DC5", "2\u00A0000,00"},
        {2, "A6", "0,5"},
        {2, "BA6", "3"},
        {2, "AF6", "монета"},
        {2, "DC6", "1,50"},
        {2, "A7", "<none>"},
        {2, "DC20", "2\u00A0001,50"},
        {3, "AI21", "Петров Пётр Петрович"},
        {4, "DC6", "1,50"},
    };
    for (const auto& c : cells)
        EXPECT_EQ(Written(c.Sheet, c.Address), c.Text) << c.Sheet << " " << c.Address;
    const QString date = Written(1, "BN6");
    EXPECT_TRUE(date == before || date == after) << date.toStdString();
    // QR.bmp in the current directory carries the window's payload.
    const QImage bitmap(QDir::current().filePath("QR.bmp"));
    ASSERT_FALSE(bitmap.isNull());
    EXPECT_EQ(bitmap.depth(), 1);
    const auto decoded = DecodePicture(bitmap);
    EXPECT_EQ(decoded.value_or("<no code>"), "\xEF\xBB\xBF" + Utf16ToUtf8(FW->QRCode().Text()));
}

TEST_F(Vouchers, StopsWithoutAFirmOrATotal) {
    SetFirm("", "202028100000000000001");
    FW->N3->trigger();
    EXPECT_EQ(FBoxes.Texts(), QStringList({"Добавьте фирму"}));
    EXPECT_FALSE(QDir::current().exists("QR.bmp"));
    SetFirm("ООО «Фирма»", "");
    FW->N3->trigger();  // nothing counted yet: the total is empty
    EXPECT_EQ(FBoxes.Texts(), QStringList({"Добавьте фирму", "Заполните сумму!"}));
    // Plain messages, not errors: what to do first, not a failure.
    for (const TRecordingMessageBoxes::Entry& entry : FBoxes.Entries)
        EXPECT_EQ(entry.Kind, "message") << entry.Text.toStdString();
    EXPECT_TRUE(QDir::current().exists("QR.bmp"));
    EXPECT_TRUE(FLauncher.Calls.isEmpty());
}

// Each export's workbook is kept as PDF in "vouchers" beside the register, by year and month,
// named by the bag and the moment; a second export of the bag adds a file and replaces none.
// register.ini may name another folder, or none.
TEST_F(Vouchers, KeepsEachExportAsPdfInTheArchive) {
    SetFirm("ООО «Фирма»", "");
    ClickRow(1);  // bag 106
    TypeCount(1, "1");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    FW->N3->trigger();
    FW->N3->trigger();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
    const std::vector<TArchivedVoucher> archived =
        ListVoucherArchive(QDir::current().filePath("vouchers"));
    ASSERT_EQ(archived.size(), 2u);
    for (const TArchivedVoucher& pdf : archived) {
        EXPECT_EQ(pdf.Bag, "106");
        EXPECT_TRUE(pdf.At >= before && pdf.At <= after);
        EXPECT_EQ(QFileInfo(pdf.Path).absolutePath(),
                  QDir::current().filePath(pdf.At.toString("'vouchers/'yyyy/MM")));
        EXPECT_TRUE(QFileInfo(pdf.Path).fileName().startsWith(
            pdf.At.toString("'bag-106-'yyyy-MM-dd-HHmmss")));
    }
    EXPECT_NE(archived[0].Path, archived[1].Path);

    // Another folder, then none.
    WriteBytes(QDir::current().filePath("register.ini"), "[archive]\nfolder=архив бланков\n");
    FW->N3->trigger();
    EXPECT_EQ(ListVoucherArchive(QDir::current().filePath("архив бланков")).size(), 1u);
    WriteBytes(QDir::current().filePath("register.ini"), "[archive]\nfolder=\n");
    FW->N3->trigger();
    EXPECT_FALSE(FLauncher.Calls.join('\n').contains("ExportAsFixedFormat"));
    EXPECT_EQ(FLauncher.Calls.last(), "Visible=true");
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// An archive that cannot be written is told once, after the workbook is shown, which stays.
TEST_F(Vouchers, AnArchiveThatCannotBeWrittenIsToldOnceAndTheWorkbookStays) {
    WriteBytes(QDir::current().filePath("a file"), "not a folder");
    WriteBytes(QDir::current().filePath("register.ini"), "[archive]\nfolder=a file/vouchers\n");
    SetFirm("ООО «Фирма»", "");
    TypeCount(1, "1");
    FW->N3->trigger();
    ASSERT_EQ(FBoxes.Entries.size(), 1u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_TRUE(FBoxes.Entries[0].Text.startsWith(
        "Бланки заполнены, но их копия в PDF для архива не сохранена."))
        << FBoxes.Entries[0].Text.toStdString();
    EXPECT_TRUE(FBoxes.Entries[0].Text.contains("a file/vouchers"))
        << FBoxes.Entries[0].Text.toStdString();
    EXPECT_EQ(FLauncher.Calls.last(), "Visible=true");
    EXPECT_FALSE(FLauncher.Calls.contains("CloseUnsaved"));
}

// A program built without its spreadsheet backend says what it lacks.
TEST_F(Vouchers, WithoutASpreadsheetApplicationSaysWhatToInstall) {
    FW->SetSpreadsheetLauncher(nullptr);
    SetFirm("ООО «Фирма»", "");
    TypeCount(1, "1");
    FW->N3->trigger();
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "error");
    EXPECT_TRUE(FBoxes.Entries[0].Text.contains("libreoffice-calc"))
        << FBoxes.Entries[0].Text.toStdString();
}

class VouchersOfAnEmptyRegister : public Vouchers {
protected:
    std::vector<BagRow> Bags() const override { return {}; }
};

// No bag at all: the bag's cells receive empty texts, the rest is written as usual.
TEST_F(VouchersOfAnEmptyRegister, WritesEmptyBagCells) {
    SetFirm("ООО «Фирма»", "");
    TypeCount(1, "1");
    FW->N3->trigger();
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
    for (const char* cell : {"AQ6", "Q11", "CA11", "I13", "AJ24", "DR15", "CA9"})
        EXPECT_EQ(Written(1, cell), "") << cell;
    EXPECT_EQ(Written(1, "L9"), "ООО «Фирма»");
    EXPECT_EQ(Written(1, "EG15"), "5\u00A0000,00");
    EXPECT_EQ(Written(3, "AI21"), "");
    EXPECT_TRUE(FLauncher.Calls.contains("Visible=true"));
    // The copy for the archive of a bag without a number.
    const std::vector<TArchivedVoucher> archived =
        ListVoucherArchive(QDir::current().filePath("vouchers"));
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].Bag, "_");
}

// Before any refresh the code has no symbol: its picture is still written (one light pixel),
// and the export stops at the missing total.
TEST_F(VouchersOfAnEmptyRegister, BeforeAnyRefreshWritesThePictureThenAsksForTheTotal) {
    ASSERT_EQ(FW->QRCode().RowCount(), 0);
    SetFirm("ООО «Фирма»", "");
    FW->N3->trigger();
    EXPECT_EQ(FBoxes.Texts(), QStringList({"Заполните сумму!"}));
    const QImage bitmap(QStringLiteral("QR.bmp"));
    ASSERT_EQ(bitmap.size(), QSize(1, 1));
    EXPECT_EQ(bitmap.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_TRUE(FLauncher.Calls.isEmpty());
}
