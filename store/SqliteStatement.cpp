#include "store/SqliteStatement.h"

#include <sqlite3.h>
#include <QSqlDriver>
#include <QSqlQuery>

#include "store/StoreError.h"

sqlite3* SqliteHandle(QSqlDatabase& database) {
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

TSqliteStatement::TSqliteStatement(sqlite3* handle, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    FOk = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &FStatement, nullptr) ==
          SQLITE_OK;
}

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(FStatement);
}

TSqliteWriteTransaction::TSqliteWriteTransaction(TADOConnection& connection, TWriteKind kind)
    : FConnection(connection), FKind(kind) {
    QSqlQuery query(FConnection.Database());
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        throw EStoreError(FConnection.WriteErrorMessage(query.lastError(), FKind));
    FOpen = true;
}

TSqliteWriteTransaction::~TSqliteWriteTransaction() {
    if (!FOpen) return;
    QSqlQuery query(FConnection.Database());
    query.exec(QStringLiteral("ROLLBACK"));
}

void TSqliteWriteTransaction::Commit() {
    QSqlQuery query(FConnection.Database());
    if (!query.exec(QStringLiteral("COMMIT")))
        throw EStoreError(FConnection.WriteErrorMessage(query.lastError(), FKind));
    FOpen = false;
}
