#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a cluster made with initdb in a temporary folder, as an
// unprivileged user when the tests run as root (the server refuses root), listening on a Unix
// socket in that folder and on a free localhost port; stopped and removed at the end.
class TPostgresServer {
public:
    TPostgresServer();
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // False, with the reason, when no server could be made here (no PostgreSQL installed).
    bool Ok() const { return FProblem.isEmpty(); }
    const QString& Problem() const { return FProblem; }

    int Port() const { return FPort; }
    // libpq connection strings for `database` as the superuser "kvirt" (or `user`): over the Unix
    // socket, or over TCP on localhost.
    QString SocketConnection(const QString& database, const QString& user = "kvirt") const;
    QString TcpConnection(const QString& database, const QString& user = "kvirt") const;

    // Runs `sql` with psql as the superuser in `database`; the rows' fields tab-separated.
    QStringList Sql(const QString& database, const QString& sql) const;
    // A new empty database.
    QString NewDatabase();

    void Stop();
    void Start();

private:
    QStringList AsServerUser(const QString& program, const QStringList& arguments) const;
    bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr) const;

    QTemporaryDir FDir;
    QString FBin;
    QString FData;
    int FPort = 0;
    int FDatabases = 0;
    bool FRunning = false;
    QString FProblem;
};
