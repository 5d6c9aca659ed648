#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The writes of the desks on a register on a server: a desk may read the register's tables but
// write none of them; it adds, changes and deletes a bag only through three functions, which run
// as the register's owner on a search path of the system's schema alone:
//
//   "ClientsAdd"(the seven columns)                      → the new bag's key
//   "ClientsChange"(key, the seven new values, the seven values the desk read)  → changed
//   "ClientsRemove"(key, the seven values the desk read)                        → deleted
//
// A change or a removal finds the bag only as the desk read it (false when another desk changed
// or deleted it since). A new bag number, or a bag number changed, is checked under a
// transaction-scoped lock of its own (one of 64 by the number's hash, so that a transaction holds
// a bounded number of them), with the lock's wait bounded to 30 s: a number another bag has is
// refused with SQLSTATE 23505. The key comes from the table's identity and is positive; "added"
// is the desk's transaction. No desk may take an advisory lock of its own (scripts/
// register-server.sql): only these functions, as the owner, do.

// The functions, each a CREATE OR REPLACE FUNCTION, for a transaction of the owner's; with the
// bag number's check "ClientsNumberFree", which only they call. Nobody but the owner may call
// any of them until the desks are given the three writes (scripts/register-server.sql).
QStringList ServerWriteFunctionStatements();

// One row, one integer column: how many of the four functions the register has.
QString ServerWriteFunctionsQuery();
inline constexpr int kServerWriteFunctions = 4;
// One row, one boolean column: true when the three writes are there and the connection's role
// may call them. A role given the table's rows by hand (not by scripts/register-server.sql)
// writes the table itself, as before.
QString ServerWritesAllowedQuery();

// The constraint that keeps every key positive (the identity's), and its name.
inline constexpr char kServerKeyConstraint[] = "Clients_id_positive";
QString ServerKeyConstraintStatement();

// What the register's functions are made of: the seven columns' types as a function's arguments,
// a function of the owner's rights on a search path of the system's schema alone (CREATE OR
// REPLACE), and the call "SELECT public."Name"($1, …, $count)".
QString ServerColumnTypes();
QString ServerFunctionStatement(const QString& name, const QString& arguments,
                                const QString& result, const QString& body);
QByteArray ServerFunctionCall(const char* name, int count);

// The calls the engine makes, with the values as $1, $2, … in the functions' order.
QByteArray ServerAddCall();
QByteArray ServerChangeCall();
QByteArray ServerRemoveCall();
