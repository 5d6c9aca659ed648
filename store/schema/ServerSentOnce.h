#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A write a desk sends with an id of its own is applied once, however often it is sent: the
// register records the id in "ClientsSent" in the write's own transaction, and a write sent again
// with the same id (its answer lost on the way back: the server committed, the desk never heard)
// gets the answer of the first instead of being applied again. The three writes take the id
// first, before their arguments of store/schema/ServerWrites.h:
//
//   "ClientsAdd"(entry uuid, the seven columns)                            → the bag's key
//   "ClientsChange"(entry uuid, key, the seven new values, the seven read) → changed
//   "ClientsRemove"(entry uuid, key, the seven values read)                → deleted
//
//   "ClientsSent"  entry uuid, "when" the moment it was applied, what (insert, update, delete),
//                  "key" the bag's, done the write's answer
//
// A write refused (a number taken, a lock not had) leaves no id: sent again, it is checked again.
// Two sends of one id at once: the second waits for the first's transaction and answers as it.
// The desks read "ClientsSent" and write it only through the three.

inline constexpr char kServerSentTable[] = "ClientsSent";

// The table (when missing) and the three functions, each CREATE OR REPLACE, none callable but by
// the owner until the desks are given the writes (scripts/register-server.sql); for a transaction
// of the owner's, after ServerWriteFunctionStatements.
QStringList ServerSentOnceStatements();

// One row, one integer column: how many of its parts (the table, the three functions) the
// register has.
QString ServerSentOncePartsQuery();
inline constexpr int kServerSentOnceParts = 4;

// One row, one boolean column: true when the three are there and the connection's role may call
// them.
QString ServerSentOnceAllowedQuery();

// The calls the engine makes: the id as $1, then the values as the writes of ServerWrites.h take
// them.
QByteArray ServerAddOnceCall();
QByteArray ServerChangeOnceCall();
QByteArray ServerRemoveOnceCall();
