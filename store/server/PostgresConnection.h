#pragma once

#include <QByteArray>
#include <QString>

#include "store/schema/SqlQuoting.h"

struct pg_conn;
struct pg_result;

// The connection string as the program hands it to libpq: `connectionString` read with libpq's
// own rules and written anew, with client_encoding=UTF8, and with sslmode=verify-full when it
// names a host that is neither a Unix socket nor this machine (localhost, 127.0.0.0/8, ::1) and
// no sslmode is set (in the string or by PGSSLMODE): a server on another machine is reached over
// TLS with its certificate checked against the branch's authority in ~/.postgresql/root.crt.
// A connection that names no connect_timeout (nor PGCONNECT_TIMEOUT) gives up after 10 s.
// Throws EStoreError when libpq cannot read the string (the message names `settingsFile`, or
// the command line when it is empty, and never quotes the string), and when `settingsFile` is
// given and the string holds a password (a password belongs in ~/.pgpass).
QString ServerConnectionString(const QString& connectionString,
                               const QString& settingsFile = QString());

// A SCRAM-SHA-256 verifier of `password`, as the server stores it (ALTER ROLE … PASSWORD
// 'SCRAM-SHA-256$…'): computed here, so that the password itself never reaches the server.
QByteArray ServerPasswordVerifier(const QByteArray& password);

// A value in a libpq connection string: quoted, its quotes and backslashes escaped.
QByteArray ConninfoValue(const QByteArray& value);

// What follows is the store's own: the server engine and the register's creation and import
// reach the server through it.

// "сервер kassa-srv, порт 5432, база kvirt", from the connection string's own parts; the
// password is never among them.
QString DescribeServer(const QString& connectionString);

// A connection string read and written anew for libpq (see ServerConnectionString).
struct TConnectionPlan {
    QByteArray ConnectionString;
    bool Steered = false;     // sslmode=verify-full set by the program
    QString RootCertificate;  // the authority's certificate libpq checks the server with
};
// Throws EStoreError as ServerConnectionString does.
TConnectionPlan PlanConnection(const QString& connectionString, const QString& settingsFile);

// Said after a connection the program steered to TLS failed.
QString TlsAdvice(const TConnectionPlan& plan);

// A connection made with `plan`, or the reason it was not (the server's name not in it), and in
// `tried`, when given, whether the server was tried at all (not when the desk's own files
// already refused it). Every connection talks UTF-8, whatever PGCLIENTENCODING says.
pg_conn* ConnectWith(const TConnectionPlan& plan, QString* reason, bool* tried = nullptr);

// How long the program waits for the server's answer to one of its statements before it gives up
// on the server (a server frozen, a link that drops every packet): about 10 s, as a dead link is
// known; a statement that reads a whole register waits as long as the server's own bound on it.
inline constexpr int kServerAnswerMilliseconds = 10000;
inline constexpr int kServerStatementMilliseconds = 30000;

// `sql` with the texts `values` (nulls as nulls) run on `connection`, its answer waited for at
// most `milliseconds`: the last result, or null when none came (*timedOut when the time ran out:
// the connection is then of no use, the answer may come on it still).
pg_result* ExecWithin(pg_conn* connection, const char* sql, int count, const char* const* values,
                      int milliseconds, bool* timedOut);

// The server's own words, first line only.
QString ServerText(const char* message);

// A result of libpq's, cleared on every path.
class TServerResult {
public:
    explicit TServerResult(pg_result* result) : FResult(result) {}
    TServerResult(TServerResult&& other) noexcept : FResult(other.FResult) {
        other.FResult = nullptr;
    }
    TServerResult(const TServerResult&) = delete;
    TServerResult& operator=(const TServerResult&) = delete;
    TServerResult& operator=(TServerResult&&) = delete;
    ~TServerResult();

    pg_result* Get() const { return FResult; }
    // A command done or rows returned.
    bool Ok() const;
    // A COPY … FROM STDIN started: the rows may be sent.
    bool CopyIn() const;
    // The SQLSTATE of a refusal, empty without one.
    QByteArray State() const;
    // The server's words of the refusal, first line only.
    QString Text() const;
    int Rows() const;
    const char* Value(int row, int column) const;
    int Length(int row, int column) const;
    bool IsNull(int row, int column) const;

private:
    pg_result* FResult;
};
