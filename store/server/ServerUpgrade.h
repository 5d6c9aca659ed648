#pragma once

#include <QString>
#include <QtGlobal>

#include "store/schema/ServerSchema.h"

// What an upgrade did.
struct TServerUpgrade {
    bool Upgraded = false;  // false: the register was up to date, nothing changed
    int FromVersion = 0;    // the register's schema version before, and after
    int ToVersion = 0;
    bool PagingAdded = false;   // the register is read page by page from now on
    bool HistoryAdded = false;  // the register keeps the history of every change from now on
    bool WritesAdded = false;   // the desks write through the register's functions from now on
    qint64 Bags = 0;            // the bags counted into the pages
    qint64 Pages = 0;           // the pages that hold them
    int PageWidth = 0;
    // Bags restored from a dump of another server, whose "added" lay in this server's future
    // (no reader would have seen them), marked as stored before every view.
    qint64 Marked = 0;
};

// Takes the register that a server holds from its schema version (ServerSchema.h) to the
// program's, one numbered step after another, in one transaction with the table locked for the
// while, and records the version. A register made before the version table gets its version from
// what it holds, once. After the steps, bags restored from another server's dump are marked as
// stored before every view, and this server is recorded as the register's.
//
// Page-by-page reading gives the bags there transaction 0 (so no row is written anew) and counts
// them into the pages of `pageWidth`; a register read page by page keeps its width. The history
// starts empty. Run as the table's owner. Refused, with nothing changed, when there is no
// register, when the register is newer than the program, when only a part of the paging or the
// history is there (or what its version says is missing), or when the server refuses.
TServerUpgrade UpgradeServerRegister(const QString& connectionString,
                                     int pageWidth = kServerPageWidth);
