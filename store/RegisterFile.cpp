/*
 * Builds the SQL that defines the bag register and uses it to create a new SQLite register file.
 * The statements draw their names, types and sizes from kRegisterColumns, so a change there
 * reaches the table, the index and the duplicates query together. CreateRegister checks the path,
 * creates an empty file of its own, then has WriteSchema fill it in one transaction, and removes
 * the file again when that fails.
 */
#include "store/RegisterFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include "store/Connection.h"
#include "store/SqlIdentifier.h"
#include "store/SqliteStatement.h"
#include "store/StoreError.h"

// The list is converted from UTF-8 once, at the first call, and lives until the program ends, so
// callers may keep the reference.
const QStringList& RegisterColumns() {
    static const QStringList columns = [] {
        QStringList names;
        for (const TRegisterColumn& column : kRegisterColumns)
            names << QString::fromUtf8(column.Name);
        return names;
    }();
    return columns;
}

QString RegisterColumnDefinitions(const QString& textType) {
    QStringList columns;
    for (const TRegisterColumn& column : kRegisterColumns) {
        // An integer column ignores `textType` and its Size of 0. With "varchar", the first column
        // becomes varchar(50) and the second plain integer.
        const QString type = column.Kind == TFieldKind::Integer
                                 ? QStringLiteral("integer")
                                 : QStringLiteral("%1(%2)").arg(textType).arg(column.Size);
        columns << QuotedIdentifier(QString::fromUtf8(column.Name)) + QLatin1Char(' ') + type;
    }
    return columns.join(QStringLiteral(", "));
}

QString BagNumberIndexStatement(const QString& table, bool unique) {
    // The condition "<> ''" leaves empty and null bag numbers out; the store's check of a new
    // number repeats it, so that the database looks the number up in this index.
    return QStringLiteral("CREATE %1INDEX \"Clients_BagNumber\" ON %2 (%3) WHERE %3 <> ''")
        .arg(unique ? QStringLiteral("UNIQUE ") : QString(), table,
             QuotedIdentifier(RegisterColumns()[kBagNumberColumn]));
}

QString DuplicateNumbersQuery(const QString& table, const QString& key,
                              const QString& functions) {
    // A null number fails the <> '' test just as an empty one does. With bags A, B, B, A under
    // keys 1 to 4 the answer is A 2, then B 2, since A's smallest key is 1 and B's is 2.
    return QStringLiteral("SELECT %1, %4count(*) FROM %2 WHERE %1 <> '' GROUP BY %1 HAVING "
                          "%4count(*) > 1 ORDER BY %4min(%3)")
        .arg(QuotedIdentifier(RegisterColumns()[kBagNumberColumn]), table, key, functions);
}

QString RegisterTableStatement() {
    return QStringLiteral("CREATE TABLE \"Clients\" (%1)")
        .arg(RegisterColumnDefinitions(QStringLiteral("text")));
}

QString RegisterIndexStatement(bool unique) {
    return BagNumberIndexStatement(QStringLiteral("\"Clients\""), unique);
}

QStringList RegisterSchemaStatements() {
    return {RegisterTableStatement(), RegisterIndexStatement(true)};
}

namespace {

QString WriteSchema(const QString& path) {
    TSqliteDatabase database;
    // Opened without SQLITE_OPEN_CREATE: the file must exist already, and CreateRegister has just
    // made it.
    if (database.Open(TADOConnection::SqliteUri(path, false).toUtf8(), SQLITE_OPEN_READWRITE) !=
        SQLITE_OK)
        return database.Error().Text;
    QStringList statements = RegisterSchemaStatements();
    // The table and its index are committed together. The first statement that fails ends the
    // work, and its error text is returned; an empty string means success.
    statements.prepend(QStringLiteral("BEGIN IMMEDIATE"));
    statements.append(QStringLiteral("COMMIT"));
    for (const QString& statement : statements)
        if (database.Exec(statement.toUtf8()) != SQLITE_OK) return database.Error().Text;
    return {};
}

}  // namespace

void CreateRegister(const QString& folder, const QString& fileName) {
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(fileName));
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is missing, so a dangling link is
    // looked for separately.
    if (info.exists() || info.isSymLink()) {
        throw EStoreError(QStringLiteral("Файл «%1» уже существует: новый реестр не создан, "
                                         "существующий файл не изменён.")
                              .arg(path));
    }
    if (!QFileInfo(info.absolutePath()).isDir()) {
        throw EStoreError(QStringLiteral("Нет папки «%1»: реестр «%2» не создан.")
                              .arg(info.absolutePath(), path));
    }
    // NewOnly creates the file or fails if it appeared meanwhile, so that an existing file is
    // never opened for writing. An empty file is an empty SQLite database.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Looks again to tell a file that appeared since the first check from another failure,
        // such as missing rights, which is reported in the system's words.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            throw EStoreError(QStringLiteral("Файл «%1» уже существует: новый реестр не создан, "
                                             "существующий файл не изменён.")
                                  .arg(path));
        }
        throw EStoreError(
            QStringLiteral("Не удалось создать файл «%1»: %2").arg(path, file.errorString()));
    }
    file.close();
    const QString failure = WriteSchema(path);
    if (!failure.isEmpty()) {
        // Only a file made by this very call gets here, so removing it destroys nobody's data and
        // leaves the name free for another try.
        QFile::remove(path);
        throw EStoreError(
            QStringLiteral("Не удалось создать реестр в файле «%1»: %2").arg(path, failure));
    }
}
