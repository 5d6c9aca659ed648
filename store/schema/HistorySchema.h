#pragma once

#include <QString>
#include <QStringList>

// The history of every change of a register: the table "ClientsHistory" beside "Clients" in the
// same database, one row for each bag stored, changed or deleted, written in the same
// transaction as the change, and one row for a register brought over.
//
//   id      the row's own key, in the order the rows were written
//   when    UTC, ISO 8601 with milliseconds: 2026-12-25T11:50:00.123Z
//   desk    on a file the host name of the computer that wrote it; on a server the address the
//           server saw the desk connect from ("local" over the server's own socket)
//   who     on a file the system user of the writing program (its effective uid); on a server
//           session_user, the role the server let in
//   what    insert, update, delete; import for a register brought over
//   key     the bag's row key (rowid on a file, id on a server); null for an import
//   source  an import's source, as its path;  count: the bags it brought
//   before  the seven fields before the change as a JSON object keyed by the column names
//           (null for an insert); after: the same after it (null for a delete)
//
// On a file the program's own connection writes the rows (triggers of its connection alone, see
// SqliteHistoryTriggerStatements); on a server triggers of "Clients" write them, for every client.

inline constexpr char kHistoryTable[] = "ClientsHistory";
// The table, quoted, as a file's statements name it.
QString HistoryTable();

// The computer's host name, as a file's history names the desk.
QString HistoryDesk();
// The system user of the effective uid (its number when the system knows no name).
QString HistoryUser();

// Makes the table in an SQLite register when it is missing.
QString SqliteHistoryTableStatement();
// Triggers of the connection alone (TEMP) on main.`table` (quoted) that write the history of
// every row stored, changed or deleted through it, in the statement's own transaction, naming
// `desk` and `who`.
QStringList SqliteHistoryTriggerStatements(const QString& table, const QString& desk,
                                           const QString& who);
// The import's row: parameters 1 desk, 2 who, 3 source, 4 count.
QString SqliteImportHistoryStatement();

// On a server: the table and the function of the trigger, run as the owner on a search path of
// the system's schema only, every name qualified.
QStringList ServerHistoryStatements();
// The trigger of "Clients" that writes a row for every row inserted, updated or deleted.
QString ServerHistoryTriggerStatement();
// The import's row: parameters $1 source, $2 count.
QString ServerImportHistoryStatement();
// The history's row of the bags of a dump restored from another server, marked as stored before
// every view (what "restore", source $1, count $2).
QString ServerRestoreHistoryStatement();
// The names of the trigger and of its function.
inline constexpr char kServerHistoryTrigger[] = "ClientsHistoryWrite";
// How many parts of the history (table, function, trigger) a server's register has: one row, one
// column, 0 to 3.
QString ServerHistoryPartsQuery();
inline constexpr int kServerHistoryParts = 3;
