#pragma once

#include <QString>
#include <QStringList>

#include "store/RegisterImport.h"

struct pg_conn;

// A register on a server is read page by page: page P holds the bags whose key (id) is
// P * width .. P * width + width - 1, and the table "ClientsPages" counts the bags of each page,
// kept by the triggers of "Clients" in the same transaction as the change. Every bag carries
// in "added" the transaction that stored it, so that a reader sees exactly the bags of its
// snapshot (pg_visible_in_snapshot("added", snapshot)); a bag stored before the register was
// upgraded carries 0, visible to every snapshot.
//
//   "Clients"        id, the seven columns, "added" xid8 (pg_current_xact_id() by default)
//   "ClientsPaging"  one row: width, the number of keys a page spans; system, the system
//                    identifier of the server whose transactions stored the bags
//   "ClientsPages"   page bigint (id / width), bags bigint: one row for each page that ever
//                    held a bag (a row whose bags are all deleted stays, with 0)

// The width of a page in a register the program's tool makes.
inline constexpr int kServerPageWidth = 1000;

// The names of the paging tables and of the transaction column, unquoted.
inline constexpr char kServerPagingTable[] = "ClientsPaging";
inline constexpr char kServerPagesTable[] = "ClientsPages";
inline constexpr char kServerAddedColumn[] = "added";
// The column of "ClientsPaging" that records the server whose transactions stored the bags (its
// system identifier): a register restored from its dump onto another server is told by it.
inline constexpr char kServerSystemColumn[] = "system";

// The statements that make the register's table on a server, in a transaction of their own:
// the table and a plain index on the bag number (the number's uniqueness is the program's
// check, so that a register brought over with duplicates keeps them), the paging tables with
// `pageWidth`, the triggers that keep the pages' counts, and the history of every change
// ("ClientsHistory", store/RegisterHistory.h) with its trigger (left out without
// `historyTrigger`).
QStringList ServerSchemaStatements(int pageWidth = kServerPageWidth, bool historyTrigger = true);

// Makes an empty register on the server named by `connectionString`: the table, its index and
// its paging tables, in one transaction. Refused, with nothing changed, when the table is there
// already.
void CreateServerRegister(const QString& connectionString, int pageWidth = kServerPageWidth);

// Makes the register's table on the server and fills it with every bag of `source` (a Jet 4
// database or an SQLite register) in its order, all in one transaction: refused, with nothing
// kept, when the table is there already or anything fails. The report's target names the
// server. `source` is only read.
TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress = {},
                                     int pageWidth = kServerPageWidth);

// What an upgrade did.
struct TServerUpgrade {
    bool Upgraded = false;  // false: the register had both already, nothing changed
    bool PagingAdded = false;   // the register is read page by page from now on
    bool HistoryAdded = false;  // the register keeps the history of every change from now on
    bool WritesAdded = false;   // the desks write through the register's functions from now on
    qint64 Bags = 0;        // the bags counted into the pages
    qint64 Pages = 0;       // the pages that hold them
    int PageWidth = 0;
    // Bags restored from a dump of another server, whose "added" lay in this server's future
    // (no reader would have seen them), marked as stored before every view.
    qint64 Marked = 0;
};

// Makes a register that a server holds from before page-by-page reading (no "added", no paging
// tables) one that is read page by page, in one transaction, with the table locked for the
// while: the column "added" (0 for every bag there, so no row is written anew), the paging
// tables with the bags counted, the triggers; and gives a register without the history of every
// change its history (the table, the function, the trigger; the history starts empty). Run as the
// table's owner. A register read page by page with its history already is left as it is. Refused, with nothing changed, when there is no register, when
// only a part of the paging is there, or when the server refuses.
TServerUpgrade UpgradeServerRegister(const QString& connectionString,
                                     int pageWidth = kServerPageWidth);

// For the server engine: a read-only query of one row and one boolean column, true when the
// register's table is read page by page (the column "added", both paging tables and the
// triggers are there). A register without them (one made before, not upgraded yet) is read
// whole, as before. Every name in it is qualified; it runs on any search path and needs no
// right beyond a desk's.
QString ServerPagingQuery();

// ServerPagingQuery() asked on `connection`. Throws EStoreError with the server's words when
// the query fails.
bool ServerRegisterPaged(pg_conn* connection);
