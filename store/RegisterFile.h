#pragma once

#include <QString>

#include <QStringList>

// The seven columns of the table `Clients`, in order: "Номер сумки", "Номер пакета", ...
const QStringList& RegisterColumns();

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
