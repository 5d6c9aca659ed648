#pragma once

#include <QString>

#include "store/schema/ServerSchema.h"
#include "store/upkeep/RegisterImport.h"

// Makes the register's table on the server and fills it with every bag of `source` (a Jet 4
// database or an SQLite register) in its order, all in one transaction: refused, with nothing
// kept, when the table is there already or anything fails. The report's target names the
// server. `source` is only read.
TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress = {},
                                     int pageWidth = kServerPageWidth);
