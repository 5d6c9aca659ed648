#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "store/RegisterEngine.h"
#include "store/journal/DeskJournal.h"

class TJournalCourier;
class TPageReader;
class TJournalingWrite;
class TPostgresEngine;
struct TCourierReport;

// What the window says of the desk's link to the register and of its journal.
struct TJournalState {
    bool Away = false;   // the server did not answer the last try
    qint64 Waiting = 0;  // entries waiting to be sent
    qint64 Refused = 0;  // entries the server refused, waiting for the operator
    QString Problem;     // why the journal cannot be used or sent, when it cannot
    // The desk works without the server: the view is the copy of the register it saw last,
    // taken then (null: none kept), with the journal laid over it.
    bool WithoutServer = false;
    QDateTime ViewTaken;
};

// The register on a server with the desk's journal in front of it: a write that cannot reach
// the server (the server away, the link down, or this desk's earlier writes still waiting, which
// go first) is kept in the journal (store/journal/DeskJournal.h) and the operator works on; a
// courier (JournalCourier.h) sends the journal when the server answers. The view is the server's
// with the journal laid over it: a bag changed here shows its values, one deleted here is gone,
// and the bags added here follow the server's, in the order added, under local keys (negative),
// as the server will place them after its own; Mark tells which rows wait or were refused.
//
// A write made live is sent under an id of its own (the register applies each id once): when
// its answer is lost (the link went down during the write), it is kept in the journal under the
// same id, so that the server, if it applied it, is not made to apply it again.
//
// Used from the window's thread; the courier's reports reach it there through the event loop.
class TJournalingEngine final : public TRegisterEngine {
public:
    // `server`: the window's connection; `courierServer`: makes the courier's own.
    TJournalingEngine(std::unique_ptr<TPostgresEngine> server,
                      std::function<std::unique_ptr<TPostgresEngine>()> courierServer,
                      QString journalPath);
    ~TJournalingEngine() override;

    TPostgresEngine& Server() { return *FServer; }
    const QString& JournalPath() const { return FJournalPath; }
    // Called on the window's thread whenever State() changed, or refusals came to be told.
    void SetOnChange(std::function<void()> onChange) { FOnChange = std::move(onChange); }
    TJournalState State() const;
    // The entries refused since the last call: each is told once.
    std::vector<TJournalEntry> TakeRefusals();
    // Sends the journal now (F5 does as well).
    void SendNow();
    // The operator's answers to a refused entry: sent again (a change or delete that another
    // desk's change refused is now made over it, from what the server holds now: this needs the
    // server), or dropped, with what follows of a bag added here whose adding is dropped.
    void RetryEntry(qint64 seq);
    void DropEntry(qint64 seq);

    // Whether the last Open failed because the server did not answer, with the journal there:
    // the desk may then work without it.
    bool CanWorkWithoutServer() const;
    // The next Open, if the server does not answer, opens on the copy of the view kept in the
    // journal; the server is taken up when it answers (TakeServerBack).
    void SetWorkWithoutServer(bool allowed) { FWithoutServerAllowed = allowed; }
    // True once after the server was taken up by a desk working without it: the view is to be
    // read again from the server (F5).
    bool TakeServerBack();

    void Open(const TEngineTable& table) override;
    bool Opened() const override;
    bool Connected() const override;
    void ReadRows(TRowSink& sink) override;
    bool Paged() const override;
    TViewLayout OpenView() override;
    void ReadPage(qint64 page, TRowSink& sink) override;
    // A paged register's pages are read ahead, by a reader of their own (store/server/PageReader.h)
    // with the journal laid over them as they come.
    bool ReadsAhead() const override { return FReader != nullptr; }
    void SetPageHandler(std::function<void(const TPageRows&)> handler) override {
        FPageHandler = std::move(handler);
    }
    void RequestPages(const std::vector<qint64>& pages) override;
    std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind kind) override;
    bool ValueTaken(int column, const QString& value, TRowKey own) override;
    TRowKey Insert(const std::vector<QVariant>& values) override;
    bool Update(TRowKey key, const std::vector<QVariant>& read,
                const std::vector<QVariant>& values) override;
    bool Delete(TRowKey key, const std::vector<QVariant>& read) override;
    bool RowExists(TRowKey key, TWriteKind kind) override;
    TRowMark Mark(TRowKey key) const override;
    TRowKey KeyNow(TRowKey key) const override;

private:
    friend class TJournalingWrite;

    // Whether writes may be kept: the journal opened, and the register applies each id once.
    bool Journaling() const { return FJournal != nullptr && FSentOnce; }
    // The write under way, which Insert, Update and Delete belong to.
    TJournalingWrite& Current();
    // Runs `send`, a step of the live write `write` on the server: true when it was done; false
    // when the connection was lost in it, the write then to be kept in the journal. The
    // server's refusals are thrown.
    bool SentLive(TJournalingWrite& write, const std::function<void()>& send);
    // The server found away by a statement of the window's: said, and the courier woken.
    void FoundAway();
    // What the journal holds, laid out for the view and the marks.
    void ReadJournal();
    void Changed();
    void Report(const TCourierReport& report);
    void PageArrived(TPageRows page);
    // The server's side of a session: the page reader of a paged register.
    void StartReader();
    // The server's rows as read, kept (at most the journal's bound) for a copy of the view, and
    // the copy written to the journal.
    void Remember(TRowKey key, std::string_view packed);
    // Now, on this thread (the program ending), or by the courier, off it.
    void KeepView(bool now);
    // The rows of the bags added here that the view's last page holds.
    TPageRows LocalPage() const;
    // The key a row of the view names on the server, or 0 for a bag added here not sent yet.
    TRowKey ServerKey(TRowKey key) const;
    // The local key of a bag added here, or 0.
    qint64 LocalKey(TRowKey key) const;
    // The entries of the bag with server key `key` or local key `local`, in order.
    std::vector<TJournalEntry> EntriesOf(TRowKey key, qint64 local) const;

    std::unique_ptr<TPostgresEngine> FServer;
    std::function<std::unique_ptr<TPostgresEngine>()> FCourierServer;
    QString FJournalPath;
    std::unique_ptr<TDeskJournal> FJournal;
    QString FJournalProblem;
    bool FSentOnce = false;
    TEngineTable FTable;
    std::mutex FEntryLock;  // the courier's sending of an entry, and the desk's writes and views
    std::unique_ptr<TJournalCourier> FCourier;
    std::unique_ptr<TPageReader> FReader;
    std::function<void(const TPageRows&)> FPageHandler;
    // The courier's reports and the pages read ahead delivered on the window's thread.
    std::unique_ptr<QObject> FReceiver;
    std::function<void()> FOnChange;
    bool FAway = false;
    bool FWithoutServerAllowed = false;
    bool FWithoutServer = false;  // opened on the copy of the view: the server not taken up yet
    bool FServerBack = false;
    QDateTime FViewTaken;
    std::vector<TDeskJournal::TViewRow> FCopy;  // the copy the view shows without the server
    std::unordered_map<TRowKey, QByteArray> FSeen;
    std::deque<TRowKey> FSeenOrder;
    bool FSeenChanged = false;
    QString FSendProblem;
    std::vector<TJournalEntry> FUntold;
    TJournalingWrite* FWrite = nullptr;

    // The journal as last read.
    std::vector<TJournalEntry> FEntries;
    std::unordered_map<TRowKey, TRowMark> FMarks;
    std::unordered_map<TRowKey, std::vector<QVariant>> FChanged;  // server key: values
    std::set<TRowKey> FDeleted;                                   // server keys
    std::vector<qint64> FLocals;  // the bags added here not sent yet, in the order added
    std::unordered_map<qint64, std::vector<QVariant>> FLocalValues;
    std::unordered_map<TRowKey, qint64> FAliases;  // a key a lost live insert returned: its local
    qint64 FWaiting = 0, FRefused = 0;

    // The view taken last: the bags added here that its last page holds, and the bags deleted
    // here it leaves out.
    qint64 FView = 0;
    qint64 FLocalPage = -1;
    std::vector<qint64> FViewLocals;
    std::set<TRowKey> FViewDeleted;
};
