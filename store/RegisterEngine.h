#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "store/FieldKind.h"
#include "store/StoreError.h"
#include "store/WriteKind.h"

// The key of a stored row: SQLite's rowid, a server table's identity column.
using TRowKey = qint64;
// The key of a record that is not stored yet.
inline constexpr TRowKey kNewRowKey = -1;

// Whether a row's last change is still on its way to the register: kept on this desk, waiting to
// be sent, or refused by the register and waiting for the operator.
enum class TRowMark { None, Waiting, Refused };

// The table as the data set declares it: its name and its columns in the data set's order.
struct TEngineColumn {
    QString Name;
    TFieldKind Kind = TFieldKind::WideString;
};
struct TEngineTable {
    QString Name;
    std::vector<TEngineColumn> Columns;
};

// Takes the rows an engine reads, in the table's order.
class TRowSink {
public:
    // How many rows are coming, when the engine knows it beforehand.
    virtual void Reserve(size_t rows) = 0;
    // One row: its key and its values packed by TPackedWriter in the table's column order; the
    // bytes are valid during the call only.
    virtual void Add(TRowKey key, std::string_view packed) = 0;

protected:
    ~TRowSink() = default;
};

// The pages of a view that an engine reads page by page: page P holds the rows whose keys run
// from P * Width to P * Width + Width - 1, and Rows of them were stored when the view was taken.
struct TViewPage {
    qint64 Page = 0;
    qint64 Rows = 0;
};
struct TViewLayout {
    qint64 Width = 0;
    std::vector<TViewPage> Pages;  // in key order; pages without rows may be left out
    qint64 View = 0;               // which view it is: the pages read ahead name it
};

// A page of a view read ahead: the view and the page, and its rows (the key and the values
// packed by TPackedWriter in the table's column order) in key order, or why it was not read.
struct TPageRows {
    qint64 View = 0;
    qint64 Page = 0;
    std::vector<std::pair<TRowKey, QByteArray>> Rows;
    QString Error;
    bool Unreached = false;  // with Error: the server did not answer
};

// A write refused by a unique index of the table. Its message is the engine's own wording of the
// refusal; the data set words it as the operator's message of its unique field, if it has one.
class EValueTaken : public EStoreError {
public:
    using EStoreError::EStoreError;
};

// A write in progress: the register's write lock is held from its start, so that the checks made
// in it still hold when the row is written. Rolled back when destroyed uncommitted.
class TRegisterWrite {
public:
    virtual ~TRegisterWrite() = default;
    // Throws EStoreError with the operator's message when the database refuses it.
    virtual void Commit() = 0;
};

// The database a data set reads its table from and writes its records to. The data set keeps
// the rows as read and decides what to write and when to check; the engine runs the statements
// and words the database's refusals (a read-only register, a lock held too long, a full disk)
// as the operator's messages, thrown as EStoreError. Values are bound as they are: a null is an
// invalid QVariant.
class TRegisterEngine {
public:
    virtual ~TRegisterEngine() = default;

    // Connects when not connected yet and checks that `table` exists with every column.
    virtual void Open(const TEngineTable& table) = 0;
    // Whether the register is open for the data set's reads and writes: opened, and not closed
    // since. A server engine stays open through a lost connection and makes it anew at the next
    // statement.
    virtual bool Opened() const = 0;
    // Whether the link to the database is up, as far as the last statement found it: false
    // before the first open and after a statement found the connection lost.
    virtual bool Connected() const = 0;
    // Every row of the table opened, in the table's order.
    virtual void ReadRows(TRowSink& sink) = 0;

    // Whether the table is read page by page (OpenView, ReadPage) as the rows are shown, rather
    // than whole (ReadRows): a large register on a server.
    virtual bool Paged() const { return false; }
    // Takes a view of the table as it is now and returns its pages. Rows stored later are not in
    // the view; rows removed later are missing from their pages when those are read.
    virtual TViewLayout OpenView() { return {}; }
    // The rows of page `page` of the view taken last that are still stored, in key order.
    virtual void ReadPage(qint64 page, TRowSink& sink) {
        (void)page;
        (void)sink;
    }
    // Whether the pages of a view are also read ahead, off the caller's thread: RequestPages
    // asks for them, and each comes later to the page handler, on the caller's thread (through
    // its event loop), so that the caller never waits on the network for them.
    virtual bool ReadsAhead() const { return false; }
    virtual void SetPageHandler(std::function<void(const TPageRows&)> handler) { (void)handler; }
    // The pages of the view taken last that are wanted now, the most wanted first; pages asked
    // for before and no longer wanted are not read.
    virtual void RequestPages(const std::vector<qint64>& pages) { (void)pages; }

    // Starts a write; refused when the register is read-only or held by another program.
    virtual std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind kind) = 0;
    // Whether a row other than `own` (kNewRowKey: any row) holds the non-empty text `value` in
    // column `column`.
    virtual bool ValueTaken(int column, const QString& value, TRowKey own) = 0;
    // Stores a new row; returns its key. Throws EValueTaken when a unique index refuses it.
    virtual TRowKey Insert(const std::vector<QVariant>& values) = 0;
    // Rewrites row `key` with `values` only if it still holds `read`, its values as read or last
    // written (every column compared, nulls equal to nulls); false when it does not, having
    // been changed or deleted meanwhile. Throws EValueTaken as Insert does.
    virtual bool Update(TRowKey key, const std::vector<QVariant>& read,
                        const std::vector<QVariant>& values) = 0;
    // Deletes row `key` only if it still holds `read`; false when it does not.
    virtual bool Delete(TRowKey key, const std::vector<QVariant>& read) = 0;
    // Whether row `key` is stored, to tell a changed row from a deleted one after Update or
    // Delete (`kind`) found it different. Throws EStoreError worded for `kind` when the
    // database cannot tell.
    virtual bool RowExists(TRowKey key, TWriteKind kind) = 0;

    // The key a row read earlier under `key` has now: a bag added while the register was away,
    // read under a key of the engine's own, has the register's key once it got there.
    virtual TRowKey KeyNow(TRowKey key) const { return key; }

    // Whether row `key`'s last change is still on its way to the register (an engine that keeps
    // the writes the register could not take).
    virtual TRowMark Mark(TRowKey key) const {
        (void)key;
        return TRowMark::None;
    }
};
