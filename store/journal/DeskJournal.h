#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "store/RegisterEngine.h"

class TSqliteDatabase;

// The desk's journal: the writes of this desk that could not reach the register on the server
// (the server away, the link down), kept on the desk until they are sent, each with the values it
// wrote and the values it was made from (the check that nobody changed the bag meanwhile), and
// with the id under which the server applies it once (store/schema/ServerSentOnce.h).
//
// An SQLite file of its own, "journal.db" beside register.ini, written as carefully as the
// register file: each entry is on the disk when Append returns (a transaction of its own, synced),
// so a desk killed or cut off from its power keeps what its operator did. A file that is not
// this program's journal, or is of a newer program, is refused and never written.

enum class TJournalWrite { Insert, Update, Delete };

struct TJournalEntry {
    qint64 Seq = 0;  // its place in the journal: entries are sent in this order
    QString Entry;   // the write's id (a UUID), sent with it; made by Append when empty
    TJournalWrite What = TJournalWrite::Insert;
    TRowKey Key = 0;  // the bag's key on the server; 0 for a bag added here, not sent yet
    // The desk's own key of a bag added here while away (negative; given by Append to an insert),
    // or 0.
    qint64 Local = 0;
    std::vector<QVariant> Values;  // the seven after the write (an insert, an update)
    std::vector<QVariant> Read;    // the seven as they were read (an update, a delete)
    QDateTime Made;                // when the operator made it (UTC); set by Append when null
    bool Refused = false;          // the server refused it; Reason says why
    QString Reason;
    bool Told = false;  // its refusal has been told to the operator
};

class TDeskJournal {
public:
    // The journal's file in `folder` (the folder of register.ini).
    static QString PathIn(const QString& folder);
    // The most entries a journal holds, and the largest file it opens: a desk away from its
    // server for a week at a busy branch writes a few thousand.
    static constexpr qint64 kMostEntries = 100000;
    static constexpr qint64 kLargestFile = 256LL * 1024 * 1024;
    // What its header says it is ("KVJ1", PRAGMA application_id), and its version.
    static constexpr int kApplicationId = 0x4B564A31;
    // 2: the keys the server gave to the bags added here are kept (Given), the copy of the view
    // (ViewRows, ViewTaken), the last place given (LastSeq: a place is never given twice), and
    // whether a refusal was told (told).
    static constexpr int kVersion = 2;

    // Opens the journal at `path`, made (empty) when there is none. Throws EStoreError with the
    // operator's message when the file cannot be made, or is not this program's journal, is of
    // a newer program, is damaged or too large: such a file is left as it is.
    explicit TDeskJournal(const QString& path);
    ~TDeskJournal();
    TDeskJournal(const TDeskJournal&) = delete;
    TDeskJournal& operator=(const TDeskJournal&) = delete;

    const QString& Path() const { return FPath; }

    // Keeps `entry` at the journal's end, on the disk when it returns, and gives it its Seq (and
    // its id and time when they are empty); an insert gets its local key, and a write of a bag
    // added here whose adding the server has taken names the key it got. Refused (EStoreError)
    // when the journal is full.
    void Append(TJournalEntry& entry);
    // Every entry, in the order made: those waiting and those refused.
    std::vector<TJournalEntry> Entries() const;
    // How many wait to be sent (not refused).
    qint64 Waiting() const;
    // The server refused the entry: it stays, marked, with the server's reason.
    void Refuse(qint64 seq, const QString& reason);
    // The refusals of the entries `seqs` have been told to the operator.
    void Told(const std::vector<qint64>& seqs);
    // The entry is to be sent again (the operator changed what made it refused), as a write of
    // its own: with a new id.
    void Retry(qint64 seq);
    // The entry with new values (and values read), to be sent again under a new id: the operator
    // changed a bag whose write the server refused.
    void Rewrite(qint64 seq, const std::vector<QVariant>& values,
                 const std::vector<QVariant>& read);
    // The entry `seq` as it is now; none when it is gone.
    std::optional<TJournalEntry> EntryAt(qint64 seq) const;
    // The entry was applied on the server (or dropped by the operator): gone from the journal.
    void Remove(qint64 seq);
    // The bag added here as `local` got the server's `key`: the entries after its insert that
    // change or delete it name that key from now on.
    void KeyGiven(qint64 local, TRowKey key);
    // The local key the next bag added here gets.
    qint64 NextLocal() const;
    // The first local key: far from the data set's own keys of a new record and a vanished row.
    static constexpr qint64 kFirstLocal = -1001;
    // The key the server gave to the bag added here as `local`; 0 when none yet.
    TRowKey GivenKey(qint64 local) const;
    // Forgets the keys given to bags no entry names any more: at the start of a session, when
    // no view holds their local keys.
    void ForgetGivenKeys();

    // The copy of the register's rows the desk last saw (those of the pages it had read, at
    // most kMostViewRows), for a start while the server does not answer: kept in place of the
    // copy before, with when it was taken.
    static constexpr qint64 kMostViewRows = 20000;
    struct TViewRow {
        TRowKey Key = 0;
        std::vector<QVariant> Values;
    };
    void KeepView(const std::vector<TViewRow>& rows, const QDateTime& taken);
    // The copy kept, in key order (none kept: empty), and when it was taken (null: none).
    std::vector<TViewRow> View(QDateTime* taken) const;

private:
    [[noreturn]] void Fail(const QString& what) const;
    // The entries, or the one entry `seq` (when not negative).
    std::vector<TJournalEntry> Select(qint64 seq) const;
    void Run(const char* sql, const std::vector<QVariant>& values) const;

    QString FPath;
    std::unique_ptr<TSqliteDatabase> FDatabase;
};
