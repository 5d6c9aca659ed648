#include "store/RowStore.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "store/PackedRow.h"
#include "store/StoreError.h"

namespace {

// Collects the rows an engine reads into stored rows, their values kept in `blocks`, or each in
// its own allocation without blocks (a page: far smaller than a block).
class TRowCollector final : public TRowSink {
public:
    TRowCollector(std::vector<TStoredRow>& rows, TPackedBlocks* blocks)
        : FRows(rows), FBlocks(blocks) {}
    void Reserve(size_t rows) override { FRows.reserve(rows); }
    void Add(TRowKey key, std::string_view packed) override {
        FRows.push_back(TStoredRow{key, FBlocks
                                            ? FBlocks->Keep(packed)
                                            : QByteArray(packed.data(), qsizetype(packed.size()))});
    }

private:
    std::vector<TStoredRow>& FRows;
    TPackedBlocks* FBlocks;
};

// ---------------------------------------------------------------------------------------------

class TWholeRowStore final : public TRowStore {
public:
    void Load(TRegisterEngine& engine) override {
        // Read aside: a read that fails leaves the rows the table has.
        std::vector<TStoredRow> read;
        TPackedBlocks blocks;
        TRowCollector rows(read, &blocks);
        engine.ReadRows(rows);
        FRows.swap(read);
        std::swap(FBlocks, blocks);
    }
    void Clear() override {
        FRows.clear();
        FRows.shrink_to_fit();
        FBlocks.Clear();
    }
    int Count() const override { return int(FRows.size()); }
    bool Has(int i) const override { return i >= 0 && i < Count(); }
    const TStoredRow& At(int i) const override { return FRows[size_t(i)]; }
    void Set(int i, TRowKey key, QByteArray values) override {
        FRows[size_t(i)] = TStoredRow{key, std::move(values)};
    }
    void InsertNew(int i) override { FRows.insert(FRows.begin() + i, TStoredRow{}); }
    void Erase(int i) override { FRows.erase(FRows.begin() + i); }
    int Find(TRegisterEngine&, TRowKey key) override {
        const auto found = std::find_if(FRows.begin(), FRows.end(),
                                        [&](const TStoredRow& row) { return row.Key == key; });
        return found == FRows.end() ? -1 : int(found - FRows.begin());
    }
    void Fetch(TRegisterEngine&, int, int, int) override {}
    void FetchNow(TRegisterEngine&, int) override {}
    void Want(TRegisterEngine&, int, int) override {}
    bool Deliver(const TPageRows&, int*, int*) override { return false; }

private:
    // The packed values of the rows read at open, in large blocks rather than one allocation
    // per row; a row written later gets a block of its own.
    TPackedBlocks FBlocks;
    std::vector<TStoredRow> FRows;
};

// ---------------------------------------------------------------------------------------------

// The view is the rows of the engine's view, numbered from 0 in key order ("base positions"),
// as its pages' counts place them, with this desk's own changes laid over them: a run of base
// positions is a segment, and so is each row this desk placed (a new record, stored or not);
// a row this desk deleted splits its run. Pages are read whole, as the rows are shown, and the
// least recently used ones are dropped beyond the cache's size.
class TPagedRowStore final : public TRowStore {
public:
    explicit TPagedRowStore(int cachedPages) : FCachedPages(size_t(std::max(cachedPages, 1))) {}

    void Load(TRegisterEngine& engine) override {
        const TViewLayout layout = engine.OpenView();
        std::vector<qint64> pages;
        std::vector<qint64> starts;
        pages.reserve(layout.Pages.size());
        starts.reserve(layout.Pages.size() + 1);
        qint64 total = 0;
        for (const TViewPage& page : layout.Pages) {
            if (page.Rows <= 0) continue;
            pages.push_back(page.Page);
            starts.push_back(total);
            total += page.Rows;
        }
        starts.push_back(total);
        if (total > INT_MAX / 2) {
            throw EStoreError(QStringLiteral("В реестре %1 записей: столько программа не может "
                                             "показать.")
                                  .arg(total));
        }
        FWidth = layout.Width;
        FView = layout.View;
        FPageNumbers.swap(pages);
        FStarts.swap(starts);
        FPages.clear();
        FWanted.clear();
        FRemoved.clear();
        FSegments.clear();
        if (total > 0) FSegments.push_back(TSegment{0, total, {}});
        FCount = int(total);
    }

    void Clear() override {
        FPageNumbers.clear();
        FStarts.clear();
        FPages.clear();
        FRemoved.clear();
        FSegments.clear();
        FCount = 0;
    }

    int Count() const override { return FCount; }

    bool Has(int i) const override {
        if (i < 0 || i >= FCount) return false;
        const TPlace place = Locate(i);
        const TSegment& segment = FSegments[place.Segment];
        if (segment.Local) return true;
        return FPages.count(PageOf(segment.First + place.Offset)) != 0;
    }

    const TStoredRow& At(int i) const override {
        const TPlace place = Locate(i);
        const TSegment& segment = FSegments[place.Segment];
        if (segment.Local) return segment.Row;
        const qint64 base = segment.First + place.Offset;
        const size_t page = PageOf(base);
        return FPages.at(page).Rows[size_t(base - FStarts[page])];
    }

    void Set(int i, TRowKey key, QByteArray values) override {
        const TPlace place = Locate(i);
        TSegment& segment = FSegments[place.Segment];
        if (segment.Local) {
            segment.Row = TStoredRow{key, std::move(values)};
            return;
        }
        const qint64 base = segment.First + place.Offset;
        const size_t page = PageOf(base);
        FPages.at(page).Rows[size_t(base - FStarts[page])] = TStoredRow{key, std::move(values)};
    }

    void InsertNew(int i) override {
        TSegment row{0, 1, {}};
        row.Local = true;
        if (i >= FCount) {
            FSegments.push_back(row);
        } else {
            const size_t at = Split(i);
            FSegments.insert(FSegments.begin() + qsizetype(at), row);
        }
        ++FCount;
    }

    void Erase(int i) override {
        const TPlace place = Locate(i);
        TSegment& segment = FSegments[place.Segment];
        if (!segment.Local) {
            // Remembered by key, so that the row's page read again keeps its other rows in their
            // places.
            const qint64 base = segment.First + place.Offset;
            const auto page = FPages.find(PageOf(base));
            if (page != FPages.end()) {
                const TRowKey key = page->second.Rows[size_t(base - FStarts[page->first])].Key;
                if (key >= 0) FRemoved.push_back(key);
            }
        }
        const size_t at = Split(i);
        Split(i + 1);
        FSegments.erase(FSegments.begin() + qsizetype(at));
        --FCount;
    }

    int Find(TRegisterEngine& engine, TRowKey key) override {
        if (key == kNewRowKey || key == kGoneRowKey || FWidth <= 0 || FPageNumbers.empty())
            return -1;
        size_t page = FPageNumbers.size() - 1;
        if (key >= 0) {
            const auto found =
                std::lower_bound(FPageNumbers.begin(), FPageNumbers.end(), key / FWidth);
            if (found == FPageNumbers.end() || *found != key / FWidth) return -1;
            page = size_t(found - FPageNumbers.begin());
        }
        // A key of the engine's own (below zero) is on the view's last page, after the
        // register's.
        ReadPages(engine, {page}, {});
        const std::vector<TStoredRow>& rows = FPages.at(page).Rows;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Just after Load the view is the base positions themselves.
            if (rows[i].Key == key) return int(FStarts[page] + qint64(i));
        }
        return -1;
    }

    void Fetch(TRegisterEngine& engine, int first, int count, int keep) override {
        const std::vector<size_t> wanted = WantedPages(first, count, keep);
        if (!engine.ReadsAhead()) {
            ReadPages(engine, wanted, wanted);
            return;
        }
        Ask(engine, wanted);
    }

    void Want(TRegisterEngine& engine, int i, int keep) override {
        if (!engine.ReadsAhead()) {
            Fetch(engine, i, 1, keep);
            return;
        }
        // Wanted before the pages asked for already, which stay wanted.
        std::vector<size_t> wanted = WantedPages(i, 1, keep);
        for (const size_t page : FWanted)
            if (std::find(wanted.begin(), wanted.end(), page) == wanted.end())
                wanted.push_back(page);
        Ask(engine, wanted);
    }

    // The pages held are kept; those missing are asked for, and shown empty till they come.
    void Ask(TRegisterEngine& engine, const std::vector<size_t>& wanted) {
        std::vector<qint64> missing;
        for (const size_t page : wanted) {
            const auto cached = FPages.find(page);
            if (cached != FPages.end())
                cached->second.Used = ++FClock;
            else
                missing.push_back(FPageNumbers[page]);
        }
        engine.RequestPages(missing);
        FWanted = wanted;
        DropOldest(wanted);
    }

    void FetchNow(TRegisterEngine& engine, int i) override {
        const std::vector<size_t> wanted = WantedPages(i, 1, i);
        ReadPages(engine, wanted, wanted);
    }

    bool Deliver(const TPageRows& read, int* first, int* count) override {
        if (read.View != FView || !read.Error.isEmpty()) return false;
        const auto found = std::lower_bound(FPageNumbers.begin(), FPageNumbers.end(), read.Page);
        if (found == FPageNumbers.end() || *found != read.Page) return false;
        const size_t page = size_t(found - FPageNumbers.begin());
        if (FPages.count(page) != 0) return false;
        std::vector<TStoredRow> stored;
        stored.reserve(read.Rows.size());
        for (const auto& [key, values] : read.Rows) stored.push_back(TStoredRow{key, values});
        TPage laid = LayOut(page, std::move(stored));
        laid.Used = ++FClock;
        FPages.emplace(page, std::move(laid));
        DropOldest(FWanted);
        // The view's rows of the page: the positions of its base rows that are still shown.
        int low = -1, high = -1, position = 0;
        for (const TSegment& segment : FSegments) {
            if (!segment.Local) {
                const qint64 from = std::max(segment.First, FStarts[page]);
                const qint64 to = std::min(segment.First + segment.Count, FStarts[page + 1]);
                if (from < to) {
                    if (low < 0) low = position + int(from - segment.First);
                    high = position + int(to - segment.First);
                }
            }
            position += int(segment.Count);
        }
        *first = std::max(low, 0);
        *count = std::max(high - low, 0);
        return true;
    }

private:
    // The pages of rows `first` to `first + count - 1` and of row `keep`.
    std::vector<size_t> WantedPages(int first, int count, int keep) const {
        std::vector<size_t> wanted;
        const auto want = [&](int i) {
            if (i < 0 || i >= FCount) return;
            const TPlace place = Locate(i);
            const TSegment& segment = FSegments[place.Segment];
            if (segment.Local) return;
            const size_t page = PageOf(segment.First + place.Offset);
            if (std::find(wanted.begin(), wanted.end(), page) == wanted.end())
                wanted.push_back(page);
        };
        for (int i = std::max(first, 0); i < std::min(first + count, FCount); ++i) want(i);
        want(keep);
        return wanted;
    }

    struct TSegment {
        qint64 First = 0;  // a run: its first base position
        qint64 Count = 0;  // a run: how many; a row placed here: 1
        TStoredRow Row;    // a row placed here
        bool Local = false;
    };
    struct TPlace {
        size_t Segment = 0;
        qint64 Offset = 0;
    };
    struct TPage {
        std::vector<TStoredRow> Rows;
        quint64 Used = 0;
    };

    TPlace Locate(int i) const {
        qint64 left = i;
        for (size_t s = 0; s < FSegments.size(); ++s) {
            if (left < FSegments[s].Count) return {s, left};
            left -= FSegments[s].Count;
        }
        return {FSegments.size(), 0};
    }

    // Makes a segment start at view position `i` (i < Count) and returns its index.
    size_t Split(int i) {
        const TPlace place = Locate(i);
        if (place.Segment >= FSegments.size() || place.Offset == 0) return place.Segment;
        TSegment& segment = FSegments[place.Segment];
        TSegment tail{segment.First + place.Offset, segment.Count - place.Offset, {}};
        segment.Count = place.Offset;
        FSegments.insert(FSegments.begin() + qsizetype(place.Segment) + 1, tail);
        return place.Segment + 1;
    }

    size_t PageOf(qint64 base) const {
        return size_t(std::upper_bound(FStarts.begin(), FStarts.end(), base) - FStarts.begin() - 1);
    }

    // Reads the pages of `pages` not read yet, then drops the least recently used pages beyond
    // the cache's size, never one of `kept`.
    void ReadPages(TRegisterEngine& engine, const std::vector<size_t>& pages,
                   const std::vector<size_t>& kept) {
        for (const size_t page : pages) {
            const auto cached = FPages.find(page);
            if (cached != FPages.end()) {
                cached->second.Used = ++FClock;
                continue;
            }
            TPage read = ReadPage(engine, page);
            read.Used = ++FClock;
            FPages.emplace(page, std::move(read));
        }
        DropOldest(kept);
    }

    // Drops the least recently used pages beyond the cache's size, never one of `kept`.
    void DropOldest(const std::vector<size_t>& kept) {
        while (FPages.size() > FCachedPages) {
            auto oldest = FPages.end();
            for (auto it = FPages.begin(); it != FPages.end(); ++it) {
                if (std::find(kept.begin(), kept.end(), it->first) != kept.end()) continue;
                if (oldest == FPages.end() || it->second.Used < oldest->second.Used) oldest = it;
            }
            if (oldest == FPages.end()) break;
            FPages.erase(oldest);
        }
    }

    // Page `page` laid out as the view counted it: the rows still stored and the rows this
    // desk deleted, in key order, then an empty row (no values: every field null) for each row
    // deleted by others since.
    TPage ReadPage(TRegisterEngine& engine, size_t page) {
        std::vector<TStoredRow> stored;
        TRowCollector rows(stored, nullptr);
        engine.ReadPage(FPageNumbers[page], rows);
        return LayOut(page, std::move(stored));
    }

    TPage LayOut(size_t page, std::vector<TStoredRow> stored) const {
        TPage result;
        const qint64 counted = FStarts[page + 1] - FStarts[page];
        const TRowKey low = FPageNumbers[page] * FWidth;
        const TRowKey high = low + FWidth;
        std::vector<TRowKey> removed;
        for (const TRowKey key : FRemoved)
            if (key >= low && key < high) removed.push_back(key);
        std::sort(removed.begin(), removed.end());
        result.Rows.reserve(size_t(counted));
        size_t r = 0;
        for (const TStoredRow& row : stored) {
            while (r < removed.size() && removed[r] < row.Key)
                result.Rows.push_back(TStoredRow{removed[r++], {}});
            if (r < removed.size() && removed[r] == row.Key) ++r;
            result.Rows.push_back(row);
        }
        while (r < removed.size()) result.Rows.push_back(TStoredRow{removed[r++], {}});
        // More rows than were counted cannot come from a view's page; keep the count.
        if (qint64(result.Rows.size()) > counted) result.Rows.resize(size_t(counted));
        while (qint64(result.Rows.size()) < counted)
            result.Rows.push_back(TStoredRow{kGoneRowKey, {}});
        return result;
    }

    size_t FCachedPages;
    qint64 FWidth = 0;
    qint64 FView = 0;
    std::vector<size_t> FWanted;       // the pages asked for last, kept when others are dropped
    std::vector<qint64> FPageNumbers;  // the view's pages with rows, in key order
    std::vector<qint64> FStarts;       // each page's first base position; then the total
    std::unordered_map<size_t, TPage> FPages;
    quint64 FClock = 0;
    std::vector<TRowKey> FRemoved;  // the rows this desk deleted since the view was taken
    std::vector<TSegment> FSegments;
    int FCount = 0;
};

}  // namespace

std::unique_ptr<TRowStore> MakeWholeRowStore() {
    return std::make_unique<TWholeRowStore>();
}

std::unique_ptr<TRowStore> MakePagedRowStore(int cachedPages) {
    return std::make_unique<TPagedRowStore>(cachedPages);
}
