#pragma once

#include <QString>

#include <QStringList>

// The statements that make an empty bag register: the table `Clients` with its seven columns in
// order, and a unique index on non-empty bag numbers.
QStringList RegisterSchemaStatements();

// Creates an empty register file (`db.mdb` by default) in `folder`. Throws EStoreError when the
// file exists already or cannot be created; an existing file is never touched.
void CreateRegister(const QString& folder, const QString& fileName = QStringLiteral("db.mdb"));
