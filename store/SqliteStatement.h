#pragma once

#include <QString>

#include "store/Connection.h"

struct sqlite3;
struct sqlite3_stmt;

// The SQLite handle under a Qt connection; null when the connection is not an open SQLite one.
sqlite3* SqliteHandle(QSqlDatabase& database);

// A prepared statement, finalised on every path.
class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* handle, const QString& sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    bool Ok() const { return FOk; }
    sqlite3_stmt* Get() const { return FStatement; }

private:
    sqlite3_stmt* FStatement = nullptr;
    bool FOk = false;
};

// Runs the statements of one write between BEGIN IMMEDIATE and COMMIT: the write lock is taken
// first, so that a check made inside (a unique bag number, an unchanged row) still holds when the
// row is written. Rolled back unless committed. A refused BEGIN or COMMIT raises the
// connection's message for a refused write of `kind`.
class TSqliteWriteTransaction {
public:
    TSqliteWriteTransaction(TADOConnection& connection, TWriteKind kind);
    ~TSqliteWriteTransaction();
    TSqliteWriteTransaction(const TSqliteWriteTransaction&) = delete;
    TSqliteWriteTransaction& operator=(const TSqliteWriteTransaction&) = delete;

    void Commit();

private:
    TADOConnection& FConnection;
    TWriteKind FKind;
    bool FOpen = false;
};
