#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "store/schema/RegisterColumns.h"

// The register file's table and its index: the table `Clients` with the register's seven columns
// (kRegisterColumns) and the index on non-empty bag numbers.

// The register's table as a text, and quoted as a file's statements name it ("Clients").
inline QString RegisterTableName() {
    return QString::fromLatin1(kRegisterTable);
}
QString QuotedRegisterTable();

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

// The statements that make an empty bag register: the table and the unique index, of the first
// version.
QStringList RegisterSchemaStatements();

// A register file's schema version, kept in the file's header (PRAGMA user_version): each
// version adds to the one before, and the program's first write to a file of an older version
// takes it to the program's, in that write's transaction.
//   1  the table "Clients" with the bag number's index
//   2  the history of every change, "ClientsHistory" (store/schema/HistorySchema.h)
// A file of version 0 was made before the version was kept, or by another program: its version
// is told from what it holds.
inline constexpr int kRegisterFileVersion = 2;

// The statements that take a register file of `version` to the next one.
QStringList RegisterFileUpgradeStatements(int version);

// The statement that records the program's version in a register file.
QByteArray RegisterFileVersionStatement();
