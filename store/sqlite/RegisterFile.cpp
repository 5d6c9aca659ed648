/*
 * Creates new register files and examines the schema of existing ones. CreateRegister claims the
 * path with an empty file, lets WriteSchema fill it through SQLite, and deletes it again if that
 * fails. ForeignSchemaObject works on a connection that is already open: it goes through triggers
 * and views, then tables, then indexes, and returns words for the first object it objects to,
 * which ForeignSchemaMessage puts into the refusal.
 */
#include "store/sqlite/RegisterFile.h"

#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "store/StoreError.h"
#include "store/schema/RegisterSchema.h"
#include "store/sqlite/SqliteStatement.h"

namespace {

// Returns SQLite's words for the first failure, or an empty string on success. The database object
// is local, so CreateRegister deletes the file of a failed attempt only after this function has
// returned.
QString WriteSchema(const QString& path) {
    TSqliteDatabase database;
    if (database.OpenFile(path, false) != SQLITE_OK) return database.Error().Text;
    QStringList statements = RegisterSchemaStatements();
    // One transaction around all the statements: the file gets the whole schema or none of it, and
    // a failure in the middle returns before COMMIT.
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
    // exists() follows a symbolic link and is false for one whose target is missing, so the link
    // itself is asked about too. Otherwise a dangling link would pass as a free name.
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
        // Tells a file that appeared since the first check from other failures, such as a folder
        // without write permission, which get the system's words below.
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
        // Reached only after NewOnly has succeeded, so the file removed is the one created above
        // and not somebody's earlier register.
        QFile::remove(path);
        throw EStoreError(
            QStringLiteral("Не удалось создать реестр в файле «%1»: %2").arg(path, failure));
    }
}

namespace {

// Brings SQL to one line with single spaces and folded case, so that statements can be compared as
// text: "CREATE INDEX a", a line break and "  ON T" become "create index a on t". Names and
// literals inside quotes are folded as well, so only compare the result with text treated the same
// way.
QString Simplified(const QString& sql) {
    return QString(sql).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified().toCaseFolded();
}

}  // namespace

QString ForeignSchemaObject(sqlite3* db) {
    // Throws, so nothing after a call of it runs. It takes the connection's latest error and must
    // therefore be called before another SQLite call replaces that error.
    const auto fail = [&] { throw EStoreError(SqliteError(db).Text); };
    {
        // One row is enough to refuse the file. "trigger" sorts before "view", so a file with both
        // is reported by its trigger.
        TSqliteStatement code(
            db, QByteArrayLiteral("SELECT type, name, tbl_name FROM main.sqlite_master WHERE "
                                  "type IN ('trigger', 'view') ORDER BY type, name LIMIT 1"));
        if (!code.Ok()) fail();
        const int step = code.Step();
        if (step == SQLITE_ROW) {
            return code.Text(0) == QLatin1String("trigger")
                       ? QStringLiteral("триггер «%1» таблицы «%2»").arg(code.Text(1), code.Text(2))
                       : QStringLiteral("представление «%1»").arg(code.Text(1));
        }
        // A step that is neither a row nor the end is a read error; passing over it would report
        // an unread schema as having nothing foreign.
        if (step != SQLITE_DONE) fail();
    }
    {
        // `wr` is 1 for a table made WITHOUT ROWID. Virtual and shadow tables are refused under
        // any name, while `wr` matters only for the register's own table.
        TSqliteStatement tables(
            db, QByteArrayLiteral("SELECT name, type, wr FROM pragma_table_list WHERE "
                                  "schema = 'main' ORDER BY name"));
        if (!tables.Ok()) fail();
        int step;
        while ((step = tables.Step()) == SQLITE_ROW) {
            const QString name = tables.Text(0);
            const QString type = tables.Text(1);
            if (type == QLatin1String("virtual") || type == QLatin1String("shadow"))
                return QStringLiteral("виртуальная таблица «%1»").arg(name);
            if (name.compare(RegisterTableName(), Qt::CaseInsensitive) == 0 &&
                sqlite3_column_int(tables.Get(), 2) != 0)
                return QStringLiteral("таблица «%1» без rowid (WITHOUT ROWID)").arg(name);
        }
        if (step != SQLITE_DONE) fail();
    }
    // The condition of the program's bag-number index ("Номер сумки" <> ''), however its index
    // is named and quoted: the one condition an index of a register may have.
    const auto condition = [](const QString& sql) {
        // Expects SQL from Simplified: the search needs lower case and single spaces. The 7
        // skipped characters are " where " itself, so an ending of: where "a" <> '' gives: a <>
        // ''. Without a WHERE the result is empty.
        const qsizetype where = sql.lastIndexOf(QLatin1String(" where "));
        return where < 0 ? QString()
                         : QString(sql.mid(where + 7)).remove(QLatin1Char('"')).simplified();
    };
    // The program's own statement goes through the same two steps as the file's indexes, so
    // differences of case, spacing and double quotes do not count.
    const QString own = condition(Simplified(RegisterIndexStatement(true)));
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text and are left
    // out. `partial` marks an index with a WHERE, and a cid of -2 marks a key column that is an
    // expression, so a count above 0 means at least one such column.
    TSqliteStatement indexes(
        db, QByteArrayLiteral("SELECT m.name, m.tbl_name, m.sql, l.partial, (SELECT "
                              "count(*) FROM pragma_index_xinfo(m.name) x WHERE x.key AND "
                              "x.cid = -2) FROM main.sqlite_master m JOIN "
                              "pragma_index_list(m.tbl_name) l ON l.name = m.name WHERE "
                              "m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name"));
    if (!indexes.Ok()) fail();
    int step;
    while ((step = indexes.Step()) == SQLITE_ROW) {
        const QString name = indexes.Text(0);
        const QString table = indexes.Text(1);
        const bool partial = sqlite3_column_int(indexes.Get(), 3) != 0;
        const bool expression = sqlite3_column_int(indexes.Get(), 4) != 0;
        const QString sql = Simplified(indexes.Text(2));
        if (expression)
            return QStringLiteral("индекс «%1» таблицы «%2» по выражению").arg(name, table);
        // The known condition is accepted on the register's table only; the same condition on
        // another table's index is refused.
        if (partial &&
            (condition(sql) != own || table.compare(RegisterTableName(), Qt::CaseInsensitive) != 0))
            return QStringLiteral("индекс «%1» таблицы «%2» с условием").arg(name, table);
    }
    if (step != SQLITE_DONE) fail();
    return QString();
}

// Both values are put in by one arg() call, so a path that itself contains "%2" is not filled in a
// second time. The path appears twice, the second time inside the import command.
QString ForeignSchemaMessage(const QString& path, const QString& object) {
    return QStringLiteral(
               "В файле базы данных «%1» есть %2: такого программа не делает и реестр с ним не "
               "открывает. Реестр не открыт, файл не изменён. Сумки этого файла можно перенести в "
               "новый, чистый реестр: kvirt-register import «%1» НОВАЯ_ПАПКА (переносятся только "
               "сумки).")
        .arg(path, object);
}

// SQLite keeps this number in the file's header, and it is 0 in a new database until something
// sets it.
int FileSchemaVersion(sqlite3* db) {
    TSqliteStatement version(db, QByteArrayLiteral("PRAGMA user_version"));
    return version.Ok() && version.Step() == SQLITE_ROW ? sqlite3_column_int(version.Get(), 0) : 0;
}
