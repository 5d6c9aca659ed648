#include "store/sqlite/SqliteEngine.h"

#include "store/schema/RegisterColumns.h"

#include <sqlite3.h>
#include <QStringList>
#include <limits>
#include <string>

#include "store/PackedRow.h"
#include "store/StoreLog.h"
#include "store/schema/FileVersion.h"
#include "store/schema/HistorySchema.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SchemaVersion.h"
#include "store/schema/SqlQuoting.h"
#include "store/sqlite/SqliteStatement.h"

namespace {

// A column of the current result row, packed as TPackedWriter::Value packs the same value read
// as a QVariant; a stored integer that fits 32 bits in an integer field is kept as an int, as
// typed values are, and anything else a foreign register holds is kept as read.
void PackColumn(TPackedWriter<std::string>& out, sqlite3_stmt* statement, int column,
                TFieldKind kind) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            out.Null();
            return;
        case SQLITE_INTEGER: {
            const qint64 number = sqlite3_column_int64(statement, column);
            if (kind == TFieldKind::Integer && number >= std::numeric_limits<int>::min() &&
                number <= std::numeric_limits<int>::max()) {
                out.Int32(qint32(number));
            } else {
                out.Int64(number);
            }
            return;
        }
        case SQLITE_FLOAT:
            out.Real(sqlite3_column_double(statement, column));
            return;
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            out.Blob(bytes, sqlite3_column_bytes(statement, column));
            return;
        }
        default: {
            // SQLite keeps text as UTF-8, the packed form too: the bytes are copied as they are.
            const QByteArrayView text = SqliteColumnUtf8(statement, column);
            out.Text(text.data(), int(text.size()));
            return;
        }
    }
}

// A statement the connection keeps prepared, in use: reset, its values cleared, when the use ends.
class TPreparedUse {
public:
    explicit TPreparedUse(TSqliteStatement* statement) : FStatement(statement) {}
    ~TPreparedUse() {
        if (FStatement != nullptr) FStatement->Reset();
    }
    TPreparedUse(const TPreparedUse&) = delete;
    TPreparedUse& operator=(const TPreparedUse&) = delete;

    bool Ok() const { return FStatement != nullptr; }
    TSqliteStatement* operator->() const { return FStatement; }

private:
    TSqliteStatement* FStatement;
};

// One write between BEGIN IMMEDIATE and COMMIT: the write lock is taken first, so that a check
// made inside (a unique bag number, an unchanged row) still holds when the row is written.
// Rolled back unless committed. A refused BEGIN or COMMIT is the connection's message for a
// refused write of its kind.
class TSqliteRegisterWrite final : public TRegisterWrite {
public:
    TSqliteRegisterWrite(TADOConnection& connection, TWriteKind kind)
        : FConnection(connection), FKind(kind) {
        Run(QByteArrayLiteral("BEGIN IMMEDIATE"));
        FOpen = true;
    }
    ~TSqliteRegisterWrite() override {
        if (FOpen) sqlite3_exec(FConnection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TSqliteRegisterWrite(const TSqliteRegisterWrite&) = delete;
    TSqliteRegisterWrite& operator=(const TSqliteRegisterWrite&) = delete;

    void Commit() override {
        Run(QByteArrayLiteral("COMMIT"));
        FOpen = false;
    }

private:
    void Run(const QByteArray& sql) {
        if (sqlite3_exec(FConnection.Handle(), sql.constData(), nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            throw EStoreError(
                FConnection.WriteErrorMessage(SqliteError(FConnection.Handle()), FKind));
    }

    TADOConnection& FConnection;
    TWriteKind FKind;
    bool FOpen = false;
};

}  // namespace

namespace {

// Gives the connection `handle` the function kvirt_as_read, which the update's and the delete's
// check call (made again on each connection: a function lives with its connection).
void DefineAsRead(sqlite3* handle);

// kvirt_as_read(x): a text as the program reads it and would write it back (UTF-8 decoded, any
// byte that is not valid UTF-8 a replacement character, encoded again); any other value as it is.
void AsRead(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT) {
        sqlite3_result_value(context, arguments[0]);
        return;
    }
    const QByteArray bytes =
        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])),
                          sqlite3_value_bytes(arguments[0]))
            .toUtf8();
    sqlite3_result_text(context, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void DefineAsRead(sqlite3* handle) {
    if (handle != nullptr)
        sqlite3_create_function_v2(handle, "kvirt_as_read", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   AsRead, nullptr, nullptr, nullptr);
}

}  // namespace

TSqliteEngine::TSqliteEngine(TADOConnection& connection) : FConnection(connection) {}

void TSqliteEngine::DefineAsReadOnce() {
    // Once on each opening of the file: defined again, the function would have the prepared
    // statements that use it prepared anew.
    if (FAsReadOn != 0 && FAsReadOn == FConnection.Opening()) return;
    DefineAsRead(FConnection.Handle());
    FAsReadOn = FConnection.Opening();
}

void TSqliteEngine::Open(const TEngineTable& table) {
    FTable = table;
    FQuotedTable = QuotedIdentifier(FTable.Name);
    QStringList columns;
    QStringList marks;
    QStringList assignments;
    // The optimistic check: the row is written only if every column still holds what was read.
    QString unchanged = QStringLiteral("rowid = ?");
    for (const TEngineColumn& column : FTable.Columns) {
        const QString name = QuotedIdentifier(column.Name);
        columns << name;
        marks << QStringLiteral("?");
        assignments << name + QStringLiteral(" = ?");
        // A text is compared as the program read it: a text that is no valid UTF-8 (written by
        // another program) reads with replacement characters, and compared byte for byte it
        // would never match what the program read.
        unchanged +=
            QStringLiteral(" AND ") +
            (column.Kind == TFieldKind::WideString ? QStringLiteral("kvirt_as_read(%1)").arg(name)
                                                   : name) +
            QStringLiteral(" IS ?");
    }
    const QString separator = QStringLiteral(", ");
    FSelectSql = QStringLiteral("SELECT rowid");
    for (const QString& name : columns) FSelectSql += separator + name;
    FSelectSql += QStringLiteral(" FROM ") + FQuotedTable + QStringLiteral(" ORDER BY rowid");
    FInsertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                     .arg(FQuotedTable, columns.join(separator), marks.join(separator));
    FUpdateSql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                     .arg(FQuotedTable, assignments.join(separator), unchanged);
    FDeleteSql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(FQuotedTable, unchanged);

    FHistoryTriggers = SqliteHistoryTriggerStatements(FQuotedTable, HistoryDesk(), HistoryUser());

    if (!FConnection.Connected()) FConnection.Open();
    CheckColumns();
}

void TSqliteEngine::CheckColumns() {
    QStringList columns;
    TSqliteStatement query(FConnection.Handle(),
                           QByteArrayLiteral("SELECT name FROM pragma_table_info(?)"));
    int status = query.Ok() && query.BindAll({FTable.Name}) ? SQLITE_ROW : SQLITE_ERROR;
    while (status == SQLITE_ROW && (status = query.Step()) == SQLITE_ROW) columns << query.Text(0);
    if (status != SQLITE_DONE) {
        throw EStoreError(
            QStringLiteral("Не удалось прочитать таблицу %1 файла «%2»: %3")
                .arg(FTable.Name, FConnection.FilePath(), SqliteError(FConnection.Handle()).Text));
    }
    if (columns.isEmpty()) {
        throw EStoreError(
            QStringLiteral("В файле базы данных «%1» нет таблицы %2: это не реестр сумок.")
                .arg(FConnection.FilePath(), FTable.Name));
    }
    QStringList missing;
    for (const TEngineColumn& column : FTable.Columns)
        if (!columns.contains(column.Name)) missing << QStringLiteral("«%1»").arg(column.Name);
    if (!missing.isEmpty()) {
        throw EStoreError(
            QStringLiteral("В таблице %1 файла базы данных «%2» не хватает столбцов: "
                           "%3. Это не реестр сумок. Файл не изменён.")
                .arg(FTable.Name, FConnection.FilePath(), missing.join(QStringLiteral(", "))));
    }
}

void TSqliteEngine::ReadRows(TRowSink& sink) {
    const auto fail = [&](const QString& error) {
        throw EStoreError(QStringLiteral("Не удалось прочитать таблицу %1 файла «%2»: %3")
                              .arg(FTable.Name, FConnection.FilePath(), error));
    };
    // Every row is read at open, so this loop is the start-up's cost with a large register: it
    // runs on the SQLite handle itself and packs each value straight from the column.
    sqlite3* handle = FConnection.Handle();
    if (handle == nullptr) fail(QStringLiteral("нет соединения с базой данных"));

    TSqliteStatement count(handle, QStringLiteral("SELECT count(*) FROM ") + FQuotedTable);
    TSqliteStatement rows(handle, FSelectSql);
    if (!count.Ok() || !rows.Ok()) fail(QString::fromUtf8(sqlite3_errmsg(handle)));
    if (sqlite3_step(count.Get()) == SQLITE_ROW)
        sink.Reserve(size_t(sqlite3_column_int64(count.Get(), 0)));

    const int columnCount = int(FTable.Columns.size());
    // The most characters of each text column of the register's own (0: no bound): a text the
    // program cannot have written (a field's size, 50 to 255 characters) is refused here, where
    // every row passes anyway, rather than laid out in the window at every repaint.
    std::vector<int> sizes(size_t(columnCount), 0);
    for (int i = 0; i < columnCount; ++i)
        for (const TRegisterColumn& column : kRegisterColumns)
            if (FTable.Columns[size_t(i)].Kind == TFieldKind::WideString &&
                FTable.Columns[size_t(i)].Name == QString::fromUtf8(column.Name))
                sizes[size_t(i)] = column.Size;
    std::string packed;
    TPackedWriter writer(packed);
    int status;
    while ((status = sqlite3_step(rows.Get())) == SQLITE_ROW) {
        packed.clear();
        for (int i = 0; i < columnCount; ++i) {
            const int size = sizes[size_t(i)];
            if (size > 0 && sqlite3_column_type(rows.Get(), i + 1) == SQLITE_TEXT &&
                sqlite3_column_bytes(rows.Get(), i + 1) > size) {
                const QString text = rows.Text(i + 1);
                const qsizetype characters = text.toUcs4().size();
                if (characters > size) {
                    throw EStoreError(
                        QStringLiteral("В реестре «%1» у сумки «%2» (ключ %3) поле «%4» длиннее "
                                       "%5 символов (%6): такой записи программа не делает. "
                                       "Реестр не открыт, файл не изменён.")
                            .arg(FConnection.FilePath(),
                                 rows.Text(1).left(kRegisterColumns[kBagNumberColumn].Size),
                                 QString::number(sqlite3_column_int64(rows.Get(), 0)),
                                 FTable.Columns[size_t(i)].Name, QString::number(size),
                                 QString::number(characters)));
                }
            }
            PackColumn(writer, rows.Get(), i + 1, FTable.Columns[size_t(i)].Kind);
        }
        sink.Add(sqlite3_column_int64(rows.Get(), 0), packed);
    }
    if (status != SQLITE_DONE) fail(QString::fromUtf8(sqlite3_errmsg(handle)));
}

std::unique_ptr<TRegisterWrite> TSqliteEngine::BeginWrite(TWriteKind kind) {
    if (FConnection.ReadOnly()) throw EStoreError(FConnection.ReadOnlyMessage(kind));
    sqlite3* handle = FConnection.Handle();
    const auto refuse = [&] {
        throw EStoreError(FConnection.WriteErrorMessage(SqliteError(handle), kind));
    };
    // The triggers of this connection that write the history of every row it stores, changes
    // or deletes, looked for until they are there with the history's table and the file is of
    // the program's schema version (a connection made anew has no triggers): made outside a
    // transaction, so that a write rolled back keeps them. Once all is there on this opening of
    // the file it stays (a temporary trigger lives with its connection, and nobody removes the
    // table), and a write looks for nothing.
    const bool ready = FHistoryReadyOn != 0 && FHistoryReadyOn == FConnection.Opening();
    bool historyTable = ready;
    int triggers = ready ? int(FHistoryTriggers.size()) : 0;
    int stored = kRegisterFileVersion;
    if (!ready) {
        TSqliteStatement present(
            handle, QByteArrayLiteral("SELECT (SELECT count(*) FROM temp.sqlite_master WHERE type "
                                      "= 'trigger' AND name LIKE 'ClientsHistory%'), EXISTS "
                                      "(SELECT 1 FROM main.sqlite_master WHERE type = 'table' "
                                      "AND name = 'ClientsHistory'), (SELECT user_version FROM "
                                      "pragma_user_version)"));
        if (!present.Ok() || present.Step() != SQLITE_ROW) refuse();
        triggers = sqlite3_column_int(present.Get(), 0);
        historyTable = sqlite3_column_int(present.Get(), 1) != 0;
        stored = sqlite3_column_int(present.Get(), 2);
    }
    // A newer program changed the file since it was opened.
    if (stored > kRegisterFileVersion) {
        throw EStoreError(
            NewerSchemaMessage(QStringLiteral("Реестр «%1»").arg(FConnection.FilePath()), stored,
                               kRegisterFileVersion) +
            QLatin1Char(' ') + NotDoneText(kind));
    }
    if (triggers != int(FHistoryTriggers.size())) {
        for (const QString& statement : FHistoryTriggers)
            if (sqlite3_exec(handle, statement.toUtf8().constData(), nullptr, nullptr, nullptr) !=
                SQLITE_OK)
                refuse();
    }
    // A table there at the start of a write stays: nobody removes it.
    if (historyTable && stored == kRegisterFileVersion) FHistoryReadyOn = FConnection.Opening();
    auto write = std::make_unique<TSqliteRegisterWrite>(FConnection, kind);
    // A file of an older version, or of none recorded (made before the version was, or by
    // another program), is brought to the program's in the write's transaction, from what it
    // holds: without the history's table it is of the first version.
    if (stored != kRegisterFileVersion || !historyTable) {
        int version = historyTable ? qMax(stored, 2) : 1;
        for (; version < kRegisterFileVersion; ++version)
            for (const QString& statement : RegisterFileUpgradeStatements(version))
                if (sqlite3_exec(handle, statement.toUtf8().constData(), nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
                    refuse();
        if (sqlite3_exec(handle, RegisterFileVersionStatement().constData(), nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            refuse();
        qCInfo(LogStore).noquote()
            << QStringLiteral("Реестр «%1»: версия схемы %2 → %3 (при записи)")
                   .arg(FConnection.FilePath())
                   .arg(stored)
                   .arg(kRegisterFileVersion);
    }
    return write;
}

bool TSqliteEngine::ValueTaken(int column, const QString& value, TRowKey own) {
    const QString name = QuotedIdentifier(FTable.Columns[size_t(column)].Name);
    // The term "<> ''" repeats the condition of the register's partial unique index, so that
    // SQLite looks the number up in it.
    const TPreparedUse query(FConnection.Prepared(
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND %2 <> '' AND rowid IS NOT ? LIMIT 1")
            .arg(FQuotedTable, name)
            .toUtf8()));
    const int status =
        query.Ok() && query->BindAll({value, own == kNewRowKey ? QVariant() : QVariant(own)})
            ? query->Step()
            : SQLITE_ERROR;
    if (status != SQLITE_ROW && status != SQLITE_DONE) {
        throw EStoreError(
            FConnection.WriteErrorMessage(SqliteError(FConnection.Handle()), TWriteKind::Post));
    }
    return status == SQLITE_ROW;
}

// The writes run on statements the connection keeps prepared: a post prepares nothing, the
// history's triggers compiled into them once.
TRowKey TSqliteEngine::Insert(const std::vector<QVariant>& values) {
    const TPreparedUse query(FConnection.Prepared(FInsertSql.toUtf8()));
    bool ok = query.Ok();
    for (size_t i = 0; ok && i < values.size(); ++i) ok = query->Bind(int(i) + 1, values[i]);
    if (!ok || !query->Run()) RefusePost(SqliteError(FConnection.Handle()));
    return sqlite3_last_insert_rowid(FConnection.Handle());
}

bool TSqliteEngine::Update(TRowKey key, const std::vector<QVariant>& read,
                           const std::vector<QVariant>& values) {
    DefineAsReadOnce();
    const TPreparedUse query(FConnection.Prepared(FUpdateSql.toUtf8()));
    bool ok = query.Ok();
    int position = 1;
    for (size_t i = 0; ok && i < values.size(); ++i) ok = query->Bind(position++, values[i]);
    ok = ok && query->Bind(position++, key);
    for (size_t i = 0; ok && i < read.size(); ++i) ok = query->Bind(position++, read[i]);
    if (!ok || !query->Run()) RefusePost(SqliteError(FConnection.Handle()));
    return sqlite3_changes(FConnection.Handle()) != 0;
}

bool TSqliteEngine::Delete(TRowKey key, const std::vector<QVariant>& read) {
    DefineAsReadOnce();
    const TPreparedUse query(FConnection.Prepared(FDeleteSql.toUtf8()));
    bool ok = query.Ok() && query->Bind(1, key);
    for (size_t i = 0; ok && i < read.size(); ++i) ok = query->Bind(int(i) + 2, read[i]);
    if (!ok || !query->Run()) {
        throw EStoreError(
            FConnection.WriteErrorMessage(SqliteError(FConnection.Handle()), TWriteKind::Delete));
    }
    return sqlite3_changes(FConnection.Handle()) != 0;
}

bool TSqliteEngine::RowExists(TRowKey key, TWriteKind kind) {
    const TPreparedUse query(FConnection.Prepared(
        QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ?").arg(FQuotedTable).toUtf8()));
    const int status = query.Ok() && query->Bind(1, key) ? query->Step() : SQLITE_ERROR;
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        throw EStoreError(FConnection.WriteErrorMessage(SqliteError(FConnection.Handle()), kind));
    return status == SQLITE_ROW;
}

void TSqliteEngine::RefusePost(const TSqliteError& error) const {
    const QString message = FConnection.WriteErrorMessage(error, TWriteKind::Post);
    // The register's unique index on the bag number.
    if (error.Code == SQLITE_CONSTRAINT_UNIQUE) throw EValueTaken(message);
    throw EStoreError(message);
}
