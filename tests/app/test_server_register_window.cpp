// The register grid over a server register read page by page (pages of fifty bags, two hundred
// thousand bags filled on the server): the window, the jump to the last bag and a click on it,
// the thumb dragged into the middle, F5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "AppFixture.h"
#include "ImageDecode.h"
#include "store/server/ServerCreate.h"
#include "tests/support/PostgresServer.h"

namespace {

constexpr int kBags = 200000;
constexpr int kPageWidth = 50;

QString BagNumber(int record) {
    return QString::number(100000 + record);
}

class ServerRegisterWindow : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Server().TcpConnection(FDatabase), kPageWidth);
        Server().Sql(FDatabase,
                     QStringLiteral("INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\", "
                                    "\"Получатель\", \"Счет\", \"Инн\", \"Символ\", \"ФИО\") "
                                    "SELECT (100000 + i)::text, i, 'Получатель ' || i, "
                                    "'40702810900000000001', '7701234567', 2, 'Кассир ' || i "
                                    "FROM generate_series(0, %1) AS i")
                         .arg(kBags - 1));
        QFile ini(QDir(FDir.path()).filePath("register.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[register]\r\nserver=" + Server().TcpConnection(FDatabase) + "\r\n").toUtf8());
    }

    TDBGrid* Grid() const { return FW->DBGrid1; }
    QAbstractItemModel* Model() const { return Grid()->model(); }
    QScrollBar* Bar() const { return Grid()->verticalScrollBar(); }
    TADOTable* Table() const { return Form2->ADOTable1; }
    int VisibleRows() const { return Grid()->viewport()->height() / 18; }
    QString QrText() const { return QString::fromStdU16String(FW->QRCode().Text()); }

    // The pages of the rows the window shows, read ahead, have come (and with them the current
    // bag's, which the form and the QR pane show).
    void WaitForTheWindowsRows() const {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (int row = 0; row < Model()->rowCount(); ++row)
                    if (!Table()->RowRead(Grid()->TopRecord() - Grid()->rowAt(0) + row))
                        return false;
                return Table()->CurrentRead();
            },
            30000));
    }
    // The bags the window shows are the register's, in order: none twice, none left out.
    void ExpectTheWindowShowsTheRegister() const {
        WaitForTheWindowsRows();
        const int top = Grid()->TopRecord();
        QStringList shown, expected;
        for (int row = 0; row < Model()->rowCount(); ++row) {
            shown << Model()->index(row, 0).data().toString();
            expected << BagNumber(top - (Grid()->rowAt(0)) + row);
        }
        EXPECT_EQ(shown, expected);
    }
    // Drags the scroll bar's thumb to `y` in one move.
    void DragThumbTo(int y) { DragThumb(Bar(), y - ThumbCenter(Bar()).y(), 1); }

    QString FDatabase;
};

TEST_F(ServerRegisterWindow, TheWindowJumpsToTheLastBagAndAClickOnItShowsItsCode) {
    Start();
    ASSERT_TRUE(Table()->Paged());
    ASSERT_TRUE(Grid()->Windowed());
    const int visible = VisibleRows();
    EXPECT_EQ(Model()->rowCount(), visible + 1);
    EXPECT_EQ(Grid()->verticalHeader()->count(), visible + 1);
    EXPECT_EQ(Bar()->maximum(), kBags - visible);
    EXPECT_EQ(Model()->headerData(0, Qt::Vertical).toString(), "\u25B6");
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(0));
    ExpectTheWindowShowsTheRegister();

    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Table()->RecNo(), kBags - 1);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    WaitForTheWindowsRows();
    EXPECT_EQ(Model()->index(Model()->rowCount() - 1, 0).data().toString(), BagNumber(kBags - 1));
    ExpectTheWindowShowsTheRegister();
    QTest::keyClick(Grid(), Qt::Key_Up);
    ClickRow(Model()->rowCount() - 1);
    EXPECT_EQ(Table()->RecNo(), kBags - 1);
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(kBags - 1));
    ExpectTheQrCodeOfBag(BagNumber(kBags - 1));

    // The thumb dragged into the middle: the bags there, in order, a click on one of them.
    DragThumbTo(Bar()->height() / 2);
    const int top = Grid()->TopRecord();
    EXPECT_GT(top, kBags / 4);
    EXPECT_LT(top, kBags * 3 / 4);
    ExpectTheWindowShowsTheRegister();
    ClickRow(3);
    WaitForTheWindowsRows();
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(top + 3));
    EXPECT_TRUE(QrText().startsWith("№ сумки:" + BagNumber(top + 3) + ";"));
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(ServerRegisterWindow, F5KeepsTheCurrentBagAndTheWindowAndCountsTheOtherDesksBag) {
    Start();
    ASSERT_TRUE(Grid()->Windowed());
    DragThumbTo(Bar()->height() / 3);
    ClickRow(2);
    const int current = Table()->RecNo();
    const int top = Grid()->TopRecord();
    Server().Sql(FDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('900001')");
    QTest::keyClick(FW, Qt::Key_F5);
    EXPECT_EQ(Table()->RecordCount(), kBags + 1);
    EXPECT_EQ(Table()->RecNo(), current);
    EXPECT_EQ(Grid()->TopRecord(), top);
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(current));
    EXPECT_EQ(Bar()->maximum(), kBags + 1 - VisibleRows());
    ExpectTheWindowShowsTheRegister();
    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_End, Qt::ControlModifier);
    WaitForTheWindowsRows();
    EXPECT_EQ(FW->DBEdit1->text(), "900001");
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

}  // namespace
