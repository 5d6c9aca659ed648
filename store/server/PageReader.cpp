/*
 * Runs one background thread that reads register pages in the order Want lists them. Want swaps
 * the request under FLock and wakes Run, which copies out the first page's request, reads it with
 * the lock released, strikes it from the list and hands over the result. After construction only
 * Run uses FEngine.
 */
#include "store/server/PageReader.h"

#include "store/StoreError.h"
#include "store/server/PostgresEngine.h"

namespace {

class TPageCollector final : public TRowSink {
public:
    explicit TPageCollector(TPageRows& page) : FPage(page) {}
    void Reserve(size_t rows) override { FPage.Rows.reserve(rows); }
    void Add(TRowKey key, std::string_view packed) override {
        FPage.Rows.emplace_back(key, QByteArray(packed.data(), qsizetype(packed.size())));
    }

private:
    TPageRows& FPage;
};

}  // namespace

// FThread is declared last in the class, so the other members are ready before Run starts.
TPageReader::TPageReader(std::unique_ptr<TPostgresEngine> engine, TEngineTable table,
                         std::function<void(const TPageRows&)> arrived)
    : FEngine(std::move(engine)),
      FTable(std::move(table)),
      FArrived(std::move(arrived)),
      FThread([this] { Run(); }) {}

TPageReader::~TPageReader() {
    {
        const std::lock_guard<std::mutex> hold(FLock);
        // Set under the lock, or Run could test it too early, miss the wake-up and sleep on while
        // join waits.
        FStop = true;
    }
    FWoken.notify_all();
    FThread.join();
}

void TPageReader::Want(qint64 view, const QByteArray& snapshot, qint64 width,
                       std::vector<qint64> pages) {
    {
        const std::lock_guard<std::mutex> hold(FLock);
        FView = view;
        FSnapshot = snapshot;
        FWidth = width;
        FPages = std::move(pages);
    }
    FWoken.notify_all();
}

void TPageReader::Run() {
    for (;;) {
        TPageRows page;
        QByteArray snapshot;
        qint64 width = 0;
        {
            std::unique_lock<std::mutex> hold(FLock);
            FWoken.wait(hold, [this] { return FStop || !FPages.empty(); });
            if (FStop) return;
            page.View = FView;
            page.Page = FPages.front();
            snapshot = FSnapshot;
            width = FWidth;
        }
        try {
            if (!FEngine->Opened()) FEngine->Open(FTable);
            FEngine->AdoptView(snapshot, width);
            TPageCollector rows(page);
            FEngine->ReadPage(page.Page, rows);
        } catch (const EStoreError& error) {
            // Rows may have arrived before the failure; part of a page is not passed on.
            page.Rows.clear();
            page.Error = error.Message();
            page.Unreached = !FEngine->Connected();
        }
        {
            // Read once: asked for again, it is the asker's to hold now. A failed read is not
            // tried again until it is asked for again.
            const std::lock_guard<std::mutex> hold(FLock);
            // Want may have moved to another view meanwhile: page 3 of view 7, just read, must not
            // strike page 3 of view 8.
            if (FView == page.View) {
                if (!page.Error.isEmpty())
                    FPages.clear();
                else
                    std::erase(FPages, page.Page);
            }
        }
        // Called without the lock, so the receiver can call Want from here.
        FArrived(page);
    }
}
