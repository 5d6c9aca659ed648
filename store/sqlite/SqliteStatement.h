#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <initializer_list>

#include "store/BusyTimeout.h"

// What SQLite said when it refused: its extended result code and its message.
struct TSqliteError {
    int Code = 0;
    QString Text;
    // The primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT, ...).
    int Primary() const { return Code & 0xff; }
};

// The last refusal on `handle`; a null handle (nothing could be allocated) reads as out of
// memory.
TSqliteError SqliteError(sqlite3* handle);

// How long one statement of the store may run (each step of it, an Exec whole) before it is
// interrupted with SQLITE_INTERRUPT, and the longest text or blob a value may hold (a register's
// longest field is 255 characters).
inline constexpr int kSqliteStatementMilliseconds = 60000;
inline constexpr int kSqliteLengthLimit = 16 * 1024 * 1024;
// The statement's bound in force (kSqliteStatementMilliseconds unless set, for the tests of it).
int SqliteStatementMilliseconds();
void SetSqliteStatementMilliseconds(int milliseconds);

// One connection to an SQLite database, closed when it is freed. Every connection of the store
// is one of these, so that every statement goes through the same library and the same guards:
// the defensive mode, a schema not trusted to run functions, the length limit and the
// statement's deadline (see SqliteStatement.cpp).
class TSqliteDatabase {
public:
    TSqliteDatabase() = default;
    ~TSqliteDatabase() { Close(); }
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Opens `uri` (a "file:" URI) with SQLite's open flags; SQLITE_OPEN_URI is added, the
    // connection is for one thread at a time, and extended result codes are switched on.
    // Returns SQLite's result code; on a failure the handle is kept (for its message) until
    // Close.
    int Open(const QByteArray& uri, int flags);
    // Opens the database file `path`, read-only or read-write, never creating it, with a wait of
    // `busyMilliseconds` for another program's lock: how every register file is opened.
    int OpenFile(const QString& path, bool readOnly,
                 int busyMilliseconds = kBusyTimeoutMilliseconds);
    // The SQLite URI of `path` that opens it read-write or read-only and never creates it.
    static QString FileUri(const QString& path, bool readOnly);
    // Takes over a handle opened elsewhere (the descriptor database); it is closed here.
    void Adopt(sqlite3* handle);
    // For a file the program has just made itself and fills alone (a backup's copy, an import's
    // new register): the defensive mode off, so that it may go without a journal.
    void AllowOwnNewFile();
    // Closes the connection; SQLite's result code (SQLITE_OK when there was none).
    int Close();

    sqlite3* Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

    // Runs `sql`, statements without results; SQLite's result code.
    int Exec(const QByteArray& sql) const;
    TSqliteError Error() const { return SqliteError(FHandle); }

private:
    sqlite3* FHandle = nullptr;
};

// The text of `column` in the current row of `statement`, as SQLite holds it, in UTF-8: valid
// until the statement's next step or reset; empty for a null. Its QString, its bytes copied.
inline QByteArrayView SqliteColumnUtf8(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {text, text != nullptr ? sqlite3_column_bytes(statement, column) : 0};
}
inline QString SqliteColumnText(sqlite3_stmt* statement, int column) {
    return QString::fromUtf8(SqliteColumnUtf8(statement, column));
}
inline QByteArray SqliteColumnBytes(sqlite3_stmt* statement, int column) {
    return SqliteColumnUtf8(statement, column).toByteArray();
}

// A prepared statement, finalised on every path. Values are bound by position from 1.
class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* handle, const QByteArray& sql);
    TSqliteStatement(sqlite3* handle, const QString& sql)
        : TSqliteStatement(handle, sql.toUtf8()) {}
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    bool Ok() const { return FStatement != nullptr; }
    sqlite3_stmt* Get() const { return FStatement; }

    // Binds a field's value: a null variant and a null text or byte array as NULL, integers as
    // integers, a real as a real, a byte array as a blob, anything else as its text. False when
    // SQLite refused it.
    bool Bind(int position, const QVariant& value);
    // Binds the values from position 1 on, in order; false at the first refusal.
    bool BindAll(std::initializer_list<QVariant> values);

    // A column's text of the current row (see SqliteColumnText).
    QString Text(int column) const { return SqliteColumnText(FStatement, column); }

    // sqlite3_step: SQLITE_ROW, SQLITE_DONE or the refusal's code.
    int Step();
    // Runs the statement to its end; true when it ended without error.
    bool Run();
    void Reset();

private:
    sqlite3_stmt* FStatement = nullptr;
};
