#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "errors/OperatorError.h"
#include "voucher/WorkbookView.h"

namespace {

TEST(ParseCellAddress, ReadsA1AddressesOfAnXlsSheet) {
    const struct {
        const char* Text;
        std::optional<TCellPosition> Cell;
    } cases[] = {
        {"A1", TCellPosition{0, 0}},
        {"DV12", TCellPosition{125, 11}},
        {"Z9", TCellPosition{25, 8}},
        {"AA10", TCellPosition{26, 9}},
        {"IV65536", TCellPosition{255, 65535}},
        {"IW1", std::nullopt},  // past the last column of an .xls sheet
        {"A65537", std::nullopt},
        {"A0", std::nullopt},
        {"a1", std::nullopt},
        {"", std::nullopt},
        {"12", std::nullopt},
        {"DV", std::nullopt},
        {"ABC1", std::nullopt},
        {"A1 ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCellAddress(c.Text), c.Cell) << c.Text;
}

#ifdef KVIRT_TEMPLATE

// The voucher template as the build makes it: an .xls that LibreOffice wrote.
class TemplateView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(KVIRT_TEMPLATE, FPath));
        FBytes = ReadBytes(FPath);
        ASSERT_GT(FBytes.size(), 4096);
    }
    QTemporaryDir FDir;
    QString FPath = FDir.filePath("temp.xls");
    QByteArray FBytes;
};

TEST_F(TemplateView, HoldsTheCurrentCellOfEachSheet) {
    const std::optional<TWorkbookView> view = ReadWorkbookView(FPath);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->ActiveSheet, 0);
    const std::vector<TCellPosition> expected = {{0, 0}, {0, 0}, {125, 11}, {0, 0}};
    EXPECT_EQ(view->CurrentCells, expected);
    // The vouchers show on the screen as they print, without the grid between the cells.
    EXPECT_EQ(view->GridLines, std::vector<bool>(4, false));
}

TEST_F(TemplateView, ShowsOrHidesTheGridLinesInPlace) {
    WriteGridLines(FPath, true);
    const QByteArray after = ReadBytes(FPath);
    ASSERT_EQ(after.size(), FBytes.size());
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i) changed += after[i] != FBytes[i];
    EXPECT_EQ(changed, 4);  // one bit of each sheet's window record
    std::optional<TWorkbookView> view = ReadWorkbookView(FPath);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->GridLines, std::vector<bool>(4, true));
    EXPECT_EQ(view->CurrentCells[2], (TCellPosition{125, 11}));
    WriteGridLines(FPath, false);
    EXPECT_EQ(ReadBytes(FPath), FBytes);
}

TEST_F(TemplateView, WritesACurrentCellInPlace) {
    WriteCurrentCell(FPath, 1, {3, 40});  // D41 on sheet 2
    WriteCurrentCell(FPath, 2, {0, 0});   // sheet 3 back to A1
    const QByteArray after = ReadBytes(FPath);
    ASSERT_EQ(after.size(), FBytes.size());
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i) changed += after[i] != FBytes[i];
    EXPECT_GT(changed, 0);
    EXPECT_LE(changed, 2 * 14);  // only the two selection records
    const std::optional<TWorkbookView> view = ReadWorkbookView(FPath);
    ASSERT_TRUE(view.has_value());
    const std::vector<TCellPosition> expected = {{0, 0}, {3, 40}, {0, 0}, {0, 0}};
    EXPECT_EQ(view->CurrentCells, expected);
}

TEST_F(TemplateView, RefusesWhatItCannotWrite) {
    const struct {
        int Sheet;
        TCellPosition Cell;
        const char* Reason;
    } cases[] = {
        {4, {0, 0}, "has no sheet 5"},
        {-1, {0, 0}, "has no sheet 0"},
        {0, {256, 0}, "outside"},
        {0, {0, 65536}, "outside"},
    };
    for (const auto& c : cases) {
        try {
            WriteCurrentCell(FPath, c.Sheet, c.Cell);
            ADD_FAILURE() << "wrote sheet " << c.Sheet;
        } catch (const EOperatorError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Reason))) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(FPath), FBytes);
}

// A damaged or foreign file gives no view (or, cut only after its workbook stream, the same
// view), and a refused write leaves it as it was: every truncation of the template, bytes
// flipped through the compound file's header and sector lists, and files that are no workbook.
TEST_F(TemplateView, DamagedFilesGiveNoViewAndStayUntouched) {
    const std::optional<TWorkbookView> intact = ReadWorkbookView(FPath);
    ASSERT_TRUE(intact.has_value());
    const QString damaged = FDir.filePath("damaged.xls");
    const auto sameAsIntact = [&](const std::optional<TWorkbookView>& view) {
        return !view || (view->ActiveSheet == intact->ActiveSheet &&
                         view->CurrentCells == intact->CurrentCells);
    };
    for (const QByteArray& foreign :
         {QByteArray(), QByteArray("not a workbook"), QByteArray(512, '\0'),
          FBytes.left(8) + QByteArray(600, 'x')}) {
        WriteBytes(damaged, foreign);
        EXPECT_FALSE(ReadWorkbookView(damaged).has_value()) << foreign.size();
        EXPECT_THROW(WriteCurrentCell(damaged, 2, {1, 1}), EOperatorError);
        EXPECT_THROW(WriteGridLines(damaged, true), EOperatorError);
        EXPECT_EQ(ReadBytes(damaged), foreign);
    }
    int truncatedWithoutView = 0;
    for (qsizetype size = 0; size < FBytes.size(); size += 509) {
        WriteBytes(damaged, FBytes.left(size));
        const std::optional<TWorkbookView> view = ReadWorkbookView(damaged);
        EXPECT_TRUE(sameAsIntact(view)) << "cut at " << size;
        truncatedWithoutView += !view;
    }
    EXPECT_GT(truncatedWithoutView, 10);
    for (qsizetype at = 0x2C; at < 0x200; at += 4) {
        QByteArray flipped = FBytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        flipped[at + 3] = static_cast<char>(0x7F);
        WriteBytes(damaged, flipped);
        ReadWorkbookView(damaged);  // must neither crash nor read outside the file
        try {
            WriteCurrentCell(damaged, 2, {1, 1});
        } catch (const EOperatorError&) {
            EXPECT_EQ(ReadBytes(damaged), flipped) << "flipped at " << at;
        }
        WriteBytes(damaged, flipped);
        try {
            WriteGridLines(damaged, true);
        } catch (const EOperatorError&) {
            EXPECT_EQ(ReadBytes(damaged), flipped) << "flipped at " << at;
        }
    }
    EXPECT_FALSE(ReadWorkbookView(FDir.filePath("missing.xls")).has_value());
}

#endif

}  // namespace
