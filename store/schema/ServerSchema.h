#pragma once

#include <QString>
#include <QStringList>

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
//   "ClientsVersion" one row: version, the register's schema version (see below)

// The statements that make the register's table on a server, in a transaction of their own:
// the table and a plain index on the bag number (the number's uniqueness is the program's
// check, so that a register brought over with duplicates keeps them), the paging tables with
// `pageWidth`, the triggers that keep the pages' counts, and the history of every change
// ("ClientsHistory", store/schema/HistorySchema.h) with its trigger (left out without
// `historyTrigger`).
QStringList ServerSchemaStatements(int pageWidth = kServerPageWidth, bool historyTrigger = true);

// The statements that add the paging to a table "Clients" that has its column "added": the two
// tables, the width, the trigger functions and the triggers. The functions run with their
// owner's rights (the table's owner), so that a desk, who may only read the paging tables, keeps
// the counts by changing the rows; every name in them is qualified and their search path holds
// only the system's schema.
QStringList ServerPagingStatements(int pageWidth);

// How many parts of the paging the register's table has, as one row and one column: 0 in a
// register made before page-by-page reading, kServerPagingParts in one read page by page (the
// column "added", the two tables, the four triggers).
QString ServerPagingPartsQuery();
inline constexpr int kServerPagingParts = 7;

// For the server engine: a read-only query of one row and one boolean column, true when the
// register's table is read page by page (the column "added", both paging tables and the
// triggers are there). A register without them (one made before, not upgraded yet) is read
// whole, as before. Every name in it is qualified; it runs on any search path and needs no
// right beyond a desk's.
QString ServerPagingQuery();

// The schema's version, kept in the one row of "ClientsVersion": each version adds to the one
// before, and the upgrade takes a register from its version to the program's, step by step.
//   1  the table "Clients" alone
//   2  read page by page: "added", "ClientsPaging", "ClientsPages" and their triggers
//   3  the history of every change: "ClientsHistory", its function and trigger
//   4  the server whose transactions stored the bags, recorded in "ClientsPaging"
//   5  the desks' write functions and the positive keys (store/schema/ServerWrites.h)
//   6  the writes sent once, by an id of the desk's (store/schema/ServerSentOnce.h)
inline constexpr char kServerVersionTable[] = "ClientsVersion";
inline constexpr int kServerRegisterVersion = 6;

// The version table made (when missing) and set to `version`.
QStringList ServerVersionStatements(int version);
// One row, one boolean: whether the register has the version table and the role may read it.
QString ServerVersionTableQuery();
// One row, one integer: the version.
QString ServerVersionQuery();
