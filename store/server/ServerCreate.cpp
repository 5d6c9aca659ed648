/*
 * Carries a register's creation from connection to COMMIT in one session; an error thrown on the
 * way skips the COMMIT, and the session's destructor closes the connection.
 */
#include "store/server/ServerCreate.h"

#include "store/server/ServerSession.h"
#include "store/server/ServerStates.h"

void CreateServerRegister(const QString& connectionString, int pageWidth) {
    const QString server = DescribeServer(connectionString);
    pg_conn* connection = ConnectToServer(connectionString, server);
    const TSchemaSession session(connection, [&](const QString& text, const QByteArray& state) {
        if (state == kDuplicateTable) {
            return QStringLiteral(
                       "На сервере реестра (%1) таблица Clients уже есть: новый "
                       "реестр не создан, существующий не изменён.")
                .arg(server);
        }
        return QStringLiteral("Не удалось создать реестр на сервере (%1): %2").arg(server, text);
    });
    session.CreateTable(pageWidth);
    // Has to follow CreateTable, which makes the paging table updated here, and precede the
    // COMMIT, so that table and identifier are stored together.
    RecordServerSystem(session, CurrentServerSystem(session));
    session.Exec(QStringLiteral("COMMIT"));
}
