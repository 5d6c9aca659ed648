/*
 * Runs the schema commands' statements over one libpq connection. The connection made by
 * ConnectToServer is handed to a TSchemaSession, which then owns it. Both Exec overloads throw
 * through Fail on a refusal, so a caller's next step runs only once the one before has succeeded.
 */
#include "store/server/ServerSession.h"

#include <libpq-fe.h>

#include <vector>

#include "store/StoreError.h"
#include "store/schema/ServerSchema.h"
#include "store/schema/SqlQuoting.h"

pg_conn* ConnectToServer(const QString& connectionString, const QString& server) {
    QString reason;
    pg_conn* connection = ConnectWith(PlanConnection(connectionString, QString()), &reason);
    if (connection == nullptr) {
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(server, reason));
    }
    return connection;
}

TSchemaSession::~TSchemaSession() {
    PQfinish(FConnection);
}

TServerResult TSchemaSession::Exec(const QString& sql, bool copyIn) const {
    TServerResult result(PQexec(FConnection, sql.toUtf8().constData()));
    if (result.Ok() || (copyIn && result.CopyIn())) return result;
    Fail(result.Text(), result.State());
}

void TSchemaSession::Begin() const {
    Exec(QStringLiteral("BEGIN"));
    // pg_temp is named last on purpose: left out of the path, PostgreSQL would search it first for
    // tables. LOCAL ends the setting with the transaction.
    Exec(QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"));
    // What a step finds there already ("… already exists, skipping") is no news to the
    // administrator.
    Exec(QStringLiteral("SET LOCAL client_min_messages = warning"));
}

void TSchemaSession::CreateTable(int pageWidth, bool historyTrigger) const {
    Begin();
    for (const QString& statement : ServerSchemaStatements(pageWidth, historyTrigger))
        Exec(statement);
}

TServerResult TSchemaSession::Exec(const QString& sql, const QStringList& parameters) const {
    std::vector<QByteArray> values;
    std::vector<const char*> pointers;
    for (const QString& parameter : parameters) values.push_back(parameter.toUtf8());
    // The pointers borrow the bytes held in `values`, which must therefore outlive the
    // PQexecParams call. An empty text goes as an empty string, not as NULL.
    for (const QByteArray& value : values) pointers.push_back(value.constData());
    TServerResult result(PQexecParams(FConnection, sql.toUtf8().constData(), int(pointers.size()),
                                      nullptr, pointers.data(), nullptr, nullptr, 0));
    if (result.Ok()) return result;
    Fail(result.Text(), result.State());
}

QByteArray TSchemaSession::Value(const QString& sql) const {
    return QByteArray(Exec(sql).Value(0, 0));
}

QString CurrentServerSystem(const TSchemaSession& session) {
    // The privilege is asked for first because a refused call would abort the caller's open
    // transaction, and every later statement with it. The answer comes as text, "t" for true.
    const TServerResult allowed = session.Exec(QStringLiteral(
        "SELECT pg_catalog.has_function_privilege('pg_catalog.pg_control_system()', 'EXECUTE')"));
    if (QByteArray(allowed.Value(0, 0)) != "t") return QString();
    return QString::fromUtf8(
        session
            .Exec(QStringLiteral("SELECT system_identifier::pg_catalog.text FROM "
                                 "pg_catalog.pg_control_system()"))
            .Value(0, 0));
}

void RecordServerSystem(const TSchemaSession& session, const QString& system) {
    // An identifier that could not be read leaves the recorded one as it is.
    if (system.isEmpty()) return;
    session.Exec(QStringLiteral("UPDATE %1 SET %2 = $1")
                     .arg(QuotedServerTable(QString::fromLatin1(kServerPagingTable)),
                          QString::fromLatin1(kServerSystemColumn)),
                 QStringList{system});
}
