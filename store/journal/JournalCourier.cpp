/*
 * Carries journal entries to the server from a background thread that alternates between sleeping
 * and trying. Other threads set flags under FWaitLock and signal FWoken; Run consumes the flags,
 * writes any view copy handed over, and calls Try, which opens the connection if needed and
 * repeats SendJournal until nothing waits or the sending stops. The outcome of a try picks the
 * next sleep: without a deadline after a full success, timed otherwise. FWaitLock guards just the
 * flags and the view copy and is not held during journal or server work.
 */
#include "store/journal/JournalCourier.h"

#include <algorithm>
#include <chrono>

#include "store/StoreError.h"
#include "store/StoreLog.h"
#include "store/journal/DeskJournal.h"
#include "store/server/PostgresEngine.h"

// FThread is declared last in the class, so the flags, the lock and the condition variable exist
// before Run starts using them; keep it last.
TJournalCourier::TJournalCourier(std::unique_ptr<TPostgresEngine> engine, QString journalPath,
                                 TEngineTable table, std::mutex& entryLock,
                                 std::function<void(const TCourierReport&)> report)
    : FEngine(std::move(engine)),
      FJournalPath(std::move(journalPath)),
      FTable(std::move(table)),
      FEntryLock(entryLock),
      FReport(std::move(report)),
      FThread([this] { Run(); }) {}

TJournalCourier::~TJournalCourier() {
    {
        const std::lock_guard<std::mutex> hold(FWaitLock);
        // Set under the lock, so that Run cannot test the flag, miss the change and then sleep
        // through the signal.
        FStop = true;
    }
    FWoken.notify_all();
    FThread.join();
}

void TJournalCourier::Wake() {
    {
        const std::lock_guard<std::mutex> hold(FWaitLock);
        FWake = true;
    }
    FWoken.notify_all();
}

void TJournalCourier::KeepView(std::vector<TDeskJournal::TViewRow> rows, QDateTime taken) {
    {
        const std::lock_guard<std::mutex> hold(FWaitLock);
        FView = std::move(rows);
        FViewTaken = taken;
        FKeepView = true;
    }
    FWoken.notify_all();
}

void TJournalCourier::Run() {
    std::unique_ptr<TDeskJournal> journal;
    try {
        journal = std::make_unique<TDeskJournal>(FJournalPath);
    } catch (const EStoreError& error) {
        // The window opened the same file a moment ago; nothing is sent until the next start.
        qCWarning(LogServer).noquote() << error.Message();
        return;
    }
    int pause = kFirstPauseMilliseconds;
    bool idle = false;
    bool away = false;
    for (;;) {
        // Idle until woken; while the server is away, until the pause ends, or sooner when it
        // answers a knock (each second), so that its return is known within about a second
        // however long the pause has grown.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
        // Writing a view copy or knocking does not move `until`, so neither lengthens the pause.
        for (;;) {
            std::vector<TDeskJournal::TViewRow> view;
            QDateTime taken;
            {
                std::unique_lock<std::mutex> hold(FWaitLock);
                const auto ready = [this] { return FWake || FStop || FKeepView; };
                if (idle)
                    FWoken.wait(hold, ready);
                else
                    FWoken.wait_until(
                        hold,
                        std::min(until, std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(kKnockMilliseconds)),
                        ready);
                // A copy still pending at the stop is written first; the next pass finds FKeepView
                // false and returns here.
                if (FStop && !FKeepView) return;
                if (FKeepView) {
                    // Taken out under the lock but written after its release, so that a caller of
                    // KeepView does not wait for the file.
                    view.swap(FView);
                    taken = FViewTaken;
                    FKeepView = false;
                } else if (FWake || idle || std::chrono::steady_clock::now() >= until) {
                    break;
                }
            }
            if (taken.isValid()) {
                // The copy of the view, off the window's thread (and written still when the
                // courier is being ended).
                try {
                    journal->KeepView(view, taken);
                } catch (const EStoreError& error) {
                    qCWarning(LogServer).noquote() << error.Message();
                }
                continue;
            }
            // Reached when a knock interval ends before the pause does. An answer cuts the pause
            // short and leads straight to a try.
            if (away && FEngine->Answers()) break;
        }
        {
            const std::lock_guard<std::mutex> hold(FWaitLock);
            // Cleared before the try: a Wake that comes during it stays set and causes another
            // try, where clearing afterwards would lose it.
            FWake = false;
        }
        const TCourierReport report = Try(*journal);
        FReport(report);
        away = !report.Reached;
        if (report.Reached && report.Sending.Stopped.isEmpty()) {
            idle = true;
            pause = kFirstPauseMilliseconds;
        } else {
            idle = false;
            // Failed tries in a row give pauses of 2, 4, 8, 16 and then 30 s, 32 being capped; a
            // server that was reached but where the sending stopped is tried again after 1 s.
            pause = report.Reached ? kFirstPauseMilliseconds
                                   : std::min(pause * 2, kLongestPauseMilliseconds);
        }
    }
}

TCourierReport TJournalCourier::Try(TDeskJournal& journal) {
    TCourierReport report;
    try {
        if (!FEngine->Opened()) FEngine->Open(FTable);
        report.Reached = FEngine->Reach();
        // Sent until nothing waits, or the sending stops; entries the window keeps meanwhile are
        // taken by the next round.
        while (report.Reached && journal.Waiting() > 0) {
            TJournalSending round = SendJournal(journal, *FEngine, &FEntryLock);
            report.Sending.Sent += round.Sent;
            report.Sending.Refused += round.Refused;
            report.Sending.Refusals.insert(report.Sending.Refusals.end(), round.Refusals.begin(),
                                           round.Refusals.end());
            report.Sending.Stopped = round.Stopped;
            // Tells a lost connection from a sending stopped while still connected, which keeps
            // the short pause.
            report.Reached = FEngine->Connected();
            // A round that neither sent nor refused anything would find the same entries waiting
            // again, so it ends the loop too.
            if (!round.Stopped.isEmpty() || (round.Sent == 0 && round.Refused == 0)) break;
        }
    } catch (const EStoreError& error) {
        report.Reached = false;
        report.Sending.Stopped = error.Message();
    }
    return report;
}
