// A table read page by page, as a large register on a server is: what is read when, which rows
// are shown where, and the view between two refreshes — nothing twice, nothing skipped, other
// desks' later changes kept out until a refresh. The engine here is an in-memory register that
// keeps the view as a server does; the server's own engine is tested against a real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/DataSet.h"
#include "store/PackedRow.h"
#include "store/schema/RegisterColumns.h"
#include "support/StoreTestSupport.h"

using namespace storetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A register in memory, read page by page: page P holds the keys P*width .. P*width+width-1. A
// view holds the keys stored when it was taken; a page read gives those of them still stored,
// with their values as they are now.
class TMemoryPagedEngine final : public TRegisterEngine {
public:
    explicit TMemoryPagedEngine(qint64 width) : FWidth(width) {}

    // Another desk's writes, straight into the register.
    TRowKey Add(const QString& number) {
        const TRowKey key = FNextKey++;
        FRows[key] = Bag(number, int(key));
        return key;
    }
    void Skip(qint64 keys) { FNextKey += keys; }  // keys used by writes rolled back
    void Remove(TRowKey key) { FRows.erase(key); }

    std::map<qint64, int> PageReads;  // page -> times read
    bool FailReads = false;
    // Pages read ahead: asked for (the last request), and answered by the test when it says.
    bool Ahead = false;
    std::vector<qint64> Requested;
    bool ReadsAhead() const override { return Ahead; }
    void SetPageHandler(std::function<void(const TPageRows&)> handler) override {
        FHandler = std::move(handler);
    }
    void RequestPages(const std::vector<qint64>& pages) override { Requested = pages; }
    // Page `page` of the view taken last, as it is now, as a reader of its own would read it.
    TPageRows PageOfView(qint64 page) {
        struct TRows final : TRowSink {
            void Reserve(size_t) override {}
            void Add(TRowKey key, std::string_view packed) override {
                Page.Rows.emplace_back(key, QByteArray(packed.data(), qsizetype(packed.size())));
            }
            TPageRows Page;
        } rows;
        rows.Page.View = FViewNumber;
        rows.Page.Page = page;
        ReadPage(page, rows);
        return rows.Page;
    }
    void Answer(const TPageRows& page) { FHandler(page); }

    void Open(const TEngineTable& table) override { FColumns = table.Columns.size(); }
    bool Opened() const override { return true; }
    bool Connected() const override { return true; }
    void ReadRows(TRowSink&) override { ADD_FAILURE() << "a paged table read every row"; }
    bool Paged() const override { return true; }

    TViewLayout OpenView() override {
        if (FailReads) throw EStoreError(QStringLiteral("нет связи"));
        FView.clear();
        TViewLayout layout;
        layout.Width = FWidth;
        layout.View = ++FViewNumber;
        for (const auto& [key, values] : FRows) {
            FView.insert(key);
            if (layout.Pages.empty() || layout.Pages.back().Page != key / FWidth)
                layout.Pages.push_back({key / FWidth, 0});
            ++layout.Pages.back().Rows;
        }
        return layout;
    }
    void ReadPage(qint64 page, TRowSink& sink) override {
        if (FailReads) throw EStoreError(QStringLiteral("нет связи"));
        ++PageReads[page];
        for (const auto& [key, values] : FRows) {
            if (key / FWidth != page || FView.count(key) == 0) continue;
            const QByteArray packed = PackValues(values);
            sink.Add(key, std::string_view(packed.constData(), size_t(packed.size())));
        }
    }

    std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind) override {
        struct TWrite final : TRegisterWrite {
            void Commit() override {}
        };
        return std::make_unique<TWrite>();
    }
    bool ValueTaken(int, const QString&, TRowKey) override { return false; }
    TRowKey Insert(const std::vector<QVariant>& values) override {
        const TRowKey key = FNextKey++;
        FRows[key] = values;
        return key;
    }
    bool Update(TRowKey key, const std::vector<QVariant>& read,
                const std::vector<QVariant>& values) override {
        const auto row = FRows.find(key);
        if (row == FRows.end() || row->second != read) return false;
        row->second = values;
        return true;
    }
    bool Delete(TRowKey key, const std::vector<QVariant>& read) override {
        const auto row = FRows.find(key);
        if (row == FRows.end() || row->second != read) return false;
        FRows.erase(row);
        return true;
    }
    bool RowExists(TRowKey key, TWriteKind) override { return FRows.count(key) != 0; }

    std::map<TRowKey, Values> FRows;

private:
    qint64 FWidth;
    TRowKey FNextKey = 1;
    std::set<TRowKey> FView;
    qint64 FViewNumber = 0;
    size_t FColumns = 0;
    std::function<void(const TPageRows&)> FHandler;
};

class PagedRowsTest : public ::testing::Test {
protected:
    // A register of `bags` bags numbered "N1", "N2", ... by key, pages of `width` keys.
    void Make(int bags, qint64 width = 4) {
        auto engine = std::make_unique<TMemoryPagedEngine>(width);
        for (int i = 0; i < bags; ++i) engine->Add(QStringLiteral("N%1").arg(i + 1));
        FEngine = engine.get();
        FTable.SetTableName(QStringLiteral("Clients"));
        for (const TRegisterColumn& column : kRegisterColumns) {
            FTable.AddField(QString::fromUtf8(column.Name), column.Kind, column.Size,
                            column.DisplayWidth, Qt::AlignLeft);
        }
        FTable.SetEngine(std::move(engine));
    }
    // The bag numbers of rows first..first+count-1, read as the grid reads them.
    QStringList Shown(int first, int count) {
        FTable.FetchRows(first, count);
        QStringList numbers;
        for (int row = first; row < first + count; ++row) numbers << FTable.DisplayText(row, 0);
        return numbers;
    }
    QStringList All() { return Shown(0, FTable.RecordCount()); }
    int Reads() const {
        int reads = 0;
        for (const auto& [page, times] : FEngine->PageReads) reads += times;
        return reads;
    }

    TADOTable FTable;
    TMemoryPagedEngine* FEngine = nullptr;
};

TEST_F(PagedRowsTest, OpenCountsEveryBagAndReadsOnlyThePageOfTheFirst) {
    Make(1000);
    FTable.Open();
    EXPECT_TRUE(FTable.Paged());
    EXPECT_EQ(FTable.RecordCount(), 1000);
    EXPECT_EQ(FTable.RecNo(), 0);
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N1");
    EXPECT_EQ(FEngine->PageReads, (std::map<qint64, int>{{0, 1}}));
    // A row whose page is not read shows empty until the grid fetches it.
    EXPECT_EQ(FTable.DisplayText(500, 0), "");
    EXPECT_THAT(Shown(498, 4), ElementsAre("N499", "N500", "N501", "N502"));
    // Keys 498..502 lie on pages 124 and 125: two reads, nothing in between.
    EXPECT_EQ(FEngine->PageReads, (std::map<qint64, int>{{0, 1}, {124, 1}, {125, 1}}));
}

TEST_F(PagedRowsTest, PagesReadAheadShowEmptyUntilTheyComeInAnyOrderAndAnOlderViewsAreDropped) {
    Make(100);
    FEngine->Ahead = true;
    FTable.Open();
    // The first bag is shown as the table opens.
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N1");
    std::vector<std::pair<int, int>> read;
    int recordChanges = 0;
    QObject::connect(&FTable, &TADOTable::RowsRead,
                     [&](int first, int count) { read.emplace_back(first, count); });
    QObject::connect(&FTable, &TADOTable::DataChanged, [&] { ++recordChanges; });

    // Keys 41..44: pages 10 and 11, asked for and not waited for.
    EXPECT_THAT(Shown(40, 4), ElementsAre("", "", "", ""));
    EXPECT_THAT(FEngine->Requested, ElementsAre(10, 11));
    EXPECT_EQ(FEngine->PageReads.count(10), 0u);
    FEngine->Answer(FEngine->PageOfView(11));
    FEngine->Answer(FEngine->PageOfView(10));
    EXPECT_EQ(read, (std::vector<std::pair<int, int>>{{43, 4}, {39, 4}}));
    EXPECT_THAT(Shown(40, 4), ElementsAre("N41", "N42", "N43", "N44"));
    // Held now: not asked for again.
    EXPECT_TRUE(FEngine->Requested.empty());

    // The current bag's page not come: the form shows it empty, and shows it when it comes.
    FTable.MoveTo(80);
    EXPECT_FALSE(FTable.CurrentRead());
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "");
    EXPECT_THAT(FEngine->Requested, ElementsAre(20));
    const int before = recordChanges;
    FEngine->Answer(FEngine->PageOfView(20));
    EXPECT_TRUE(FTable.CurrentRead());
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N81");
    EXPECT_EQ(recordChanges, before + 1);

    // Edited before its page came, a bag is read at once.
    FTable.MoveTo(60);
    FTable.Fields()[6]->SetAsString(QStringLiteral("Петров"));
    FTable.Post();
    EXPECT_EQ(FEngine->PageReads.at(15), 1);
    EXPECT_EQ(FEngine->FRows.at(61)[0].toString(), "N61");
    EXPECT_EQ(FEngine->FRows.at(61)[6].toString(), "Петров");

    // A page of the view before F5 is dropped.
    const TPageRows old = FEngine->PageOfView(5);
    FTable.Refresh();
    FEngine->Answer(old);
    EXPECT_EQ(FTable.DisplayText(20, 0), "");
    FEngine->Answer(FEngine->PageOfView(5));
    EXPECT_EQ(FTable.DisplayText(20, 0), "N21");
}

TEST_F(PagedRowsTest, RowsFollowTheKeysAcrossPagesWithGapsAndEmptyPages) {
    Make(0);
    for (int i = 0; i < 3; ++i) FEngine->Add(QStringLiteral("A%1").arg(i));
    FEngine->Skip(20);  // five pages without a row
    for (int i = 0; i < 6; ++i) FEngine->Add(QStringLiteral("B%1").arg(i));
    FTable.Open();
    EXPECT_EQ(FTable.RecordCount(), 9);
    EXPECT_THAT(All(), ElementsAre("A0", "A1", "A2", "B0", "B1", "B2", "B3", "B4", "B5"));
}

TEST_F(PagedRowsTest, TheJumpToTheLastBagReadsItsPageOnly) {
    Make(100000, 1000);
    FTable.Open();
    FTable.Last();
    EXPECT_EQ(FTable.RecNo(), 99999);
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N100000");
    EXPECT_EQ(FEngine->PageReads, (std::map<qint64, int>{{0, 1}, {100, 1}}));
}

TEST_F(PagedRowsTest, PagesKeptAreBoundedAndTheCurrentRowsPageIsNeverDropped) {
    Make(4000);
    FTable.Open();
    FTable.MoveTo(2);
    // Scrolling the whole register through a window of 20 rows.
    for (int top = 0; top < 4000; top += 20) Shown(top, 20);
    const int afterScroll = Reads();
    EXPECT_EQ(afterScroll, 1001);  // each of the 1001 pages once
    // The first pages were dropped on the way, but not the current row's.
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N3");
    EXPECT_EQ(FTable.DisplayText(2, 0), "N3");
    EXPECT_EQ(FTable.DisplayText(40, 0), "");
    EXPECT_THAT(Shown(40, 1), ElementsAre("N41"));
    EXPECT_EQ(Reads(), afterScroll + 1);
    FTable.Edit();
    FTable.Fields()[2]->SetAsString(QStringLiteral("ООО «Новая»"));
    FTable.Post();
    EXPECT_EQ(FEngine->FRows.at(3)[2].toString(), "ООО «Новая»");
}

TEST_F(PagedRowsTest, OtherDesksChangesWaitForTheRefreshAndNothingShowsTwiceOrIsSkipped) {
    Make(20);
    FTable.Open();
    EXPECT_THAT(Shown(0, 4), ElementsAre("N1", "N2", "N3", "N4"));
    // Another desk adds a bag and deletes two that this desk has not read yet (keys 9 and 10,
    // on page 2, keys 8 to 11) and one it has (key 2, on page 0, kept as read).
    FEngine->Add(QStringLiteral("N21"));
    FEngine->Remove(9);
    FEngine->Remove(10);
    FEngine->Remove(2);
    EXPECT_EQ(FTable.RecordCount(), 20);
    const QStringList shown = All();
    EXPECT_EQ(shown.mid(0, 7), (QStringList{"N1", "N2", "N3", "N4", "N5", "N6", "N7"}));
    // Page 2 read after the deletes: its two remaining bags in order, then two empty rows.
    EXPECT_EQ(shown.mid(7, 4), (QStringList{"N8", "N11", "", ""}));
    EXPECT_EQ(shown.mid(11),
              (QStringList{"N12", "N13", "N14", "N15", "N16", "N17", "N18", "N19", "N20"}));

    // A bag gone since the view was taken cannot be saved or deleted: the conflict message.
    FTable.MoveTo(10);
    FTable.Edit();
    FTable.Fields()[2]->SetAsString(QStringLiteral("x"));
    try {
        FTable.Post();
        ADD_FAILURE() << "saved";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("Запись удалена другим пользователем"));
    }
    FTable.Cancel();
    try {
        FTable.Delete();
        ADD_FAILURE() << "deleted";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Запись уже удалена другим"));
    }
    EXPECT_EQ(FTable.RecordCount(), 20);

    // The refresh shows the register as it is now, the current bag kept current where it is.
    FTable.MoveTo(15);
    ASSERT_EQ(FTable.Fields()[0]->AsString(), "N16");
    FTable.Refresh();
    EXPECT_EQ(FTable.RecordCount(), 18);
    EXPECT_EQ(FTable.RecNo(), 12);
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N16");
    EXPECT_EQ(All().mid(0, 9),
              (QStringList{"N1", "N3", "N4", "N5", "N6", "N7", "N8", "N11", "N12"}));
    EXPECT_EQ(All().last(), "N21");
}

TEST_F(PagedRowsTest, ThisDesksInsertsAndDeletesKeepTheirPlacesWhenPagesAreReadAgain) {
    Make(40);
    FTable.SetCachedPages(3);
    FTable.Open();
    FTable.MoveTo(5);  // N6
    FTable.Insert();   // a new bag before it
    FTable.Fields()[0]->SetAsString(QStringLiteral("NEW"));
    FTable.Post();
    EXPECT_EQ(FTable.RecordCount(), 41);
    FTable.MoveTo(8);  // N8
    ASSERT_EQ(FTable.Fields()[0]->AsString(), "N8");
    FTable.Delete();
    EXPECT_EQ(FTable.RecordCount(), 40);
    const QStringList expected{"N1", "N2", "N3", "N4", "N5", "NEW", "N6", "N7", "N9", "N10"};
    EXPECT_EQ(Shown(0, 10), expected);
    // Scroll far enough for the first pages to be dropped, make another row current, come back.
    FTable.MoveTo(39);
    for (int top = 0; top < 40; top += 4) Shown(top, 4);
    const int reads = Reads();
    EXPECT_EQ(Shown(0, 10), expected);
    EXPECT_GT(Reads(), reads);  // the first pages were read again
    EXPECT_EQ(All().last(), "N40");
    // The new bag is stored, the deleted one is not.
    EXPECT_EQ(FEngine->FRows.rbegin()->second[0].toString(), "NEW");
    EXPECT_EQ(FEngine->FRows.count(8), 0u);
    // Dropping an untouched new record leaves every row in its place.
    FTable.MoveTo(3);
    FTable.Insert();
    FTable.Cancel();
    EXPECT_EQ(Shown(0, 10), expected);
}

TEST_F(PagedRowsTest, AFailedReadIsRaisedShowsNothingAndTheNextReadTriesAgain) {
    Make(100);
    FTable.Open();
    FEngine->FailReads = true;
    EXPECT_THROW(FTable.FetchRows(60, 10), EStoreError);
    EXPECT_EQ(FTable.DisplayText(60, 0), "");
    // A move to a row that cannot be read moves nothing.
    EXPECT_THROW(FTable.MoveTo(60), EStoreError);
    EXPECT_EQ(FTable.RecNo(), 0);
    // A refresh that cannot read the view leaves the rows as they were.
    EXPECT_THROW(FTable.Refresh(), EStoreError);
    EXPECT_EQ(FTable.RecordCount(), 100);
    FEngine->FailReads = false;
    EXPECT_THAT(Shown(60, 2), ElementsAre("N61", "N62"));
    FTable.MoveTo(60);
    EXPECT_EQ(FTable.Fields()[0]->AsString(), "N61");
}

}  // namespace
