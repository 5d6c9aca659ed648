// The register grid showing a window of the rows (as it does over a register read page by page),
// forced on a register file of a few thousand bags and compared with the same grid showing every
// row: what the operator sees and what the keys, the wheel, the scroll bar and the clicks do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <utility>
#include <vector>

#include "AppFixture.h"
#include "ImageDecode.h"
#include "store/StoreError.h"

namespace {

// Every FetchRows the program asks for, seen through the linker (the test binary is linked with
// --wrap for it, see CMakeLists.txt), and a failure to simulate on the next one.
std::vector<std::pair<int, int>> gFetches;
bool gFailNextFetch = false;

}  // namespace

// The linker's names of TADOTable::FetchRows and of the function standing in for it.
extern "C" void __real__ZN9TADOTable9FetchRowsEii(TADOTable* table, int first, int count);
extern "C" void __wrap__ZN9TADOTable9FetchRowsEii(TADOTable* table, int first, int count) {
    gFetches.emplace_back(first, count);
    if (gFailNextFetch) {
        gFailNextFetch = false;
        throw EStoreError(QStringLiteral("Связь с сервером потеряна."));
    }
    __real__ZN9TADOTable9FetchRowsEii(table, first, count);
}

namespace {

constexpr int kBags = 3000;

QString BagNumber(int record) {
    return QString::number(100000 + record);
}

// Where the operator is: the current record and the part of the register in view.
struct TPlace {
    int Record = -1;
    int Top = -1;
    int Bar = -1;
    int BarMaximum = -1;
    bool operator==(const TPlace&) const = default;
};

void PrintTo(const TPlace& p, std::ostream* os) {
    *os << "{record " << p.Record << ", top " << p.Top << ", bar " << p.Bar << "/" << p.BarMaximum
        << "}";
}

class RegisterWindow : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        gFetches.clear();
        gFailNextFetch = false;
        // One transaction: a few thousand bags in a moment.
        const QString name = QStringLiteral("fill");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(FDir.filePath(QStringLiteral("db.mdb")));
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            ASSERT_TRUE(db.transaction());
            QSqlQuery q(db);
            ASSERT_TRUE(q.prepare(QStringLiteral(
                "INSERT INTO Clients (\"Номер сумки\", \"Номер пакета\", \"Получатель\", \"Счет\", "
                "\"Инн\", \"Символ\", \"ФИО\") VALUES (?, ?, ?, ?, ?, ?, ?)")));
            for (int i = 0; i < kBags; ++i) {
                q.addBindValue(BagNumber(i));
                q.addBindValue(i);
                q.addBindValue(QStringLiteral("Получатель %1").arg(i));
                q.addBindValue(QStringLiteral("407028109%1").arg(i, 11, 10, QLatin1Char('0')));
                q.addBindValue(QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')));
                q.addBindValue(2);
                q.addBindValue(QStringLiteral("Кассир %1").arg(i));
                ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            }
            ASSERT_TRUE(db.commit());
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    TDBGrid* Grid() const { return FW->DBGrid1; }
    QAbstractItemModel* Model() const { return Grid()->model(); }
    QScrollBar* Bar() const { return Grid()->verticalScrollBar(); }
    TADOTable* Table() const { return Form2->ADOTable1; }
    int VisibleRows() const { return Grid()->viewport()->height() / 18; }

    TPlace Place() const {
        return {Table()->RecNo(), Grid()->TopRecord(), Bar()->value(), Bar()->maximum()};
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Grid(), Qt::Key(key), modifiers);
    }
    void Wheel(int notches) {
        const QPointF at = Grid()->viewport()->rect().center();
        QWheelEvent wheel(at, Grid()->viewport()->mapToGlobal(at), QPoint(),
                          QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(Grid()->viewport(), &wheel);
    }
    // Drags the scroll bar's thumb by `dy` pixels, as the operator's mouse does.
    void DragThumb(int dy) { ::DragThumb(Bar(), dy); }
    // The grid's rows as shown: the first column's text of each row in the window.
    QStringList ShownBags() const {
        QStringList bags;
        for (int row = 0; row < Model()->rowCount(); ++row)
            bags << Model()->index(row, 0).data().toString();
        return bags;
    }
    QStringList Indicators() const {
        QStringList marks;
        for (int row = 0; row < Model()->rowCount(); ++row)
            marks << Model()->headerData(row, Qt::Vertical).toString();
        return marks;
    }
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& index : Grid()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    }
    // The last read asked for is exactly the window's rows.
    void ExpectTheWindowWasRead() const {
        ASSERT_FALSE(gFetches.empty());
        EXPECT_EQ(gFetches.back(), std::make_pair(Grid()->TopRecord(), Model()->rowCount()));
        for (const auto& [first, count] : gFetches) EXPECT_LE(count, VisibleRows() + 1);
    }
    QString QrText() const { return QString::fromStdU16String(FW->QRCode().Text()); }
};

TEST_F(RegisterWindow, HoldsTheRowsThatFitAndLooksAsTheWholeGrid) {
    Start();
    ASSERT_FALSE(Grid()->Windowed());
    ASSERT_EQ(Model()->rowCount(), kBags);
    const QImage whole = Grid()->grab().toImage();
    const TPlace wholePlace = Place();
    EXPECT_TRUE(gFetches.empty()) << "a register held whole is not read by the window";

    Grid()->SetWindowed(true);
    const int visible = VisibleRows();
    ASSERT_GE(visible, 3);
    EXPECT_EQ(Model()->rowCount(), visible + 1);
    EXPECT_EQ(gFetches, (std::vector<std::pair<int, int>>{{0, visible + 1}}));
    EXPECT_EQ(Place(), wholePlace);
    EXPECT_EQ(Bar()->maximum(), kBags - visible);
    EXPECT_TRUE(Bar()->isVisible());
    EXPECT_GE(Bar()->mapTo(Grid(), QPoint(0, 0)).x(), Grid()->viewport()->geometry().right());
    EXPECT_EQ(ShownBags().front(), BagNumber(0));
    EXPECT_EQ(ShownBags().back(), BagNumber(visible));
    EXPECT_EQ(Indicators().front(), "\u25B6");
    EXPECT_EQ(Grid()->visualRect(Model()->index(0, 0)).top(), 0);
    EXPECT_EQ(Grid()->rowHeight(0), 18);
    EXPECT_EQ(Grid()->grab().toImage(), whole);

    // A taller grid holds more rows, read before they show.
    const QSize size = Grid()->size();
    Grid()->resize(size + QSize(0, 90));
    EXPECT_EQ(VisibleRows(), visible + 5);
    EXPECT_EQ(Model()->rowCount(), VisibleRows() + 1);
    EXPECT_EQ(Bar()->maximum(), kBags - VisibleRows());
    ExpectTheWindowWasRead();
    gFetches.clear();
    Grid()->resize(size);
    EXPECT_EQ(Model()->rowCount(), visible + 1);
    ExpectTheWindowWasRead();

    // Scrolled to the end, the last bag at the bottom, as the whole grid shows it.
    Grid()->SetWindowed(false);
    Key(Qt::Key_End, Qt::ControlModifier);
    const QImage wholeEnd = Grid()->grab().toImage();
    const TPlace wholeEndPlace = Place();
    Key(Qt::Key_Home, Qt::ControlModifier);
    Grid()->SetWindowed(true);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Place(), wholeEndPlace);
    EXPECT_EQ(ShownBags().back(), BagNumber(kBags - 1));
    EXPECT_EQ(Grid()->grab().toImage(), wholeEnd);
    ExpectTheWindowWasRead();
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// A grid windowed before it is bound to an open register (as one over a register read page by
// page is) never lays out a row for each bag: not at the binding, nor at F5 or a close and open.
TEST_F(RegisterWindow, AWindowedGridIsNeverLaidOutWhole) {
    Start();
    TDBGrid grid;
    grid.resize(FW->DBGrid1->size());
    int most = 0;
    QObject::connect(grid.model(), &QAbstractItemModel::modelReset, &grid,
                     [&] { most = std::max(most, grid.verticalHeader()->count()); });
    QObject::connect(grid.verticalHeader(), &QHeaderView::sectionCountChanged, &grid,
                     [&](int, int count) { most = std::max(most, count); });
    grid.SetWindowed(true);
    gFetches.clear();
    grid.SetDataSource(Form2->DataSource1);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    const int capacity = grid.viewport()->height() / 18 + 1;
    EXPECT_EQ(grid.model()->rowCount(), capacity);
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), kBags - (capacity - 1));
    EXPECT_EQ(gFetches.back(), std::make_pair(0, capacity));
    QTest::keyClick(FW, Qt::Key_F5);
    Table()->Close();
    Table()->Open();
    EXPECT_EQ(grid.model()->rowCount(), capacity);
    EXPECT_EQ(gFetches.back(), std::make_pair(0, capacity));
    // A window's rows at most (before the grid was first laid out, of a taller viewport).
    EXPECT_GT(most, 0);
    EXPECT_LT(most, 2 * capacity);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// The moving keys, the wheel and the thumb lead to the same record and the same rows in view
// whether the grid holds every row or a window.
TEST_F(RegisterWindow, KeysWheelAndThumbMoveAsInTheWholeGrid) {
    Start();
    Grid()->setFocus();
    const int visible = VisibleRows();
    const std::vector<std::function<void()>> steps = {
        [&] { Key(Qt::Key_Down); },
        [&] { Key(Qt::Key_Down); },
        [&] { Key(Qt::Key_PageDown); },
        [&] { Key(Qt::Key_PageDown); },
        [&] { Key(Qt::Key_Up); },
        [&] { Key(Qt::Key_PageUp); },
        [&] { Key(Qt::Key_PageUp); },
        [&] { Key(Qt::Key_Up); },
        [&] { Key(Qt::Key_End, Qt::ControlModifier); },
        [&] { Key(Qt::Key_Down); },
        [&] { Key(Qt::Key_PageUp); },
        [&] { Key(Qt::Key_Up); },
        [&] { Key(Qt::Key_PageDown); },
        [&] { Key(Qt::Key_Home, Qt::ControlModifier); },
        [&] { Key(Qt::Key_End); },
        [&] { Key(Qt::Key_Home); },
        [&] { Wheel(2); },
        [&] { Wheel(-1); },
        [&] { Wheel(5000); },
        [&] { Wheel(-3); },
        [&] { Key(Qt::Key_Down); },  // back to the current record, scrolled out of view
        [&] { Wheel(4); },
        [&] { Key(Qt::Key_Right); },  // along the current row, scrolled out of view
        [&] { Wheel(-2); },
        [&] { Key(Qt::Key_End); },
        [&] { DragThumb(40); },
        [&] { DragThumb(-15); },
        [&] { DragThumb(1000); },
        [&] { Key(Qt::Key_PageDown); },
        [&] { DragThumb(-1000); },
        [&] { Key(Qt::Key_PageDown); },
    };
    std::vector<TPlace> whole;
    for (const auto& step : steps) {
        step();
        whole.push_back(Place());
    }
    Key(Qt::Key_Home, Qt::ControlModifier);
    Grid()->SetWindowed(true);
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        EXPECT_EQ(Place(), whole[i]) << "step " << i;
        // The current record is marked where the window shows it, and only there.
        const int row = Table()->RecNo() - Grid()->TopRecord();
        if (row >= 0 && row < Model()->rowCount()) {
            EXPECT_EQ(SelectedRows(), std::vector<int>{row}) << "step " << i;
            EXPECT_EQ(Indicators()[row], "\u25B6") << "step " << i;
            EXPECT_EQ(Indicators().count("\u25B6"), 1) << "step " << i;
        } else {
            EXPECT_TRUE(SelectedRows().empty()) << "step " << i;
            EXPECT_EQ(Indicators().count("\u25B6"), 0) << "step " << i;
        }
        EXPECT_EQ(ShownBags().front(), BagNumber(Grid()->TopRecord())) << "step " << i;
        EXPECT_LE(Model()->rowCount(), visible + 1);
        ExpectTheWindowWasRead();
        EXPECT_EQ(FW->DBEdit1->text(), BagNumber(Table()->RecNo()));
    }
    // The record reached and the bar are those of the register's end and start at the right steps.
    EXPECT_EQ(whole[8].Record, kBags - 1);
    EXPECT_EQ(whole[8].Bar, kBags - visible);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(RegisterWindow, AClickOnTheLastBagMakesItCurrentAndShowsItsCode) {
    Start();
    Grid()->SetWindowed(true);
    Grid()->setFocus();
    Key(Qt::Key_End, Qt::ControlModifier);
    ExpectTheWindowWasRead();
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    ASSERT_EQ(Table()->RecNo(), kBags - 3);
    ClickRow(Model()->rowCount() - 1);
    EXPECT_EQ(Table()->RecNo(), kBags - 1);
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(kBags - 1));
    ExpectTheQrCodeOfBag(BagNumber(kBags - 1));

    // Dragged to the middle, a click on the third row of the window.
    DragThumb(-60);
    const int top = Grid()->TopRecord();
    ASSERT_GT(top, 0);
    ASSERT_LT(top, kBags - VisibleRows());
    ExpectTheWindowWasRead();
    ClickRow(2);
    EXPECT_EQ(Table()->RecNo(), top + 2);
    EXPECT_EQ(Grid()->TopRecord(), top);
    EXPECT_EQ(SelectedRows(), std::vector<int>{2});
    EXPECT_TRUE(QrText().startsWith("№ сумки:" + BagNumber(top + 2) + ";"));
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// The row cut at the bottom of the grid, clicked: current at once, its code shown, and scrolled
// wholly into view a moment later, in both grids alike.
TEST_F(RegisterWindow, TheRowCutAtTheBottomIsClickedAndThenScrolledIntoView) {
    Start();
    // The model's row of a record: the window's first row is the top one here (not at the end).
    const auto modelRow = [&](int record) {
        return Grid()->Windowed() ? record - Grid()->TopRecord() : record;
    };
    const auto clickTheCutRow = [&] {
        const int top = Grid()->TopRecord();
        const int cut = top + VisibleRows();  // the record under the last whole row
        ClickRow(modelRow(cut));
        EXPECT_EQ(Table()->RecNo(), cut);
        EXPECT_TRUE(QrText().startsWith("№ сумки:" + BagNumber(cut) + ";"))
            << QrText().toStdString();
        EXPECT_EQ(Grid()->TopRecord(), top) << "not scrolled under the mouse";
        for (int waited = 0; Grid()->TopRecord() == top && waited < 5000; waited += 20)
            QTest::qWait(20);
        EXPECT_EQ(Grid()->TopRecord(), top + 1);
        EXPECT_EQ(SelectedRows(), std::vector<int>{modelRow(cut)});
    };
    Wheel(10);
    clickTheCutRow();
    Grid()->SetWindowed(true);
    Wheel(20);
    const size_t reads = gFetches.size();
    clickTheCutRow();
    EXPECT_EQ(gFetches.size(), reads + 1) << "the window scrolled by one row is read";
    ExpectTheWindowWasRead();
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(RegisterWindow, ARefusedMoveLeavesTheMarkOnTheCurrentRecord) {
    Start();
    Grid()->SetWindowed(true);
    Grid()->setFocus();
    Key(Qt::Key_PageDown);
    const int current = Table()->RecNo();
    const int row = current - Grid()->TopRecord();
    // Another bag's number: the move that would store it is refused.
    FW->DBEdit1->setFocus();
    FW->DBEdit1->selectAll();
    TypeKeys(FW->DBEdit1, BagNumber(7));
    const QString code = QrText();
    ClickRow(row == 0 ? 1 : 0);
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_THAT(FBoxes.Entries[0].Text.toStdString(), ::testing::HasSubstr("уже есть в реестре"));
    EXPECT_EQ(Table()->RecNo(), current);
    EXPECT_EQ(SelectedRows(), std::vector<int>{row});
    EXPECT_EQ(Indicators()[row], "I");
    EXPECT_EQ(QrText(), code);
}

TEST_F(RegisterWindow, F5KeepsTheCurrentBagInViewAndShowsTheOtherDesksBags) {
    Start();
    Grid()->SetWindowed(true);
    DragThumb(50);
    ClickRow(3);
    const int current = Table()->RecNo();
    const int top = Grid()->TopRecord();
    ASSERT_GT(current, 100);
    StoreBags({Bag("900001", 1, "ООО «Новая»", "", "", QVariant(), ""),
               Bag("900002", 2, "ООО «Новая»", "", "", QVariant(), "")});
    gFetches.clear();
    QTest::keyClick(FW, Qt::Key_F5);
    EXPECT_EQ(Table()->RecordCount(), kBags + 2);
    EXPECT_EQ(Table()->RecNo(), current);
    EXPECT_EQ(Grid()->TopRecord(), top);
    EXPECT_EQ(SelectedRows(), std::vector<int>{3});
    EXPECT_EQ(Bar()->maximum(), kBags + 2 - VisibleRows());
    EXPECT_EQ(gFetches.size(), 1u) << "F5 reads the window once";
    ExpectTheWindowWasRead();
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(current));
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(ShownBags().back(), "900002");
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(RegisterWindow, InsertAndDeleteInTheWindow) {
    Start();
    Grid()->SetWindowed(true);
    DragThumb(80);
    ClickRow(2);
    const int current = Table()->RecNo();
    const int top = Grid()->TopRecord();
    Click(FW->Button3);  // Add: a new record at the current place
    EXPECT_EQ(Table()->RecordCount(), kBags + 1);
    EXPECT_EQ(Table()->RecNo(), current);
    EXPECT_EQ(Grid()->TopRecord(), top);
    EXPECT_EQ(Indicators()[2], "*");
    EXPECT_EQ(Model()->index(2, 0).data().toString(), "");
    EXPECT_EQ(Model()->index(3, 0).data().toString(), BagNumber(current));
    EXPECT_EQ(Bar()->maximum(), kBags + 1 - VisibleRows());
    ExpectTheWindowWasRead();
    Grid()->setFocus();
    Key(Qt::Key_Escape);
    EXPECT_EQ(Table()->RecordCount(), kBags);
    EXPECT_EQ(Model()->index(2, 0).data().toString(), BagNumber(current));
    EXPECT_EQ(Indicators()[2], "\u25B6");

    FBoxes.Answers = {true};
    Key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Text, "Удалить запись?");
    EXPECT_EQ(StoredRows().size(), size_t(kBags - 1));
    EXPECT_EQ(Table()->RecNo(), current);
    EXPECT_EQ(FW->DBEdit1->text(), BagNumber(current + 1));
    EXPECT_EQ(Model()->index(2, 0).data().toString(), BagNumber(current + 1));
    EXPECT_EQ(SelectedRows(), std::vector<int>{2});
    ExpectTheWindowWasRead();

    // The last bag deleted: the one before it becomes current, at the bottom of the window.
    Key(Qt::Key_End, Qt::ControlModifier);
    FBoxes.Answers = {true};
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Table()->RecNo(), kBags - 3);
    EXPECT_EQ(ShownBags().back(), BagNumber(kBags - 2));
    EXPECT_EQ(Bar()->value(), kBags - 2 - VisibleRows());
    EXPECT_EQ(Bar()->maximum(), Bar()->value());
    ExpectTheWindowWasRead();
}

TEST_F(RegisterWindow, AReadThatFailsIsReportedOnceAndTheGridGoesOn) {
    Start();
    Grid()->SetWindowed(true);
    Grid()->setFocus();
    gFailNextFetch = true;
    Wheel(2);
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "error");
    EXPECT_EQ(FBoxes.Entries[0].Text, "Связь с сервером потеряна.");
    EXPECT_EQ(Grid()->TopRecord(), 6);
    // Moving within the rows already in view reads nothing; the next window is read.
    const size_t reads = gFetches.size();
    ClickRow(0);
    Key(Qt::Key_Down);
    EXPECT_EQ(Table()->RecNo(), 7);
    EXPECT_EQ(gFetches.size(), reads);
    Wheel(1);
    EXPECT_EQ(gFetches.size(), reads + 1);
    ExpectTheWindowWasRead();
    EXPECT_EQ(FBoxes.Entries.size(), 1u);
}

}  // namespace
