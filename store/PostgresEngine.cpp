/*
 * Keeps the register in a table on a PostgreSQL server, talking to it through libpq. A connection
 * string is parsed and written anew by PlanConnection and opened by ConnectWith, for the engine as
 * well as for creating a register and importing one. Open builds the SQL texts from the table
 * description, connects and checks the columns, so it has to come before reads and writes.
 * Statements of a write go through Exec, which binds values as text and hands failures to Refuse
 * to be thrown as exceptions. FInWrite is the state they share: it tells Exec whether a lost
 * connection took a transaction with it, and the write's destructor whether a ROLLBACK is still
 * due.
 */
#include "store/PostgresEngine.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstring>
#include <limits>
#include <string>

#include "store/PackedRow.h"
#include "store/RegisterFile.h"
#include "store/RegisterSource.h"

namespace {

// Doubling the inner quotes keeps the name one identifier: a"b becomes "a""b". Without the outer
// quotes the server would fold Latin capitals to lower case and stumble over the space in «Номер
// сумки».
QString Quoted(const QString& identifier) {
    QString name = identifier;
    name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// SQLSTATE codes the engine tells apart.
constexpr char kUniqueViolation[] = "23505";
constexpr char kReadOnlyTransaction[] = "25006";
constexpr char kInsufficientPrivilege[] = "42501";
// Raised when a wait for a lock outlasts the lock_timeout that TPostgresWrite sets.
constexpr char kLockNotAvailable[] = "55P03";
// Raised when a running statement is cancelled, by statement_timeout for instance. Refuse words it
// like a lock wait.
constexpr char kQueryCanceled[] = "57014";

QString NotDone(TWriteKind kind) {
    return kind == TWriteKind::Post ? QStringLiteral("Запись не сохранена.")
                                    : QStringLiteral("Запись не удалена.");
}

// "сервер kassa-srv, порт 5432, база kvirt", from the connection string's own parts; the
// password is never among them.
QString DescribeServer(const QString& connectionString) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    // A string that cannot be parsed yields a substitute text and no exception, since the engine's
    // constructor calls this. PlanConnection throws for the same string once a connection is
    // wanted.
    if (options == nullptr) {
        PQfreemem(error);
        return QStringLiteral("сервер реестра (строка подключения не разобрана)");
    }
    QString host, port, database, service;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // The array lists the keywords libpq knows, and val stays null for those the string does
        // not name.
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
    // A part the string leaves out is shown by its usual default: "dbname=kvirt" alone gives
    // "сервер localhost, порт 5432, база kvirt".
    parts << QStringLiteral("сервер %1").arg(host.isEmpty() ? QStringLiteral("localhost") : host);
    parts << QStringLiteral("порт %1").arg(port.isEmpty() ? QStringLiteral("5432") : port);
    if (!database.isEmpty()) parts << QStringLiteral("база %1").arg(database);
    return parts.join(QStringLiteral(", "));
}

// Whether `host` (a value of host or hostaddr) is a Unix socket or this machine: a path or an
// abstract socket, localhost, an address of 127.0.0.0/8 or ::1.
bool OnThisMachine(const QString& host) {
    // An empty host counts as local because libpq then goes to its default Unix socket. Splitting
    // an unset PGHOST in PlanConnection yields just such an empty entry.
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    // Other names are not resolved. A name that happens to point at this machine still counts as
    // remote and gets the stricter treatment.
    return false;
}

// An unset variable and an empty one both come back as an empty string, and the callers treat them
// alike.
QString Environment(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// A value in a libpq connection string: quoted, its quotes and backslashes escaped.
QByteArray ConninfoValue(const QByteArray& value) {
    // The quotes keep spaces and empty values intact. For example it's becomes 'it\'s', and a
    // single backslash becomes two.
    QByteArray quoted = "'";
    for (const char c : value) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + '\'';
}

// The file libpq checks a server's certificate with when the string names none:
// ~/.postgresql/root.crt of the user (HOME, else the password database's home).
QString DefaultRootCertificate() {
    QString home = Environment("HOME");
    if (home.isEmpty()) {
        // The entry belongs to the C library and is not freed here. It is null for a user the
        // password database does not know, and home then stays empty.
        if (const passwd* entry = ::getpwuid(::geteuid()))
            home = QString::fromLocal8Bit(entry->pw_dir);
    }
    return QDir(home).filePath(QStringLiteral(".postgresql/root.crt"));
}

// A connection string read and written anew for libpq (see ServerConnectionString).
struct TConnectionPlan {
    QByteArray ConnectionString;
    bool Steered = false;     // sslmode=verify-full set by the program
    // Filled only when Steered is set; otherwise it stays empty, even if the string names an
    // sslrootcert.
    QString RootCertificate;  // the authority's certificate libpq checks the server with
};

// An empty settingsFile stands for a string given on the command line; PlanConnection draws the
// same distinction when it meets a password.
QString ConnectionOrigin(const QString& settingsFile) {
    return settingsFile.isEmpty()
               ? QStringLiteral("в командной строке (--server)")
               : QStringLiteral("в файле «%1» (ключ server раздела [register])")
                     .arg(settingsFile);
}

// Copies the options the string names, with their values quoted, and adds the program's own at the
// end. Certificate checking is imposed only when a host is remote and neither the string nor
// PGSSLMODE has chosen an sslmode. Throws for a string that cannot be parsed and for a password
// kept in a settings file; no connection is made here.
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
    // The environment supplies the starting values and the string's own options overwrite them in
    // the loop, which is the precedence libpq itself uses.
    QString sslmode = Environment("PGSSLMODE");
    QString rootCertificate = Environment("PGSSLROOTCERT");
    bool hostNamed = false, password = false;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const QByteArray keyword(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        if (keyword == "password") password = true;
        // Dropped here so that the client_encoding appended at the end is the only one in the
        // finished string.
        if (keyword == "client_encoding") continue;  // the program's texts are UTF-8
        if (keyword == "host" || keyword == "hostaddr") {
            hostNamed = true;
            // Both keywords may hold a comma-separated list of hosts. The entries are pooled,
            // because one remote host among them is enough to matter below.
            hosts << value.split(QLatin1Char(','));
        }
        if (keyword == "sslmode") sslmode = value;
        if (keyword == "sslrootcert") rootCertificate = value;
        plan.ConnectionString += keyword + '=' + ConninfoValue(option->val) + ' ';
    }
    PQconninfoFree(options);
    // Checked after the loop and after PQconninfoFree, so that throwing does not leak the option
    // array. A password in a command-line string is accepted and passed on.
    if (password && !settingsFile.isEmpty()) {
        throw EStoreError(
            QStringLiteral("В файле «%1» указан пароль сервера реестра: там его прочтёт "
                           "каждый, кто может открыть эту папку. Уберите пароль из файла и "
                           "запишите его в ~/.pgpass пользователя этого рабочего места (строка "
                           "СЕРВЕР:ПОРТ:БАЗА:РОЛЬ:ПАРОЛЬ, права 0600).")
                .arg(settingsFile));
    }
    // libpq turns to these variables when the string names no host, so the decision about TLS has
    // to look at them too.
    if (!hostNamed) {
        hosts << Environment("PGHOST").split(QLatin1Char(','))
              << Environment("PGHOSTADDR").split(QLatin1Char(','));
    }
    bool remote = false;
    for (const QString& host : hosts) remote = remote || !OnThisMachine(host.trimmed());
    if (remote && sslmode.isEmpty()) {
        plan.Steered = true;
        plan.ConnectionString += "sslmode=verify-full ";
        plan.RootCertificate =
            rootCertificate.isEmpty() ? DefaultRootCertificate() : rootCertificate;
    }
    plan.ConnectionString += "client_encoding=UTF8";
    return plan;
}

// The server's own words, first line only.
QString ServerText(const char* message) {
    // libpq's messages end in a line break and may go on with DETAIL or HINT lines, which would
    // break up the one-line sentences this text is put into.
    return QString::fromUtf8(message).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Said after a connection the program steered to TLS failed.
QString TlsAdvice(const TConnectionPlan& plan) {
    // When the user chose the sslmode, or the server is local, the advice would mislead, so it is
    // empty and can be appended without a check.
    if (!plan.Steered) return QString();
    return QStringLiteral(" Сервер на другой машине программа проверяет по его сертификату "
                          "(TLS, sslmode=verify-full): сервер должен принимать TLS (его "
                          "настраивает scripts/register-server.sh), сертификат центра "
                          "сертификации филиала — лежать в «%1», а имя сервера в строке "
                          "подключения — быть одним из имён в его сертификате.")
        .arg(plan.RootCertificate);
}

// A connection made with `plan`, or the reason it was not (the server's name not in it).
// Every connection talks UTF-8, whatever PGCLIENTENCODING says.
pg_conn* ConnectWith(const TConnectionPlan& plan, QString* reason) {
    // Looked up before any network traffic, so that the user reads which file is missing and where
    // it belongs. The value "system" is libpq's word for the operating system's certificate store
    // and names no file, hence the exception.
    if (plan.Steered && plan.RootCertificate != QLatin1String("system") &&
        !QFileInfo(plan.RootCertificate).isFile()) {
        *reason = QStringLiteral("нет сертификата центра сертификации филиала «%1». Сервер на "
                                 "другой машине программа проверяет по его сертификату (TLS, "
                                 "sslmode=verify-full): положите в «%1» файл ca.crt, выданный "
                                 "при настройке сервера командой scripts/register-server.sh.")
                      .arg(plan.RootCertificate);
        return nullptr;
    }
    // Blocks until the attempt has succeeded or failed. A failed attempt also leaves an object
    // behind that holds the error text, so the text is copied into reason before PQfinish frees
    // it.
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

}  // namespace

// Gives the string as a connection would use it, without connecting. It throws in the same cases
// as PlanConnection.
QString ServerConnectionString(const QString& connectionString, const QString& settingsFile) {
    return QString::fromUtf8(PlanConnection(connectionString, settingsFile).ConnectionString);
}

QByteArray ServerPasswordVerifier(const QByteArray& password) {
    // libpq computes the verifier on behalf of a connection; one refused at once, before any
    // network, serves (the algorithm named, the connection is not asked).
    pg_conn* connection = PQconnectStart("sslmode=not-a-mode");
    // The user name may be empty because a SCRAM verifier does not depend on it. The salt is
    // random, so two calls with the same password give different verifiers.
    char* verifier = connection ? PQencryptPasswordConn(connection, password.constData(), "",
                                                        "scram-sha-256")
                                : nullptr;
    // Done before the check so that the connection is released on both paths. The verifier is an
    // allocation of its own and outlives it.
    PQfinish(connection);
    if (verifier == nullptr)
        throw EStoreError(QStringLiteral("Не удалось вычислить проверочное значение пароля."));
    const QByteArray result(verifier);
    PQfreemem(verifier);
    return result;
}

// A result of libpq's, cleared on every path.
class TPostgresEngine::TResult {
public:
    explicit TResult(PGresult* result) : FResult(result) {}
    // The source is left with a null pointer, which PQclear ignores, so the result is cleared
    // exactly once.
    TResult(TResult&& other) noexcept : FResult(other.FResult) { other.FResult = nullptr; }
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    ~TResult() { PQclear(FResult); }
    // Only lent: the pointer is valid as long as this object lives and must not be cleared by the
    // caller.
    PGresult* Get() const { return FResult; }
    bool Ok() const {
        const ExecStatusType status = PQresultStatus(FResult);
        // A null result, which libpq returns when it is out of memory or could not send the
        // command, counts as a failure.
        return FResult != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
    // Empty when the error arose in libpq and not on the server, as with a connection that broke
    // off. Refuse therefore cannot rely on it alone.
    QByteArray State() const {
        const char* state = FResult ? PQresultErrorField(FResult, PG_DIAG_SQLSTATE) : nullptr;
        return state ? QByteArray(state) : QByteArray();
    }
    int Rows() const { return PQntuples(FResult); }
    // Points into the result and dies with it. A null field reads as an empty string here, so
    // IsNull has to be asked to tell the two apart.
    const char* Value(int row, int column) const { return PQgetvalue(FResult, row, column); }
    bool IsNull(int row, int column) const { return PQgetisnull(FResult, row, column) != 0; }

private:
    PGresult* FResult;
};

// A write on the server: BEGIN with the lock timeout, COMMIT, ROLLBACK unless committed.
class TPostgresWrite final : public TRegisterWrite {
public:
    TPostgresWrite(TPostgresEngine& engine, TWriteKind kind) : FEngine(engine), FKind(kind) {
        // Sent while FInWrite is still false, so Exec may make a lost connection anew at this
        // point. Once the flag is set, a loss ends the write, because the earlier statements of
        // the transaction are gone.
        FEngine.Exec("BEGIN", {}, FKind);
        FEngine.FInWrite = true;
        // SET takes no bound parameters, so the number is written into the text; without a unit
        // the server reads it as milliseconds. LOCAL ends the setting with the transaction.
        FEngine.Exec("SET LOCAL lock_timeout = " + QByteArray::number(FEngine.FLockTimeout), {},
                     FKind);
    }
    ~TPostgresWrite() override {
        // The flag is already down after a commit and after a lost connection, and in both cases
        // there is nothing left to roll back.
        if (!FEngine.FInWrite) return;
        FEngine.FInWrite = false;
        // Sent past Exec on purpose: Exec throws on failure, which a destructor must not do, and
        // it could open a new connection just to roll back nothing.
        if (FEngine.FConnection != nullptr && PQstatus(FEngine.FConnection) == CONNECTION_OK)
            PQclear(PQexec(FEngine.FConnection, "ROLLBACK"));
    }
    void Commit() override {
        FEngine.Exec("COMMIT", {}, FKind);
        // Lowered only once COMMIT has gone through. If Exec throws, the flag stays up on a live
        // connection and the destructor rolls back.
        FEngine.FInWrite = false;
    }

private:
    // The write borrows the engine and its single FInWrite flag, so the engine has to outlive it
    // and two writes must not overlap on one engine.
    TPostgresEngine& FEngine;
    TWriteKind FKind;
};

// Makes no connection; that waits for Open. The lock timeout is in milliseconds.
TPostgresEngine::TPostgresEngine(QString connectionString, int lockTimeoutMilliseconds,
                                 QString settingsFile)
    : FConnectionString(std::move(connectionString)),
      FSettingsFile(std::move(settingsFile)),
      FServerName(DescribeServer(FConnectionString)),
      FLockTimeout(lockTimeoutMilliseconds) {}

TPostgresEngine::~TPostgresEngine() {
    if (FConnection != nullptr) PQfinish(FConnection);
}

// The index does not enforce uniqueness: an imported register may hold duplicate bag numbers, and
// new ones are held off by ValueTaken. Its WHERE clause repeats a condition of ValueTaken's query,
// which lets the planner use it there. The server assigns id, so neither INSERT nor COPY may name
// it.
QStringList TPostgresEngine::SchemaStatements() {
    return {
        QStringLiteral("CREATE TABLE \"public\".\"Clients\" ("
                       "id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "\"Номер сумки\" varchar(50), "
                       "\"Номер пакета\" integer, "
                       "\"Получатель\" varchar(255), "
                       "\"Счет\" varchar(255), "
                       "\"Инн\" varchar(255), "
                       "\"Символ\" integer, "
                       "\"ФИО\" varchar(100))"),
        QStringLiteral("CREATE INDEX \"Clients_BagNumber\" ON \"public\".\"Clients\" "
                       "(\"Номер сумки\") "
                       "WHERE \"Номер сумки\" <> ''"),
    };
}

bool TPostgresEngine::Opened() const {
    // Opened once, the engine makes its connection again by itself when the server comes back:
    // a lost connection is a write's refusal, not a closed register.
    return FOpened;
}

bool TPostgresEngine::Connected() const {
    // libpq marks the connection bad once a statement has found it lost.
    return Live();
}

// Reads the state libpq last noted, without asking the server. A server that has gone away since
// the last statement still looks live until the next one fails.
bool TPostgresEngine::Live() const {
    return FConnection != nullptr && PQstatus(FConnection) == CONNECTION_OK;
}

// Returns at once on a live connection, resets a lost one and builds the first one from the plan.
// Throws when the server cannot be reached.
void TPostgresEngine::Connect() {
    if (FConnection != nullptr) {
        // A connection lost since (the server restarted, the network went away) is made anew.
        if (PQstatus(FConnection) == CONNECTION_OK) return;
        // Closes the old session and opens another with the same parameters. If that fails the
        // object is kept, so the next call tries the reset again.
        PQreset(FConnection);
        if (PQstatus(FConnection) == CONNECTION_OK) return;
        // The string libpq was given holds client_encoding=UTF8: the connection made anew
        // talks UTF-8 as the first one did.
        const QString reason =
            ServerText(PQerrorMessage(FConnection)) +
            (PQconnectionUsedPassword(FConnection) ? QString() : FTlsAdvice);
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(FServerName, reason));
    }
    const TConnectionPlan plan = PlanConnection(FConnectionString, FSettingsFile);
    // Kept in a field because a later reset has no plan at hand to word the advice from.
    FTlsAdvice = TlsAdvice(plan);
    QString reason;
    FConnection = ConnectWith(plan, &reason);
    if (FConnection == nullptr) {
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(FServerName, reason));
    }
}

void TPostgresEngine::Open(const TEngineTable& table) {
    FTable = table;
    const QString quotedTable =
        Quoted(QString::fromLatin1(kServerSchema)) + QLatin1Char('.') + Quoted(FTable.Name);
    QStringList columns, assignments;
    // A row is changed only if it still holds the values the desk read. IS NOT DISTINCT FROM
    // treats two nulls as equal, whereas "=" would never match a column that is null.
    QString unchanged = QStringLiteral("id = $1");
    const int count = int(FTable.Columns.size());
    for (int i = 0; i < count; ++i) {
        const QString name = Quoted(FTable.Columns[size_t(i)].Name);
        columns << name;
        assignments << QStringLiteral("%1 = $%2").arg(name).arg(i + 2);
        // Parameters run in the order key, new values, read values, as Update binds them. With two
        // columns A and B the count is 2: SET uses $2 and $3, and the comparison uses $4 and $5.
        unchanged +=
            QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(name).arg(count + i + 2);
    }
    const QString list = columns.join(QStringLiteral(", "));
    QStringList marks;
    for (int i = 0; i < count; ++i) marks << QStringLiteral("$%1").arg(i + 1);
    // The id comes first, so the value of table column i sits in result column i + 1; ReadRows
    // counts on that.
    FSelectSql =
        QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id").arg(list, quotedTable).toUtf8();
    FInsertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING id")
                     .arg(quotedTable, list, marks.join(QStringLiteral(", ")))
                     .toUtf8();
    FUpdateSql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                     .arg(quotedTable, assignments.join(QStringLiteral(", ")), unchanged)
                     .toUtf8();
    // A delete has no new values, so the read ones start right after the key, at $2. Reusing the
    // UPDATE condition would leave a gap in the numbering.
    QString deleteUnchanged = QStringLiteral("id = $1");
    for (int i = 0; i < count; ++i)
        deleteUnchanged += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2")
                               .arg(Quoted(FTable.Columns[size_t(i)].Name))
                               .arg(i + 2);
    FDeleteSql =
        QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedTable, deleteUnchanged).toUtf8();
    FExistsSql = QStringLiteral("SELECT 1 FROM %1 WHERE id = $1").arg(quotedTable).toUtf8();
    Connect();
    CheckColumns();
    // Set last, so a first Open that fails to connect or finds columns missing does not count as
    // opened.
    FOpened = true;
}

// Runs one statement and returns its result, or throws. The kind serves only the wording of a
// refusal, whether the record was not saved or not deleted.
TPostgresEngine::TResult TPostgresEngine::Exec(const QByteArray& sql,
                                               const std::vector<QVariant>& values,
                                               TWriteKind kind) {
    if (!Live()) {
        // Within a write the transaction went with the connection; between writes a new
        // connection is made, so that the desk goes on once the server is back.
        if (FInWrite) {
            // Lowered before throwing, so that the write's destructor skips its ROLLBACK and the
            // next statement outside a write may connect again.
            FInWrite = false;
            throw EStoreError(QStringLiteral("Связь с сервером реестра потеряна (%1). %2 "
                                             "Проверьте сеть и сервер и повторите — программа "
                                             "подключится заново.")
                                  .arg(FServerName, NotDone(kind)));
        }
        try {
            Connect();
        } catch (const EStoreError& error) {
            throw EStoreError(error.Message() + QLatin1Char(' ') + NotDone(kind));
        }
    }
    // The byte arrays own the texts and the second vector points into them. Both get their full
    // size up front, so no array moves while a pointer to its bytes is in use.
    std::vector<QByteArray> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        const QVariant& value = values[i];
        // The pointer stays null, which libpq sends as an SQL NULL and not as an empty string.
        if (!value.isValid() || value.isNull()) continue;
        texts[i] = value.toString().toUtf8();
        pointers[i] = texts[i].constData();
    }
    // No parameter types are given, so the server infers them from the statement. The final 0 asks
    // for results as text, which is why the callers parse numbers with strtoll.
    TResult result(PQexecParams(FConnection, sql.constData(), int(values.size()), nullptr,
                                pointers.data(), nullptr, nullptr, 0));
    if (!result.Ok()) Refuse(result, kind);
    return result;
}

// Throws on every path, so Exec never returns a failed result.
void TPostgresEngine::Refuse(const TResult& result, TWriteKind kind) {
    const QByteArray state = result.State();
    const QString text =
        ServerText(result.Get() ? PQresultErrorMessage(result.Get()) : PQerrorMessage(FConnection));
    // Tested before the SQLSTATE, since a broken connection often brings none. Lowering FInWrite
    // has the same purpose as in Exec: no ROLLBACK is tried on a dead connection.
    if (PQstatus(FConnection) != CONNECTION_OK) {
        FInWrite = false;
        throw EStoreError(QStringLiteral("Связь с сервером реестра потеряна (%1): %2. %3 "
                                         "Проверьте сеть и сервер и повторите — программа "
                                         "подключится заново.")
                              .arg(FServerName, text, NotDone(kind)));
    }
    // A type of its own, so that a caller can tell a taken value from the other refusals.
    if (state == kUniqueViolation) throw EValueTaken(text);
    if (state == kReadOnlyTransaction) {
        throw EStoreError(QStringLiteral("Сервер реестра (%1) принимает только чтение (это "
                                         "резервный сервер): изменения невозможны. %2")
                              .arg(FServerName, NotDone(kind)));
    }
    if (state == kInsufficientPrivilege) {
        throw EStoreError(
            QStringLiteral("У пользователя «%1» нет права изменять реестр на "
                           "сервере (%2). %3")
                .arg(QString::fromUtf8(PQuser(FConnection)), FServerName, NotDone(kind)));
    }
    if (state == kLockNotAvailable || state == kQueryCanceled) {
        // The timeout is shown in seconds with a decimal comma: 2500 ms gives 2.5 and reads "2,5",
        // while 10000 ms reads "10".
        throw EStoreError(QStringLiteral("Реестр на сервере (%1) занят другим рабочим местом "
                                         "дольше %2 с. %3")
                              .arg(FServerName)
                              .arg(QString::number(FLockTimeout / 1000.0, 'g', 3)
                                       .replace(QLatin1Char('.'), QLatin1Char(',')))
                              .arg(kind == TWriteKind::Post
                                       ? QStringLiteral("Запись не сохранена, повторите "
                                                        "сохранение.")
                                       : QStringLiteral("Запись не удалена, повторите "
                                                        "удаление.")));
    }
    throw EStoreError(QStringLiteral("Сервер реестра (%1) отказал: %2. %3")
                          .arg(FServerName, text, NotDone(kind)));
}

// Asks the catalog for the column names without touching the table's rows. Only ordinary and
// partitioned tables count, so a view of the same name is taken for a missing table. System
// columns (attnum below 1) and dropped ones are left out.
void TPostgresEngine::CheckColumns() {
    const QByteArray name = FTable.Name.toUtf8();
    // The second pointer leads into name, which therefore has to live until the query has been
    // sent.
    const std::vector<const char*> values{kServerSchema, name.constData()};
    TResult result(PQexecParams(FConnection,
                                "SELECT a.attname FROM pg_catalog.pg_attribute a "
                                "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN "
                                "('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped",
                                2, nullptr, values.data(), nullptr, nullptr, 0));
    if (!result.Ok()) {
        throw EStoreError(QStringLiteral("Не удалось прочитать реестр на сервере (%1): %2")
                              .arg(FServerName, ServerText(PQresultErrorMessage(result.Get()))));
    }
    QStringList present;
    for (int row = 0; row < result.Rows(); ++row)
        present << QString::fromUtf8(result.Value(row, 0));
    if (present.isEmpty()) {
        throw EStoreError(QStringLiteral("На сервере реестра (%1) нет таблицы %2: её создаёт "
                                         "команда kvirt-register create --server.")
                              .arg(FServerName, FTable.Name));
    }
    QStringList missing;
    // Names are compared exactly, case included, and all missing ones are gathered for one
    // message. Extra columns on the server do no harm, because the statements name their columns.
    for (const TEngineColumn& column : FTable.Columns)
        if (!present.contains(column.Name)) missing << QStringLiteral("«%1»").arg(column.Name);
    if (!missing.isEmpty()) {
        throw EStoreError(QStringLiteral("В таблице %1 на сервере реестра (%2) не хватает "
                                         "столбцов: %3. Это не реестр сумок.")
                              .arg(FTable.Name, FServerName, missing.join(QStringLiteral(", "))));
    }
}

// Fetches the whole table in one result, held in memory until the function returns. It bypasses
// Exec, whose refusals speak of a record not saved or not deleted.
void TPostgresEngine::ReadRows(TRowSink& sink) {
    Connect();
    TResult result(PQexec(FConnection, FSelectSql.constData()));
    if (!result.Ok()) {
        throw EStoreError(QStringLiteral("Не удалось прочитать реестр на сервере (%1): %2")
                              .arg(FServerName, ServerText(PQresultErrorMessage(result.Get()))));
    }
    const int rows = result.Rows();
    const int columns = int(FTable.Columns.size());
    sink.Reserve(size_t(rows));
    std::string packed;
    for (int row = 0; row < rows; ++row) {
        // One buffer serves all the rows, so it must be emptied each time or a row would carry the
        // bytes of those before it.
        packed.clear();
        TPackedWriter<std::string> out(packed);
        for (int column = 0; column < columns; ++column) {
            // Asked before the value is read, because an SQL null would otherwise be packed as an
            // empty text or as zero.
            if (result.IsNull(row, column + 1)) {
                out.Null();
                continue;
            }
            const char* text = result.Value(row, column + 1);
            if (FTable.Columns[size_t(column)].Kind == TFieldKind::Integer)
                out.Int32(qint32(std::strtol(text, nullptr, 10)));
            else
                out.Text(text, PQgetlength(result.Get(), row, column + 1));
        }
        sink.Add(std::strtoll(result.Value(row, 0), nullptr, 10), packed);
    }
}

std::unique_ptr<TRegisterWrite> TPostgresEngine::BeginWrite(TWriteKind kind) {
    return std::make_unique<TPostgresWrite>(*this, kind);
}

// Call it within a write: the lock lasts until the transaction ends, and outside one it would be
// gone as soon as its statement finished. Two different numbers may share a hash, which costs a
// needless wait but no wrong answer, since the query below compares the values themselves. An
// empty value is never reported as taken.
bool TPostgresEngine::ValueTaken(int column, const QString& value, TRowKey own) {
    // The number is locked for the rest of the write: a second desk checking the same number
    // waits here until this write has committed, and then finds it taken.
    Exec("SELECT pg_catalog.pg_advisory_xact_lock(20191, pg_catalog.hashtext($1))", {value},
         TWriteKind::Post);
    const QString name = Quoted(FTable.Columns[size_t(column)].Name);
    const QByteArray sql = QStringLiteral(
                               "SELECT 1 FROM %1 WHERE %2 = $1 AND %2 <> '' AND id IS "
                               "DISTINCT FROM $2::bigint LIMIT 1")
                               .arg(Quoted(QString::fromLatin1(kServerSchema)) +
                                        QLatin1Char('.') + Quoted(FTable.Name),
                                    name)
                               .toUtf8();
    // For a new row $2 is null, and id IS DISTINCT FROM NULL holds for every row, so all are
    // compared. For an existing row, say key 7, row 7 is passed over and keeps its own number
    // without a clash.
    const TResult result =
        Exec(sql, {value, own == kNewRowKey ? QVariant() : QVariant(own)}, TWriteKind::Post);
    return result.Rows() > 0;
}

// The values must come in the order of FTable.Columns. RETURNING id brings back the key the server
// assigned as the only field of the only row.
TRowKey TPostgresEngine::Insert(const std::vector<QVariant>& values) {
    const TResult result = Exec(FInsertSql, values, TWriteKind::Post);
    return std::strtoll(result.Value(0, 0), nullptr, 10);
}

// False means that no row with this key still holds the read values: it was changed or deleted
// meanwhile. RowExists can tell the two cases apart.
bool TPostgresEngine::Update(TRowKey key, const std::vector<QVariant>& read,
                             const std::vector<QVariant>& values) {
    std::vector<QVariant> bound{QVariant(key)};
    bound.insert(bound.end(), values.begin(), values.end());
    bound.insert(bound.end(), read.begin(), read.end());
    const TResult result = Exec(FUpdateSql, bound, TWriteKind::Post);
    // libpq gives the number of affected rows as text. The id is the primary key, so it is "1" or
    // "0".
    return std::strcmp(PQcmdTuples(result.Get()), "1") == 0;
}

// Deletes only a row that still holds the values read, so another desk's change is not thrown away
// unseen; false then means nothing was deleted.
bool TPostgresEngine::Delete(TRowKey key, const std::vector<QVariant>& read) {
    std::vector<QVariant> bound{QVariant(key)};
    bound.insert(bound.end(), read.begin(), read.end());
    const TResult result = Exec(FDeleteSql, bound, TWriteKind::Delete);
    return std::strcmp(PQcmdTuples(result.Get()), "1") == 0;
}

bool TPostgresEngine::RowExists(TRowKey key, TWriteKind kind) {
    const TResult result = Exec(FExistsSql, {QVariant(key)}, kind);
    return result.Rows() > 0;
}

// Creates the table and its index in one transaction, so a failure halfway leaves neither behind.
void CreateServerRegister(const QString& connectionString) {
    const QString server = DescribeServer(connectionString);
    QString reason;
    pg_conn* connection = ConnectWith(PlanConnection(connectionString, QString()), &reason);
    // Finishing the connection also abandons its open transaction. With a null connection PQfinish
    // does nothing, so the first check can use this too.
    const auto fail = [&](const QString& message) {
        PQfinish(connection);
        throw EStoreError(message);
    };
    if (connection == nullptr)
        fail(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                 .arg(server, reason));
    const auto exec = [&](const QString& sql) {
        PGresult* result = PQexec(connection, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        // Text and state are copied before PQclear, because libpq's pointers lead into the result.
        const QString text = ServerText(PQresultErrorMessage(result));
        const QByteArray state = PQresultErrorField(result, PG_DIAG_SQLSTATE)
                                     ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE))
                                     : QByteArray();
        PQclear(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        // The SQLSTATE for a relation that already exists; BEGIN has changed nothing by then, so
        // the existing table is left as it was.
        if (state == "42P07")
            fail(QStringLiteral("На сервере реестра (%1) таблица Clients уже есть: новый реестр "
                                "не создан, существующий не изменён.")
                     .arg(server));
        fail(QStringLiteral("Не удалось создать реестр на сервере (%1): %2").arg(server, text));
    };
    exec(QStringLiteral("BEGIN"));
    for (const QString& statement : TPostgresEngine::SchemaStatements()) exec(statement);
    exec(QStringLiteral("COMMIT"));
    PQfinish(connection);
}

namespace {

// A value in COPY's text format: \N for a null, the escapes of tab, line breaks and backslash.
void AppendCopyValue(QByteArray& line, const TImportValue& value) {
    switch (value.Type) {
        case TImportValue::Kind::Null:
            // Cannot be confused with a text made of those two characters, since a backslash
            // within a text is doubled.
            line += "\\N";
            return;
        case TImportValue::Kind::Integer:
            line += QByteArray::number(value.Integer);
            return;
        case TImportValue::Kind::Real:
            // Seventeen significant digits bring a double back exactly. A whole number is written
            // without a point, 5.0 as "5", so an integer column accepts it.
            line += QByteArray::number(value.Real, 'g', 17);
            return;
        case TImportValue::Kind::Text:
        case TImportValue::Kind::Blob:
            for (const char c : value.Bytes) {
                switch (c) {
                    case '\\':
                        line += "\\\\";
                        break;
                    case '\t':
                        line += "\\t";
                        break;
                    case '\n':
                        line += "\\n";
                        break;
                    case '\r':
                        line += "\\r";
                        break;
                    default:
                        line += c;
                }
            }
            return;
    }
}

}  // namespace

TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress) {
    const QString sourcePath = QDir::cleanPath(QDir::current().absoluteFilePath(source));
    const QString server = DescribeServer(connectionString);
    const TConnectionPlan plan = PlanConnection(connectionString, QString());
    // The source is opened before the server is contacted, so an unreadable one fails without
    // touching the server.
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);
    QString reason;
    pg_conn* connection = ConnectWith(plan, &reason);
    const auto fail = [&](const QString& detail) {
        PQfinish(connection);  // an open transaction goes with the connection: nothing is kept
        throw EStoreError(
            QStringLiteral("Реестр не перенесён на сервер (%1): %2").arg(server, detail));
    };
    if (connection == nullptr) fail(QStringLiteral("не удалось подключиться: %1").arg(reason));
    const auto exec = [&](const QString& sql) {
        PGresult* result = PQexec(connection, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const bool exists = state != nullptr && std::strcmp(state, "42P07") == 0;
        const QString text = ServerText(PQresultErrorMessage(result));
        // COPY_IN is the success state of the COPY statement, after which the server waits for
        // data. The result passes to the caller, who has to clear it.
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN)
            return result;
        PQclear(result);
        if (exists) fail(QStringLiteral("таблица Clients там уже есть, она не изменена"));
        fail(text);
        // Never reached, as fail throws; it gives the lambda the same return type on every path.
        return static_cast<PGresult*>(nullptr);
    };
    PQclear(exec(QStringLiteral("BEGIN")));
    for (const QString& statement : TPostgresEngine::SchemaStatements()) PQclear(exec(statement));
    QStringList columns;
    // The fields of each source row are sent in this same order. The id is not listed, so the
    // server numbers the rows as they arrive.
    for (const QString& column : RegisterColumns()) columns << Quoted(column);
    PQclear(exec(QStringLiteral("COPY \"public\".\"Clients\" (%1) FROM STDIN")
                     .arg(columns.join(", "))));

    TImportReport report;
    report.Source = sourcePath;
    report.Target = server;
    const qint64 total = reader->RowCount();
    TImportRow row;
    QByteArray buffer;
    while (reader->Next(row)) {
        for (size_t i = 0; i < row.size(); ++i) {
            // A row of "12", null and 7 goes out as 12, tab, \N, tab, 7 and a line feed.
            if (i > 0) buffer += '\t';
            AppendCopyValue(buffer, row[i]);
        }
        buffer += '\n';
        ++report.Bags;
        // Rows are collected and sent once more than 65536 bytes have gathered, which saves a call
        // per row and keeps memory use low for a large register.
        if (buffer.size() > (1 << 16)) {
            if (PQputCopyData(connection, buffer.constData(), int(buffer.size())) != 1)
                fail(ServerText(PQerrorMessage(connection)));
            buffer.clear();
        }
        if (progress && report.Bags % 1000 == 0) progress(report.Bags, total);
    }
    // Sends what is left below the threshold, then tells the server that the data is complete.
    if ((!buffer.isEmpty() &&
         PQputCopyData(connection, buffer.constData(), int(buffer.size())) != 1) ||
        PQputCopyEnd(connection, nullptr) != 1)
        fail(ServerText(PQerrorMessage(connection)));
    // Bad rows, such as a text too long for its column, show up only here. The results have to be
    // read until null before the connection takes another command.
    for (PGresult* result; (result = PQgetResult(connection)) != nullptr;) {
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const QString text = ServerText(PQresultErrorMessage(result));
        PQclear(result);
        if (!ok) fail(text);
    }
    // Runs in the same transaction and so sees the copied rows before they are committed.
    // Duplicates are reported and do not stop the import; min(id) lists them by where each number
    // first appears.
    PGresult* duplicates = exec(QStringLiteral(
        "SELECT \"Номер сумки\", pg_catalog.count(*) FROM \"public\".\"Clients\" "
        "WHERE \"Номер сумки\" <> '' GROUP BY "
        "\"Номер сумки\" HAVING pg_catalog.count(*) > 1 ORDER BY pg_catalog.min(id)"));
    for (int i = 0; i < PQntuples(duplicates); ++i)
        report.Duplicates.push_back({QString::fromUtf8(PQgetvalue(duplicates, i, 0)),
                                     std::strtoll(PQgetvalue(duplicates, i, 1), nullptr, 10)});
    PQclear(duplicates);
    PQclear(exec(QStringLiteral("COMMIT")));
    PQfinish(connection);
    // A last call with both numbers equal shows completion, also when the row count is no multiple
    // of 1000.
    if (progress) progress(report.Bags, report.Bags);
    return report;
}
