#pragma once

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "store/RegisterEngine.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalSender.h"

class TPostgresEngine;

// What one try of the courier found.
struct TCourierReport {
    bool Reached = false;     // the server answered
    TJournalSending Sending;  // what was sent, refused, and why the sending stopped
};

// Takes the desk's journal to the register on the server, on a thread of its own with a
// connection of its own, so that the window never waits on it: at its start, whenever woken (a
// write kept in the journal, F5, the window finding the server away), and, while the server does
// not answer or entries are left, again after a pause that doubles from 1 s to 30 s, cut short
// when the server answers a knock (libpq's ping, each second). Each try is reported from the
// courier's thread.
class TJournalCourier {
public:
    static constexpr int kFirstPauseMilliseconds = 1000;
    static constexpr int kLongestPauseMilliseconds = 30000;
    // How often a server away is knocked at during a pause.
    static constexpr int kKnockMilliseconds = 1000;

    // `engine`: a connection of the courier's own to the register; `entryLock`: held while an
    // entry is sent (see SendJournal), shared with the desk's writes.
    TJournalCourier(std::unique_ptr<TPostgresEngine> engine, QString journalPath,
                    TEngineTable table, std::mutex& entryLock,
                    std::function<void(const TCourierReport&)> report);
    // Waits for the try under way (at most the server's answer bound) and ends the thread.
    ~TJournalCourier();
    TJournalCourier(const TJournalCourier&) = delete;
    TJournalCourier& operator=(const TJournalCourier&) = delete;

    // Tries now (or as soon as the try under way ends).
    void Wake();
    // Writes the copy of the view to the journal on the courier's thread, in place of one given
    // before and not written yet.
    void KeepView(std::vector<TDeskJournal::TViewRow> rows, QDateTime taken);

private:
    void Run();
    TCourierReport Try(TDeskJournal& journal);

    std::unique_ptr<TPostgresEngine> FEngine;
    QString FJournalPath;
    TEngineTable FTable;
    std::mutex& FEntryLock;
    std::function<void(const TCourierReport&)> FReport;
    std::mutex FWaitLock;
    std::condition_variable FWoken;
    bool FWake = true;  // the first try at once
    bool FStop = false;
    bool FKeepView = false;
    std::vector<TDeskJournal::TViewRow> FView;
    QDateTime FViewTaken;
    std::thread FThread;
};
