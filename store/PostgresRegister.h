#pragma once

#include <QString>
#include <QStringList>

#include "store/RegisterImport.h"

// The statements that make the register's table on a server, in a transaction of their own:
// the table and a plain index on the bag number (the number's uniqueness is the program's
// check, so that a register brought over with duplicates keeps them).
QStringList ServerSchemaStatements();

// Makes an empty register on the server named by `connectionString`: the table and its index,
// in one transaction. Refused, with nothing changed, when the table is there already.
void CreateServerRegister(const QString& connectionString);

// Makes the register's table on the server and fills it with every bag of `source` (a Jet 4
// database or an SQLite register) in its order, all in one transaction: refused, with nothing
// kept, when the table is there already or anything fails. The report's target names the
// server. `source` is only read.
TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress = {});
