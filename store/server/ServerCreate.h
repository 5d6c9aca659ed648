#pragma once

#include <QString>

#include "store/schema/ServerSchema.h"

// Makes an empty register on the server named by `connectionString`: the table, its index, its
// paging tables, its history and the desks' write functions, at the program's schema version, in
// one transaction. Refused, with nothing changed, when the table is there already.
void CreateServerRegister(const QString& connectionString, int pageWidth = kServerPageWidth);
