#pragma once

#include <QByteArray>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "store/RegisterEngine.h"

class TPostgresEngine;

// Reads the pages of a desk's view of the register on the server on a thread of its own, with a
// connection of its own that takes on the view's snapshot, so that the window goes on while a
// page is on its way (a slow link, a server that does not answer: at most the engine's answer
// bound). Only the pages wanted last are read, the most wanted first; each page read, or its
// failure, is given to `arrived` on the reader's thread.
class TPageReader {
public:
    TPageReader(std::unique_ptr<TPostgresEngine> engine, TEngineTable table,
                std::function<void(const TPageRows&)> arrived);
    // Waits for the page under way (at most the server's answer bound) and ends the thread.
    ~TPageReader();
    TPageReader(const TPageReader&) = delete;
    TPageReader& operator=(const TPageReader&) = delete;

    // The pages of view `view` (its snapshot and width) wanted now, in place of those wanted
    // before.
    void Want(qint64 view, const QByteArray& snapshot, qint64 width, std::vector<qint64> pages);

private:
    void Run();

    std::unique_ptr<TPostgresEngine> FEngine;
    TEngineTable FTable;
    std::function<void(const TPageRows&)> FArrived;
    std::mutex FLock;
    std::condition_variable FWoken;
    qint64 FView = 0;
    QByteArray FSnapshot;
    qint64 FWidth = 0;
    std::vector<qint64> FPages;
    bool FStop = false;
    std::thread FThread;
};
