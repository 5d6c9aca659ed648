/*
 * Asks a PostgreSQL register for its schema version and for its paging. Every query goes through
 * Ask, which returns one text value or throws EStoreError with the server, port and database named
 * by Where. ServerRegisterVersion first asks about the version table and reads it through
 * StoredServerVersion only on a yes, so the limit on newer versions is checked in one place.
 */
#include "store/server/ServerVersion.h"

#include <libpq-fe.h>

#include <cstdlib>

#include "store/StoreError.h"
#include "store/schema/SchemaVersion.h"
#include "store/schema/ServerSchema.h"
#include "store/server/PostgresConnection.h"

namespace {

QString Where(pg_conn* connection) {
    return QStringLiteral("сервер %1, порт %2, база %3")
        .arg(QString::fromUtf8(PQhost(connection)), QString::fromUtf8(PQport(connection)),
             QString::fromUtf8(PQdb(connection)));
}

// The one value of `sql`, a question of one row and one column.
QByteArray Ask(pg_conn* connection, const QString& sql) {
    const TServerResult result(PQexec(connection, sql.toUtf8().constData()));
    // A query that succeeds with no row, or with several, is refused like a failed one; its
    // message then says that there was no answer.
    if (!result.Ok() || result.Rows() != 1) {
        throw EStoreError(QStringLiteral("Не удалось прочитать реестр на сервере (%1): %2")
                              .arg(Where(connection),
                                   result.Ok() ? QStringLiteral("нет ответа") : result.Text()));
    }
    return QByteArray(result.Value(0, 0));
}

}  // namespace

int ServerRegisterVersion(pg_conn* connection) {
    // PostgreSQL writes a boolean as "t" or "f" in text results.
    return Ask(connection, ServerVersionTableQuery()) == "t" ? StoredServerVersion(connection) : 0;
}

int StoredServerVersion(pg_conn* connection) {
    const int version = std::atoi(Ask(connection, ServerVersionQuery()).constData());
    // A version equal to kServerRegisterVersion or lower is returned; what to do about an older
    // register is left to the caller.
    if (version > kServerRegisterVersion) {
        throw EStoreError(
            NewerSchemaMessage(QStringLiteral("Реестр на сервере (%1)").arg(Where(connection)),
                               version, kServerRegisterVersion) +
            QStringLiteral(" Реестр не открыт, на сервере ничего не изменено."));
    }
    return version;
}

bool ServerRegisterPaged(pg_conn* connection) {
    return Ask(connection, ServerPagingQuery()).startsWith('t');
}
