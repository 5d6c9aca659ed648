#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "store/BusyTimeout.h"
#include "store/RegisterEngine.h"
#include "store/server/PostgresConnection.h"

struct pg_conn;
class TServerResult;

// The register on a PostgreSQL server, through libpq: the table "Clients" of the schema public
// (named with its schema in every statement, so that no other schema on the search path can
// hide it) with an identity key "id" beside the seven columns, read in key order. Every
// statement binds its values. A post
// waits for another desk's lock as long as a post on SQLite waits for a locked file (the lock
// timeout), and a new or changed bag number is checked under a transaction-scoped advisory lock
// on the number, so that two desks posting the same number at once store it once. On a register
// that has its write functions (store/schema/ServerWrites.h) every write is a call of one, which
// makes the number's check itself; on one made before, not upgraded yet, the engine writes the
// table. The connection string follows libpq's conventions (host=… dbname=…, a URI, service=…); a
// password belongs in ~/.pgpass or the service file, and no message shows one. Every connection
// talks UTF-8, and one to a server on another machine checks the server's certificate unless the
// string says otherwise (see ServerConnectionString).
class TPostgresEngine final : public TRegisterEngine {
public:
    // `settingsFile`: the file the connection string was read from (register.ini), which its
    // messages name and which may not hold a password; empty for a string given on the command
    // line.
    explicit TPostgresEngine(QString connectionString,
                             int lockTimeoutMilliseconds = kBusyTimeoutMilliseconds,
                             QString settingsFile = QString());
    ~TPostgresEngine() override;

    void Open(const TEngineTable& table) override;
    bool Opened() const override;
    bool Connected() const override;
    void ReadRows(TRowSink& sink) override;
    // A register whose table counts its bags by page (made or upgraded by this program's tool)
    // is read page by page; one made before is read whole.
    bool Paged() const override { return FPaged; }
    TViewLayout OpenView() override;
    void ReadPage(qint64 page, TRowSink& sink) override;
    // The view taken last (its snapshot and its pages' width), and the same view taken on by
    // another connection of the register, which then reads its pages.
    const QByteArray& ViewSnapshot() const { return FSnapshot; }
    qint64 PageWidth() const { return FPageWidth; }
    void AdoptView(const QByteArray& snapshot, qint64 width) {
        FSnapshot = snapshot;
        FPageWidth = width;
    }

    std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind kind) override;
    bool ValueTaken(int column, const QString& value, TRowKey own) override;
    TRowKey Insert(const std::vector<QVariant>& values) override;
    bool Update(TRowKey key, const std::vector<QVariant>& read,
                const std::vector<QVariant>& values) override;
    bool Delete(TRowKey key, const std::vector<QVariant>& read) override;
    // The same writes under the write's own id `entry` (a UUID), which a register that applies
    // each write once (SentOnce) records: sent again with the same id, a write gets its first
    // answer. The plain writes above make a new id each.
    TRowKey InsertOnce(const QString& entry, const std::vector<QVariant>& values);
    bool UpdateOnce(const QString& entry, TRowKey key, const std::vector<QVariant>& read,
                    const std::vector<QVariant>& values);
    bool DeleteOnce(const QString& entry, TRowKey key, const std::vector<QVariant>& read);
    // Whether the register applies each write once by its id.
    bool SentOnce() const { return FSentOnce; }
    bool RowExists(TRowKey key, TWriteKind kind) override;
    // Row `key` as the register holds it now; none when it is not stored. Throws EStoreError as
    // a read does.
    std::optional<std::vector<QVariant>> RowValues(TRowKey key);
    // The keys of `keys` that the view taken last holds and the register still stores (a paged
    // register).
    std::vector<TRowKey> InView(const std::vector<TRowKey>& keys);
    // Whether the engine gave the connection up itself, its bound on an answer passed (a frozen
    // server, a dead link), not connected again since.
    bool GaveUp() const { return FConnection == nullptr && !FLostBecause.isEmpty(); }
    // Whether the last connection was refused by the server's end of the link (the server did
    // not answer, or did not let the desk in), rather than by the desk's own settings.
    bool Unanswered() const { return FUnanswered; }
    // Whether the server answers a knock (libpq's ping: no connection made, no login), within
    // 2 s: to know soon that a server away is back.
    bool Answers() const;
    // Whether the server answers (connecting when not connected): false when it does not.
    bool Reach();

    // How long a statement's answer is waited for before the server is given up (about 10 s, so
    // that a frozen server or a dead link is known by then), for the tests of it.
    void SetAnswerTimeout(int milliseconds) { FAnswerTimeout = milliseconds; }

    // "сервер kassa-srv, порт 5432, база kvirt": the server as a message names it, never with a
    // password.
    QString ServerName() const { return FServerName; }

private:
    friend class TPostgresWrite;

    void Connect();
    // The session's bound on every statement, set on each connection.
    void LimitStatements();
    bool Live() const;
    // Runs `sql` with `values` bound (text, nulls as nulls); throws EStoreError worded for
    // `kind` when the server refuses it or the connection is lost.
    TServerResult Exec(const QByteArray& sql, const std::vector<QVariant>& values, TWriteKind kind);
    [[noreturn]] void Refuse(const TServerResult& result, TWriteKind kind);
    void CheckColumns();
    // Runs a read of the register with `values` bound; a refusal or a lost connection is thrown
    // as the operator's message that the register could not be read.
    TServerResult Read(const QByteArray& sql, const std::vector<QByteArray>& values,
                       int milliseconds = 0);
    // Runs `sql` with `values` on the connection, its answer waited for `milliseconds` (0: the
    // engine's bound); a server that did not answer in time is given up: the connection is
    // closed, and the result null.
    TServerResult Ask(const QByteArray& sql, const std::vector<const char*>& values,
                      int milliseconds = 0);
    // The words of a refusal, or of a server given up.
    QString Failure(const TServerResult& result) const;
    // The rows of `result` (the key, then the table's columns) given to `sink`.
    void PackRows(const TServerResult& result, TRowSink& sink) const;

    QString FConnectionString;
    QString FSettingsFile;
    QString FServerName;
    QString FTlsAdvice;  // said after a failed connection that the program steered to TLS
    int FLockTimeout;
    int FAnswerTimeout = kServerAnswerMilliseconds;
    QString FLostBecause;  // why the connection was given up, when the program gave it up
    pg_conn* FConnection = nullptr;
    TEngineTable FTable;
    bool FInWrite = false;
    bool FUnanswered = false;
    bool FOpened = false;
    bool FPaged = false;
    bool FThroughFunctions = false;  // the register's write functions are there
    bool FSentOnce = false;          // and those that take a write's id
    QByteArray FSnapshot;            // the view's: pg_current_snapshot() as text
    qint64 FPageWidth = 0;
    QByteArray FViewSql, FPageSql;
    QByteArray FRowSql, FInViewSql;
    QByteArray FSelectSql, FInsertSql, FUpdateSql, FDeleteSql, FTakenSql, FExistsSql;
};
