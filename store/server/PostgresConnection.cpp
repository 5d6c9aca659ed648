#include "store/server/PostgresConnection.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "store/StoreError.h"

namespace {

// Whether an address is this machine's own loopback: 127.0.0.1 or ::1 (also as ::ffff:127.0.0.1).
bool Loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) ==
               INADDR_LOOPBACK;
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127 && v6.s6_addr[13] == 0 &&
           v6.s6_addr[14] == 0 && v6.s6_addr[15] == 1;
}

// Whether `host` (one entry of host or hostaddr) is a Unix socket or this machine: a path or an
// abstract socket, or a name or address every address of which (as the resolver gives them, the
// hosts file included) is 127.0.0.1 or ::1. Any other address, 127.0.0.2 among them, and a
// name that does not resolve are another machine.
bool OnThisMachine(const QString& host) {
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    bool local = true;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        local = local && Loopback(entry->ai_addr);
    ::freeaddrinfo(found);
    return local;
}

QString Environment(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The home folder of the user: HOME, else the password database's.
QString HomeFolder() {
    QString home = Environment("HOME");
    if (home.isEmpty()) {
        if (const passwd* entry = ::getpwuid(::geteuid()))
            home = QString::fromLocal8Bit(entry->pw_dir);
    }
    return home;
}

// The file libpq checks a server's certificate with when the string names none:
// ~/.postgresql/root.crt of the user.
QString DefaultRootCertificate() {
    return QDir(HomeFolder()).filePath(QStringLiteral(".postgresql/root.crt"));
}

// The settings of `service` in the service file `path` (key=value lines under [service]); false
// when the file has no such service (or cannot be read, or is larger than a service file is).
bool ReadService(const QString& path, const QString& service, QHash<QString, QString>* values) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20)) return false;
    bool found = false, inside = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inside = line == QLatin1Char('[') + service + QLatin1Char(']');
            found = found || inside;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inside && equals > 0)
            values->insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return found;
}

// The settings of `service` as libpq finds them: in the user's service file (PGSERVICEFILE, else
// ~/.pg_service.conf), else in the system's (PGSYSCONFDIR, else Debian's folder of libpq).
QHash<QString, QString> ServiceSettings(const QString& service) {
    QHash<QString, QString> values;
    if (service.isEmpty()) return values;
    QString user = Environment("PGSERVICEFILE");
    if (user.isEmpty()) user = QDir(HomeFolder()).filePath(QStringLiteral(".pg_service.conf"));
    if (ReadService(user, service, &values)) return values;
    values.clear();
    QString system = Environment("PGSYSCONFDIR");
    if (system.isEmpty()) system = QStringLiteral("/etc/postgresql-common");
    if (!ReadService(QDir(system).filePath(QStringLiteral("pg_service.conf")), service, &values))
        values.clear();
    return values;
}

QString ConnectionOrigin(const QString& settingsFile) {
    return settingsFile.isEmpty()
               ? QStringLiteral("в командной строке (--server)")
               : QStringLiteral("в файле «%1» (ключ server раздела [register])").arg(settingsFile);
}

}  // namespace

QByteArray ConninfoValue(const QByteArray& value) {
    QByteArray quoted = "'";
    for (const char c : value) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + '\'';
}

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
    QHash<QString, QString> given;
    bool password = false;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const QByteArray keyword(option->keyword);
        if (keyword == "password") password = true;
        if (keyword == "client_encoding") continue;  // the program's texts are UTF-8
        given.insert(QString::fromLatin1(keyword), QString::fromUtf8(option->val));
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
    // The connection libpq will make: each setting from the string, else from its service
    // (service=, else PGSERVICE), else from the environment, as libpq takes them.
    const QHash<QString, QString> service =
        ServiceSettings(given.value(QStringLiteral("service"), Environment("PGSERVICE")));
    const auto effective = [&](const char* keyword, const char* variable) {
        const QString name = QString::fromLatin1(keyword);
        if (given.contains(name)) return given.value(name);
        if (service.contains(name)) return service.value(name);
        return Environment(variable);
    };
    const QString sslmode = effective("sslmode", "PGSSLMODE");
    const QString rootCertificate = effective("sslrootcert", "PGSSLROOTCERT");
    // A relative file libpq would look for in the current folder, the operator's register
    // folder ("system" among them, which libpq 15 reads as a file of that name).
    if (!rootCertificate.isEmpty() && !QDir::isAbsolutePath(rootCertificate)) {
        throw EStoreError(
            QStringLiteral("Сертификат центра сертификации сервера реестра (sslrootcert или "
                           "PGSSLROOTCERT) для строки подключения %1 задан не полным путём: "
                           "«%2». Такой файл искался бы в папке реестра; укажите полный путь, "
                           "например «%3».")
                .arg(ConnectionOrigin(settingsFile), rootCertificate, DefaultRootCertificate()));
    }
    // Another machine when any host or address is: the address is where libpq connects, the
    // name is what a server's certificate is checked against.
    const QStringList hosts = effective("host", "PGHOST").split(QLatin1Char(',')) +
                              effective("hostaddr", "PGHOSTADDR").split(QLatin1Char(','));
    bool remote = false;
    for (const QString& host : hosts) remote = remote || !OnThisMachine(host.trimmed());
    // A server that accepts and never answers is given up on: libpq waits without end unless
    // told.
    if (effective("connect_timeout", "PGCONNECT_TIMEOUT").isEmpty())
        plan.ConnectionString += "connect_timeout=10 ";
    // A link that went dead is known within about 10 s: the system probes an idle connection
    // every 2 s after 5 s of silence and gives up after two probes unanswered, and gives up on
    // data the server has not acknowledged for 10 s. (Over a Unix socket libpq ignores them.)
    const std::pair<const char*, const char*> probes[] = {
        {"keepalives", "1"},       {"keepalives_idle", "5"},      {"keepalives_interval", "2"},
        {"keepalives_count", "2"}, {"tcp_user_timeout", "10000"},
    };
    for (const auto& [keyword, value] : probes) {
        const QString name = QString::fromLatin1(keyword);
        if (!given.contains(name) && !service.contains(name))
            plan.ConnectionString += QByteArray(keyword) + '=' + value + ' ';
    }
    if (remote && sslmode.isEmpty()) {
        plan.Steered = true;
        plan.ConnectionString += "sslmode=verify-full ";
        plan.RootCertificate =
            rootCertificate.isEmpty() ? DefaultRootCertificate() : rootCertificate;
    }
    plan.ConnectionString += "client_encoding=UTF8";
    return plan;
}

pg_result* ExecWithin(pg_conn* connection, const char* sql, int count, const char* const* values,
                      int milliseconds, bool* timedOut) {
    *timedOut = false;
    if (PQsendQueryParams(connection, sql, count, nullptr, values, nullptr, nullptr, 0) != 1)
        return nullptr;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    pg_result* last = nullptr;
    for (;;) {
        while (PQisBusy(connection) == 1) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                PQclear(last);
                *timedOut = true;
                return nullptr;
            }
            pollfd wait{PQsocket(connection), POLLIN, 0};
            const int ready = ::poll(&wait, 1, int(left.count()));
            if (ready < 0 && errno != EINTR) break;
            // A connection broken meanwhile: the next result says so.
            if (ready > 0 && PQconsumeInput(connection) != 1) break;
        }
        pg_result* result = PQgetResult(connection);
        if (result == nullptr) break;
        PQclear(last);
        last = result;
        if (PQstatus(connection) != CONNECTION_OK) break;
    }
    return last;
}

QString ServerText(const char* message) {
    return QString::fromUtf8(message).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString TlsAdvice(const TConnectionPlan& plan) {
    if (!plan.Steered) return QString();
    return QStringLiteral(
               " Сервер на другой машине программа проверяет по его сертификату "
               "(TLS, sslmode=verify-full): сервер должен принимать TLS (его "
               "настраивает scripts/register-server.sh), сертификат центра "
               "сертификации филиала — лежать в «%1», а имя сервера в строке "
               "подключения — быть одним из имён в его сертификате.")
        .arg(plan.RootCertificate);
}

pg_conn* ConnectWith(const TConnectionPlan& plan, QString* reason, bool* tried) {
    if (tried != nullptr) *tried = false;
    if (plan.Steered && plan.RootCertificate != QLatin1String("system") &&
        !QFileInfo(plan.RootCertificate).isFile()) {
        *reason = QStringLiteral(
                      "нет сертификата центра сертификации филиала «%1». Сервер на "
                      "другой машине программа проверяет по его сертификату (TLS, "
                      "sslmode=verify-full): положите в «%1» файл ca.crt, выданный "
                      "при настройке сервера командой scripts/register-server.sh.")
                      .arg(plan.RootCertificate);
        return nullptr;
    }
    if (tried != nullptr) *tried = true;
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
    PQfinish(connection);
    return nullptr;
}

QString ServerConnectionString(const QString& connectionString, const QString& settingsFile) {
    return QString::fromUtf8(PlanConnection(connectionString, settingsFile).ConnectionString);
}

QByteArray ServerPasswordVerifier(const QByteArray& password) {
    // libpq computes the verifier on behalf of a connection; one refused at once, before any
    // network, serves (the algorithm named, the connection is not asked).
    pg_conn* connection = PQconnectStart("sslmode=not-a-mode");
    char* verifier =
        connection ? PQencryptPasswordConn(connection, password.constData(), "", "scram-sha-256")
                   : nullptr;
    PQfinish(connection);
    if (verifier == nullptr)
        throw EStoreError(QStringLiteral("Не удалось вычислить проверочное значение пароля."));
    const QByteArray result(verifier);
    PQfreemem(verifier);
    return result;
}

TServerResult::~TServerResult() {
    PQclear(FResult);
}

bool TServerResult::Ok() const {
    const ExecStatusType status = PQresultStatus(FResult);
    return FResult != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

bool TServerResult::CopyIn() const {
    return FResult != nullptr && PQresultStatus(FResult) == PGRES_COPY_IN;
}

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

const char* TServerResult::Value(int row, int column) const {
    return PQgetvalue(FResult, row, column);
}

int TServerResult::Length(int row, int column) const {
    return PQgetlength(FResult, row, column);
}

bool TServerResult::IsNull(int row, int column) const {
    return PQgetisnull(FResult, row, column) != 0;
}
