/*
 * Turns a connection string for the register's PostgreSQL server into an open libpq connection,
 * and wraps libpq results for reading. PlanConnection parses the string, rewrites it and decides
 * whether the server's certificate must be verified; ConnectWith takes that plan and either
 * connects or gives the operator a reason. The same plan feeds TlsAdvice, so a failed connection
 * can be explained by the settings the plan added. TServerResult owns one PGresult and clears it
 * in its destructor, so whatever it points to lives no longer than it does.
 */
#include "store/PostgresConnection.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

#include "store/StoreError.h"

namespace {

// Whether `host` (a value of host or hostaddr) is a Unix socket or this machine: a path or an
// abstract socket, localhost, an address of 127.0.0.0/8 or ::1.
bool OnThisMachine(const QString& host) {
    // An empty host counts as local because libpq then falls back to its default local connection.
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    // Names are not resolved: a host name other than localhost counts as remote even if it leads
    // back here, which puts it on the stricter path in PlanConnection.
    return false;
}

// An unset variable and an empty one both come back as the empty string, so callers test only
// isEmpty.
QString Environment(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The file libpq checks a server's certificate with when the string names none:
// ~/.postgresql/root.crt of the user (HOME, else the password database's home).
QString DefaultRootCertificate() {
    QString home = Environment("HOME");
    if (home.isEmpty()) {
        if (const passwd* entry = ::getpwuid(::geteuid()))
            home = QString::fromLocal8Bit(entry->pw_dir);
    }
    return QDir(home).filePath(QStringLiteral(".postgresql/root.crt"));
}

// Fills the middle of PlanConnection's parse error. An empty settings file means the string came
// from the command line.
QString ConnectionOrigin(const QString& settingsFile) {
    return settingsFile.isEmpty()
               ? QStringLiteral("в командной строке (--server)")
               : QStringLiteral("в файле «%1» (ключ server раздела [register])")
                     .arg(settingsFile);
}

}  // namespace

// Quotes a value for a keyword=value string, so that spaces and empty values survive: o'neil
// becomes 'o\'neil'. Working by bytes is sound for UTF-8, whose multi-byte characters contain no
// ASCII bytes.
QByteArray ConninfoValue(const QByteArray& value) {
    QByteArray quoted = "'";
    for (const char c : value) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + '\'';
}

// Names the server for messages, leaving out the role and password. PQconninfoParse reports only
// what the string itself says, so localhost and 5432 are filled in here: "host=db1 dbname=reg"
// gives server db1, port 5432, database reg.
QString DescribeServer(const QString& connectionString) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    if (options == nullptr) {
        PQfreemem(error);
        return QStringLiteral("сервер реестра (строка подключения не разобрана)");
    }
    QString host, port, database, service;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const QString keyword = QString::fromLatin1(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        if (keyword == QLatin1String("host") || keyword == QLatin1String("hostaddr"))
            host = host.isEmpty() ? value : host;
        else if (keyword == QLatin1String("port"))
            port = value;
        else if (keyword == QLatin1String("dbname"))
            database = value;
        else if (keyword == QLatin1String("service"))
            service = value;
    }
    PQconninfoFree(options);
    QStringList parts;
    if (!service.isEmpty()) parts << QStringLiteral("служба %1").arg(service);
    parts << QStringLiteral("сервер %1").arg(host.isEmpty() ? QStringLiteral("localhost") : host);
    parts << QStringLiteral("порт %1").arg(port.isEmpty() ? QStringLiteral("5432") : port);
    if (!database.isEmpty()) parts << QStringLiteral("база %1").arg(database);
    return parts.join(QStringLiteral(", "));
}

// Both spellings, keyword=value and URI, come out as one keyword=value string. The options are
// freed before the password check can throw. A password from the command line stays in
// ConnectionString, so that string must not be shown or logged.
TConnectionPlan PlanConnection(const QString& connectionString, const QString& settingsFile) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    if (options == nullptr) {
        // libpq's words quote the text around the fault, and a password may be part of it.
        PQfreemem(error);
        throw EStoreError(
            QStringLiteral("Не удалось прочитать строку подключения к серверу реестра %1: "
                           "проверьте её запись (host=СЕРВЕР dbname=БАЗА user=РОЛЬ или "
                           "postgresql://СЕРВЕР/БАЗА).")
                .arg(ConnectionOrigin(settingsFile)));
    }
    TConnectionPlan plan;
    QStringList hosts;
    // The environment supplies starting values which the loop overwrites, so the connection string
    // wins over PGSSLMODE and PGSSLROOTCERT.
    QString sslmode = Environment("PGSSLMODE");
    QString rootCertificate = Environment("PGSSLROOTCERT");
    bool hostNamed = false, password = false;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const QByteArray keyword(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        if (keyword == "password") password = true;
        if (keyword == "client_encoding") continue;  // the program's texts are UTF-8
        if (keyword == "host" || keyword == "hostaddr") {
            hostNamed = true;
            // libpq accepts comma-separated host lists; each entry is judged separately below, and
            // one remote entry is enough to make the plan remote.
            hosts << value.split(QLatin1Char(','));
        }
        if (keyword == "sslmode") sslmode = value;
        if (keyword == "sslrootcert") rootCertificate = value;
        plan.ConnectionString += keyword + '=' + ConninfoValue(option->val) + ' ';
    }
    PQconninfoFree(options);
    if (password && !settingsFile.isEmpty()) {
        throw EStoreError(
            QStringLiteral("В файле «%1» указан пароль сервера реестра: там его прочтёт "
                           "каждый, кто может открыть эту папку. Уберите пароль из файла и "
                           "запишите его в ~/.pgpass пользователя этого рабочего места (строка "
                           "СЕРВЕР:ПОРТ:БАЗА:РОЛЬ:ПАРОЛЬ, права 0600).")
                .arg(settingsFile));
    }
    if (!hostNamed) {
        // An unset variable splits into one empty entry, which counts as this machine, so with
        // neither variable set the plan stays local.
        hosts << Environment("PGHOST").split(QLatin1Char(','))
              << Environment("PGHOSTADDR").split(QLatin1Char(','));
    }
    bool remote = false;
    for (const QString& host : hosts) remote = remote || !OnThisMachine(host.trimmed());
    // An sslmode already chosen is kept: "host=db1" gains verify-full, while "host=db1
    // sslmode=require" stays as written and Steered stays false.
    if (remote && sslmode.isEmpty()) {
        plan.Steered = true;
        plan.ConnectionString += "sslmode=verify-full ";
        // Recorded for ConnectWith's file check and for TlsAdvice; it is not added to the string,
        // which already carries any sslrootcert given there.
        plan.RootCertificate =
            rootCertificate.isEmpty() ? DefaultRootCertificate() : rootCertificate;
    }
    plan.ConnectionString += "client_encoding=UTF8";
    return plan;
}

// Keeps the first line only, as libpq messages end in a newline and may continue with detail
// lines.
QString ServerText(const char* message) {
    return QString::fromUtf8(message).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString TlsAdvice(const TConnectionPlan& plan) {
    if (!plan.Steered) return QString();
    return QStringLiteral(" Сервер на другой машине программа проверяет по его сертификату "
                          "(TLS, sslmode=verify-full): сервер должен принимать TLS (его "
                          "настраивает scripts/register-server.sh), сертификат центра "
                          "сертификации филиала — лежать в «%1», а имя сервера в строке "
                          "подключения — быть одним из имён в его сертификате.")
        .arg(plan.RootCertificate);
}

// Returns a connection the caller must close with PQfinish, or null with the reason filled in. The
// certificate file is looked for before any network use, so its absence gets its own message;
// "system" is libpq's word for the system's certificate store, not a path.
pg_conn* ConnectWith(const TConnectionPlan& plan, QString* reason) {
    if (plan.Steered && plan.RootCertificate != QLatin1String("system") &&
        !QFileInfo(plan.RootCertificate).isFile()) {
        *reason = QStringLiteral("нет сертификата центра сертификации филиала «%1». Сервер на "
                                 "другой машине программа проверяет по его сертификату (TLS, "
                                 "sslmode=verify-full): положите в «%1» файл ca.crt, выданный "
                                 "при настройке сервера командой scripts/register-server.sh.")
                      .arg(plan.RootCertificate);
        return nullptr;
    }
    pg_conn* connection = PQconnectdb(plan.ConnectionString.constData());
    if (PQstatus(connection) == CONNECTION_OK) {
        const char* encoding = PQparameterStatus(connection, "client_encoding");
        if (encoding == nullptr || std::strcmp(encoding, "UTF8") != 0)
            PQsetClientEncoding(connection, "UTF8");
        return connection;
    }
    // A server that asked for a password did so over the TLS checked already.
    *reason = ServerText(PQerrorMessage(connection)) +
              (PQconnectionUsedPassword(connection) ? QString() : TlsAdvice(plan));
    // The error text belongs to the connection, so the reason is built before this call.
    PQfinish(connection);
    return nullptr;
}

QString ServerConnectionString(const QString& connectionString, const QString& settingsFile) {
    return QString::fromUtf8(PlanConnection(connectionString, settingsFile).ConnectionString);
}

// The verifier is salted, so two calls with one password give different results and cannot be
// compared. The user name is passed empty because SCRAM does not use it.
QByteArray ServerPasswordVerifier(const QByteArray& password) {
    // libpq computes the verifier on behalf of a connection; one refused at once, before any
    // network, serves (the algorithm named, the connection is not asked).
    pg_conn* connection = PQconnectStart("sslmode=not-a-mode");
    char* verifier = connection ? PQencryptPasswordConn(connection, password.constData(), "",
                                                        "scram-sha-256")
                                : nullptr;
    PQfinish(connection);
    if (verifier == nullptr)
        throw EStoreError(QStringLiteral("Не удалось вычислить проверочное значение пароля."));
    const QByteArray result(verifier);
    PQfreemem(verifier);
    return result;
}

// Naming the schema keeps the lookup independent of the session's search_path.
QString QuotedServerTable(const QString& name) {
    return QuotedIdentifier(QString::fromLatin1(kServerSchema)) + QLatin1Char('.') +
           QuotedIdentifier(name);
}

TServerResult::~TServerResult() {
    PQclear(FResult);
}

// A COPY waiting for data is not Ok; CopyIn tests for that state.
bool TServerResult::Ok() const {
    const ExecStatusType status = PQresultStatus(FResult);
    return FResult != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

bool TServerResult::CopyIn() const {
    return FResult != nullptr && PQresultStatus(FResult) == PGRES_COPY_IN;
}

// The five-character SQLSTATE, such as 23505 for a unique violation; empty when there is no result
// or it carries no code.
QByteArray TServerResult::State() const {
    const char* state = FResult ? PQresultErrorField(FResult, PG_DIAG_SQLSTATE) : nullptr;
    return state ? QByteArray(state) : QByteArray();
}

QString TServerResult::Text() const {
    return ServerText(PQresultErrorMessage(FResult));
}

int TServerResult::Rows() const {
    return PQntuples(FResult);
}

// The pointer belongs to the result. A null column also reads as an empty string, so only IsNull
// tells the two apart.
const char* TServerResult::Value(int row, int column) const {
    return PQgetvalue(FResult, row, column);
}

// Counts bytes, not characters.
int TServerResult::Length(int row, int column) const {
    return PQgetlength(FResult, row, column);
}

bool TServerResult::IsNull(int row, int column) const {
    return PQgetisnull(FResult, row, column) != 0;
}
