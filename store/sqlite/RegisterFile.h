#pragma once

#include <QString>

// Creates an empty register file (`db.mdb` by default) in `folder`. Throws EStoreError when the
// file exists already or cannot be created; an existing file is never touched.
void CreateRegister(const QString& folder, const QString& fileName = QStringLiteral("db.mdb"));

struct sqlite3;

// What of a register file's schema (read through `db`) the program cannot let run: a trigger or a
// view (SQL that the file would have SQLite run at a write or a read), a virtual table, the table
// Clients as a table without rowid, an index on an expression or with a condition other than the
// program's own bag-number index — named for a message ("триггер «x» таблицы «Clients»"); empty
// for a file with nothing of the kind. The table's further columns, plain indexes and other
// plain tables are left as they are, as for any register. Throws EStoreError with SQLite's words
// when the schema cannot be read.
QString ForeignSchemaObject(sqlite3* db);

// The refusal of the register file `path` for `object` (ForeignSchemaObject's words), with how to
// bring its bags over into a clean register.
QString ForeignSchemaMessage(const QString& path, const QString& object);

// The schema version recorded in the register file open on `db` (PRAGMA user_version; 0 when
// none is, or when it cannot be read).
int FileSchemaVersion(sqlite3* db);
