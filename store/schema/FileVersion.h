#pragma once

#include <QByteArray>
#include <QStringList>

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
