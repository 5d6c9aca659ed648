#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "store/StoreError.h"
#include "store/server/PostgresConnection.h"

struct pg_conn;

// What the register's creation, import and upgrade share: their connection, closed on every path,
// and the record of the server whose transactions stored the bags.

// A connection to the server of `connectionString` (named `server` in messages), made as the
// desks' connections are; a server that cannot be reached is refused with the reason.
pg_conn* ConnectToServer(const QString& connectionString, const QString& server);

// A connection that makes or changes the register's table, closed on every path: a transaction
// still open goes with it, so that nothing is kept of a creation, import or upgrade refused
// half-way. A refusal is thrown as the operator's message that `words` makes of the server's
// text and its SQLSTATE.
class TSchemaSession {
public:
    using TWords = std::function<QString(const QString& text, const QByteArray& state)>;
    TSchemaSession(pg_conn* connection, TWords words)
        : FConnection(connection), FWords(std::move(words)) {}
    TSchemaSession(const TSchemaSession&) = delete;
    TSchemaSession& operator=(const TSchemaSession&) = delete;
    ~TSchemaSession();

    pg_conn* Get() const { return FConnection; }

    // Runs `sql`: a command done or rows returned, or, with `copyIn`, a COPY ready for its rows.
    TServerResult Exec(const QString& sql, bool copyIn = false) const;
    // Starts the transaction, its names looked up in the system's schema only, the server's
    // notices below warnings kept to itself.
    void Begin() const;
    // Starts the transaction and makes the table, its index, its paging and its history in it
    // (without `historyTrigger`, the history's trigger is left to be made later).
    void CreateTable(int pageWidth, bool historyTrigger = true) const;
    // Runs `sql` with the texts `parameters` ($1, $2, ...).
    TServerResult Exec(const QString& sql, const QStringList& parameters) const;
    // The one value of a query of one row and one column, as text.
    QByteArray Value(const QString& sql) const;
    [[noreturn]] void Fail(const QString& text, const QByteArray& state = {}) const {
        throw EStoreError(FWords(text, state));
    }

private:
    pg_conn* FConnection;
    TWords FWords;
};

// The server's system identifier (pg_control_system()), as text; empty when the role may not
// read it (the script lets the owner read it; a register set up by hand may not).
QString CurrentServerSystem(const TSchemaSession& session);

// Writes the server's system identifier into the paging table: the server whose transactions
// stored the register's bags.
void RecordServerSystem(const TSchemaSession& session, const QString& system);
