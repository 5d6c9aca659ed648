#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "store/RegisterEngine.h"
#include "store/RegisterImport.h"

struct pg_conn;

// The register on a PostgreSQL server, through libpq: the table "Clients" of the schema public
// (named with its schema in every statement, so that no other schema on the search path can
// hide it) with an identity key "id" beside the seven columns, read in key order. Every
// statement binds its values. A post
// waits for another desk's lock as long as a post on SQLite waits for a locked file (the lock
// timeout), and a new or changed bag number is checked under a transaction-scoped advisory lock
// on the number, so that two desks posting the same number at once store it once. The
// connection string follows libpq's conventions (host=… dbname=…, a URI, service=…); a password
// belongs in ~/.pgpass or the service file, and no message shows one. Every connection talks
// UTF-8, and one to a server on another machine checks the server's certificate unless the
// string says otherwise (see ServerConnectionString).
class TPostgresEngine final : public TRegisterEngine {
public:
    // `settingsFile`: the file the connection string was read from (register.ini), which its
    // messages name and which may not hold a password; empty for a string given on the command
    // line.
    explicit TPostgresEngine(QString connectionString, int lockTimeoutMilliseconds = 3000,
                             QString settingsFile = QString());
    ~TPostgresEngine() override;

    void Open(const TEngineTable& table) override;
    bool Opened() const override;
    bool Connected() const override;
    void ReadRows(TRowSink& sink) override;

    std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind kind) override;
    bool ValueTaken(int column, const QString& value, TRowKey own) override;
    TRowKey Insert(const std::vector<QVariant>& values) override;
    bool Update(TRowKey key, const std::vector<QVariant>& read,
                const std::vector<QVariant>& values) override;
    bool Delete(TRowKey key, const std::vector<QVariant>& read) override;
    bool RowExists(TRowKey key, TWriteKind kind) override;

    // "сервер kassa-srv, порт 5432, база kvirt": the server as a message names it, never with a
    // password.
    QString ServerName() const { return FServerName; }

    // The statements that make the register's table on a server, in a transaction of their own:
    // the table and a plain index on the bag number (the number's uniqueness is the program's
    // check, so that a register brought over with duplicates keeps them).
    static QStringList SchemaStatements();

private:
    class TResult;
    friend class TPostgresWrite;

    void Connect();
    bool Live() const;
    // Runs `sql` with `values` bound (text, nulls as nulls); throws EStoreError worded for
    // `kind` when the server refuses it or the connection is lost.
    TResult Exec(const QByteArray& sql, const std::vector<QVariant>& values, TWriteKind kind);
    [[noreturn]] void Refuse(const TResult& result, TWriteKind kind);
    void CheckColumns();

    QString FConnectionString;
    QString FSettingsFile;
    QString FServerName;
    QString FTlsAdvice;    // said after a failed connection that the program steered to TLS
    int FLockTimeout;
    pg_conn* FConnection = nullptr;
    TEngineTable FTable;
    bool FInWrite = false;
    bool FOpened = false;
    QByteArray FSelectSql, FInsertSql, FUpdateSql, FDeleteSql, FTakenSql, FExistsSql;
};

// The schema of the register's table on a server.
inline constexpr char kServerSchema[] = "public";

// The connection string as the program hands it to libpq: `connectionString` read with libpq's
// own rules and written anew, with client_encoding=UTF8, and with sslmode=verify-full when it
// names a host that is neither a Unix socket nor this machine (localhost, 127.0.0.0/8, ::1) and
// no sslmode is set (in the string or by PGSSLMODE): a server on another machine is reached over
// TLS with its certificate checked against the branch's authority in ~/.postgresql/root.crt.
// Throws EStoreError when libpq cannot read the string (the message names `settingsFile`, or
// the command line when it is empty, and never quotes the string), and when `settingsFile` is
// given and the string holds a password (a password belongs in ~/.pgpass).
QString ServerConnectionString(const QString& connectionString,
                               const QString& settingsFile = QString());

// A SCRAM-SHA-256 verifier of `password`, as the server stores it (ALTER ROLE … PASSWORD
// 'SCRAM-SHA-256$…'): computed here, so that the password itself never reaches the server.
QByteArray ServerPasswordVerifier(const QByteArray& password);

// Makes an empty register on the server named by `connectionString`: the table and its index,
// in one transaction. Refused, with nothing changed, when the table is there already.
void CreateServerRegister(const QString& connectionString);

// Makes the register's table on the server and fills it with every bag of `source` (a Jet 4
// database or an SQLite register) in its order, all in one transaction: refused, with nothing
// kept, when the table is there already or anything fails. The report's target names the
// server. `source` is only read.
TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress = {});
