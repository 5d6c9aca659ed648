#pragma once

#include <QByteArray>
#include <memory>

#include "store/RegisterEngine.h"

// One row of a data set: its key and its values as last read or written (the values the
// optimistic checks compare with), packed in one block (store/PackedRow.h) so that a large
// register stays small. A new record being inserted has no values of its own: the data set's
// editing buffer holds them.
struct TStoredRow {
    TRowKey Key = kNewRowKey;
    QByteArray Values;
};

// The key of a row that another desk removed after the view was taken, before its page was
// read: it shows empty, and a write of it is refused as a write of a row deleted meanwhile.
inline constexpr TRowKey kGoneRowKey = -2;

// The rows a data set shows, in its order, with the new record being inserted among them.
class TRowStore {
public:
    virtual ~TRowStore() = default;

    // Reads the table anew (at open and refresh); a read that fails leaves the rows as they were.
    virtual void Load(TRegisterEngine& engine) = 0;
    virtual void Clear() = 0;

    virtual int Count() const = 0;
    // Whether row `i` has been read: always, for a store that holds every row.
    virtual bool Has(int i) const = 0;
    // Row `i`, which has been read.
    virtual const TStoredRow& At(int i) const = 0;
    // Row `i` as written: its key and values.
    virtual void Set(int i, TRowKey key, QByteArray values) = 0;
    // Places a new record's row, stored nowhere yet, at `i`.
    virtual void InsertNew(int i) = 0;
    virtual void Erase(int i) = 0;

    // The position of the row with key `key` just after Load, or -1; may read its page.
    virtual int Find(TRegisterEngine& engine, TRowKey key) = 0;
    // Makes sure rows `first` to `first + count - 1` are read, keeping row `keep` read as well;
    // from an engine that reads ahead, asks for them (they come to Deliver) and returns.
    virtual void Fetch(TRegisterEngine& engine, int first, int count, int keep) = 0;
    // Makes sure row `i` is read, keeping row `keep` read: now, or, from an engine that reads
    // ahead, asked for first of all, the pages asked for before still wanted.
    virtual void Want(TRegisterEngine& engine, int i, int keep) = 0;
    // Makes sure row `i` is read, now.
    virtual void FetchNow(TRegisterEngine& engine, int i) = 0;
    // A page read ahead has come; true when it is the view's and was not held yet. `first` and
    // `count` are then the rows it holds.
    virtual bool Deliver(const TPageRows& page, int* first, int* count) = 0;
};

// Every row read at open and kept: a register file, a static cursor.
std::unique_ptr<TRowStore> MakeWholeRowStore();

// The rows of a view read page by page as they are shown, at most `cachedPages` pages kept
// (the pages of the rows being fetched and of the row kept are kept in any case).
std::unique_ptr<TRowStore> MakePagedRowStore(int cachedPages = 32);
