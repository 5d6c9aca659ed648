#pragma once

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
