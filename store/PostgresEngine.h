#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "store/RegisterEngine.h"
#include "store/RegisterImport.h"

struct pg_conn;

// The register on a PostgreSQL server, through libpq: the table "Clients" with an identity key
// "id" beside the seven columns, read in key order. Every statement binds its values. A post
// waits for another desk's lock as long as a post on SQLite waits for a locked file (the lock
// timeout), and a new or changed bag number is checked under a transaction-scoped advisory lock
// on the number, so that two desks posting the same number at once store it once. The
// connection string follows libpq's conventions (host=… dbname=…, a URI, service=…); a password
// belongs in ~/.pgpass or the service file, and no message shows one.
class TPostgresEngine final : public TRegisterEngine {
public:
    explicit TPostgresEngine(QString connectionString, int lockTimeoutMilliseconds = 3000);
    ~TPostgresEngine() override;

    void Open(const TEngineTable& table) override;
    bool Connected() const override;
    void ReadRows(TRowSink& sink) override;

    std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind kind) override;
    bool ValueTaken(int column, const QString& value, TRowKey own) override;
    TRowKey Insert(const std::vector<QVariant>& values) override;
    bool Update(TRowKey key, const std::vector<QVariant>& read,
                const std::vector<QVariant>& values) override;
    bool Delete(TRowKey key, const std::vector<QVariant>& read) override;
    bool RowExists(TRowKey key) override;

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
    QString FServerName;
    int FLockTimeout;
    pg_conn* FConnection = nullptr;
    TEngineTable FTable;
    bool FInWrite = false;
    bool FOpened = false;
    QByteArray FSelectSql, FInsertSql, FUpdateSql, FDeleteSql, FTakenSql, FExistsSql;
};

// Makes an empty register on the server named by `connectionString`: the table and its index,
// in one transaction. Refused, with nothing changed, when the table is there already.
void CreateServerRegister(const QString& connectionString);

// Makes the register's table on the server and fills it with every bag of `source` (a Jet 4
// database or an SQLite register) in its order, all in one transaction: refused, with nothing
// kept, when the table is there already or anything fails. The report's target names the
// server. `source` is only read.
TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress = {});
