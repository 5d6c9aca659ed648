#pragma once

#include <QString>
#include <QStringList>

#include "store/RegisterColumns.h"

// The names of the register's columns (kRegisterColumns), in order: "Номер сумки", ...
const QStringList& RegisterColumns();

// The columns of the table `Clients` as its CREATE TABLE lists them, quoted, each with its type:
// `textType`(size) for a text ("text" on SQLite, "varchar" on a server), integer for an integer.
QString RegisterColumnDefinitions(const QString& textType);

// The index on non-empty bag numbers of the table `table` (quoted as a statement names it).
QString BagNumberIndexStatement(const QString& table, bool unique);

// The non-empty bag numbers stored more than once in `table` (quoted), each with its count, in
// the order of its first bag by `key`; `functions` qualifies the aggregates ("pg_catalog." on a
// server, whose search path may hold others).
QString DuplicateNumbersQuery(const QString& table, const QString& key,
                              const QString& functions = QString());

// The statement that makes the table `Clients` with its seven columns in order.
QString RegisterTableStatement();

// The index on non-empty bag numbers: unique in a register the program made, plain in one brought
// over from a file that holds a bag number more than once.
QString RegisterIndexStatement(bool unique = true);

// The statements that make an empty bag register: the table and the unique index.
QStringList RegisterSchemaStatements();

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

