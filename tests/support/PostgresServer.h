#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

// A PostgreSQL server of the test's own: a cluster made with initdb in a temporary folder, as an
// unprivileged user when the tests run as root (the server refuses root), listening on a Unix
// socket in that folder and on a free localhost port; stopped and removed at the end. Over TCP
// it accepts TLS only (the superuser "kvirt" trusted, every other role with its SCRAM password),
// with a certificate for localhost, 127.0.0.1 and kassa.branch.test made at
// start by scripts/register-server.sh's own function under a certificate authority of the test's.
class TPostgresServer {
public:
    TPostgresServer();
    // A server on a machine of its own in the branch's network (tests/support/NetworkLink.h puts
    // one behind a link): it listens on `Address` alone, at `Port`, and takes the desks of the
    // network `Desks` (TLS only, as on localhost); each of its processes first runs `Enter` in
    // the child, before its program starts (what puts it on that machine: into a network
    // namespace; async-signal-safe calls only). Its certificate names kassa.branch.test, which
    // TcpConnection gives with the address.
    struct TMachine {
        QString Address;
        int Port = 5432;
        QString Desks;
        std::function<void()> Enter;
    };
    explicit TPostgresServer(const TMachine& machine);
    // A standby of `primary`: a copy of its data made by pg_basebackup, started on a port of its
    // own and following the primary by streaming replication until promoted.
    struct TStandby {};
    TPostgresServer(const TPostgresServer& primary, TStandby);
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // False, with the reason, when no server could be made here (no PostgreSQL installed, initdb
    // or the server failed): the tests that need it fail with that reason.
    bool Ok() const { return FProblem.isEmpty(); }
    const QString& Problem() const { return FProblem; }

    int Port() const { return FPort; }
    // libpq connection strings for `database` as the superuser "kvirt" (or `user`): over the Unix
    // socket, or over TCP on localhost (on its machine's address, named kassa.branch.test, for a
    // server of a machine of its own) with the server's certificate checked (verify-full) against
    // the test's authority.
    QString SocketConnection(const QString& database, const QString& user = "kvirt") const;
    QString TcpConnection(const QString& database, const QString& user = "kvirt") const;
    // The certificate of the test's authority (root.crt of a desk).
    QString AuthorityCertificate() const;

    // Runs `sql` with psql as the superuser in `database`; the rows' fields tab-separated, the
    // first line "ERROR: …" when psql failed.
    QStringList Sql(const QString& database, const QString& sql) const;
    // Runs psql as the superuser in `database` on the script `input` given on its standard input,
    // as scripts/register-server.sh does; psql's exit code, its error output in `errors`.
    int Psql(const QString& database, const QByteArray& input, QString* errors = nullptr) const;
    // A new empty database.
    QString NewDatabase();

    void Stop();
    // The server ended at once, as a crash ends it (pg_ctl stop -m immediate).
    void Crash();
    // A standby made the primary (pg_ctl promote), waited for until it takes writes.
    bool Promote();
    // The folder of the server's Unix socket.
    QString SocketFolder() const { return FDir.path(); }
    // The server's data folder (its postmaster.pid names the running server's process).
    QString DataFolder() const { return FData; }
    // The server's processes (the postmaster, then its children, by PID) stopped with SIGSTOP:
    // a frozen server, whose machine still answers TCP; Thaw sends SIGCONT to the same ones.
    // Thawed again when the server is stopped.
    void Freeze();
    void Thaw();
    // Starts the server again; with `tls` false it speaks plain text over TCP (a server not set
    // up for the desks of other machines).
    void Start(bool tls = true);

private:
    // initdb, pg_hba.conf for the desks of `desks` and the certificates, then the server started.
    void Make(const QString& desks);
    QStringList AsServerUser(const QString& program, const QStringList& arguments) const;
    bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr) const;
    bool MakeCertificates();
    // The server's folder opened to the server's user (nobody, under root), its data folder named.
    void GiveFolderToServerUser();

    QTemporaryDir FDir;
    QString FBin;
    QString FData;
    QString FTls;
    QString FAddress = QStringLiteral("127.0.0.1");
    std::function<void()> FEnter;
    int FPort = 0;
    int FDatabases = 0;
    bool FRunning = false;
    QList<qint64> FFrozen;
    QString FProblem;
};

// The test binary's one server: started at its first use, stopped when the binary ends.
inline TPostgresServer& Server() {
    static TPostgresServer server;
    return server;
}
