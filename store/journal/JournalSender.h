#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>
#include <vector>

#include "store/journal/DeskJournal.h"

class TPostgresEngine;

// What a sending of the journal did.
struct TJournalSending {
    qint64 Sent = 0;     // applied on the server (or found applied already), gone from the journal
    qint64 Refused = 0;  // refused by the server this time, kept marked with its reason
    QString Stopped;     // why the sending stopped before the end (the server away), or empty
    std::vector<TJournalEntry> Refusals;  // the entries refused this time, with their reasons
};

// Sends the journal's waiting entries to the register on the server, in the order made, each in a
// write of its own under the entry's id, so that an entry the server applied before (its answer
// lost) is not applied again. An entry applied is removed; a bag added here gets its key, which
// the entries after it take. An entry the server refuses (a number another desk has, a bag
// another desk changed or deleted since, a bag whose adding was refused) stays, marked with the
// reason, and the others go on. The sending stops at the first entry that cannot reach the server,
// the rest kept for the next. The engine is open on the register, which applies writes once.
// `entryLock`, when given, is held while each entry is sent and its answer kept, and the entry is
// read again under it first: the desk's own writes of the journal and of its view hold it too.
TJournalSending SendJournal(TDeskJournal& journal, TPostgresEngine& engine,
                            std::mutex* entryLock = nullptr);
