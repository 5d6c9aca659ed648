// The table `Clients` of an SQLite register, read-only, in rowid order: how a register moves to
// another folder. Values are copied as they are stored, an empty text becoming null.
#include <sqlite3.h>

#include <QFile>
#include <QUrl>
#include <memory>

#include "store/BusyTimeout.h"
#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SqlQuoting.h"
#include "store/sqlite/SqliteStatement.h"
#include "store/upkeep/RegisterSource.h"

namespace {

// The constructor does all the checking and prepares the rows' statement, so an object that exists
// stands before its first row. Next() then moves that one statement forward, a row per call, with
// no way back. A failure at either stage leaves as an EStoreError.
class TSqliteRegisterSource final : public TRegisterSource {
public:
    explicit TSqliteRegisterSource(const QString& path) : FPath(path) { Open(); }

    qint64 RowCount() const override { return FCount; }
    QString FormatName() const override { return QStringLiteral("реестр SQLite"); }

    // False means the rows ran out. A status that is neither a row nor the end goes to Fail(), so
    // a file that is damaged or locked halfway cannot pass for a shorter register.
    bool Next(TImportRow& row) override {
        const int status = FRows->Step();
        if (status == SQLITE_DONE) return false;
        if (status != SQLITE_ROW) Fail();
        // Cell i belongs to the i-th name of RegisterColumns(), the order in which Open() lists
        // the columns in its SELECT. The row must not have more cells than that list has names.
        for (int i = 0; i < int(row.size()); ++i) ReadColumn(i, row[size_t(i)]);
        return true;
    }

private:
    void Open() {
        // Read-only: the source's bytes never change (no journal is rolled back, nothing is
        // written).
        if (FDatabase.OpenFile(FPath, true) != SQLITE_OK) Fail();
        if (!HasTable()) {
            throw EStoreError(
                QStringLiteral("В базе данных SQLite «%1» нет таблицы Clients: это не реестр "
                               "сумок. %2")
                    .arg(FPath, NotBroughtOver()));
        }
        CheckColumns();
        // The columns are named one by one, so the order in which the source table declares them
        // does not matter, and columns beyond the register's are left out.
        QString select = QStringLiteral("SELECT ");
        const QStringList& columns = RegisterColumns();
        for (qsizetype i = 0; i < columns.size(); ++i)
            select += (i ? QStringLiteral(", ") : QString()) + QuotedIdentifier(columns[i]);
        select += QStringLiteral(" FROM %1 ORDER BY rowid").arg(QuotedRegisterTable());
        FRows = Prepare(select);
        const auto count =
            Prepare(QStringLiteral("SELECT count(*) FROM %1").arg(QuotedRegisterTable()));
        if (count->Step() == SQLITE_ROW) FCount = sqlite3_column_int64(count->Get(), 0);
    }

    void ReadColumn(int i, TImportValue& value) const {
        sqlite3_stmt* rows = FRows->Get();
        // The type is asked of each value, since SQLite lets one column hold an integer in one row
        // and a text in the next. It is asked before the value is read, because a converting read
        // would leave the type undefined.
        switch (sqlite3_column_type(rows, i)) {
            case SQLITE_NULL:
                value.SetNull();
                break;
            case SQLITE_INTEGER:
                value.SetInteger(sqlite3_column_int64(rows, i));
                break;
            case SQLITE_FLOAT:
                value.Type = TImportValue::Kind::Real;
                value.Real = sqlite3_column_double(rows, i);
                break;
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, i));
                value.Type = TImportValue::Kind::Blob;
                // QByteArray takes a copy, which is needed because SQLite's own buffer is valid
                // only until the next step. A blob of zero length comes as a null pointer with
                // size 0 and gives an empty array.
                value.Bytes = QByteArray(bytes, sqlite3_column_bytes(rows, i));
                break;
            }
            default: {
                value.SetText(SqliteColumnBytes(rows, i));
                break;
            }
        }
    }

    // Reports the connection's latest error, so it is called straight after the step or prepare
    // that failed. Damage and a busy file get messages of their own; the rest share the general
    // one.
    [[noreturn]] void Fail() const {
        // Without a connection there is no error to ask for; SQLITE_CANTOPEN then leads to the
        // general message with the fixed detail text.
        const int code = FDatabase ? FDatabase.Error().Primary() : SQLITE_CANTOPEN;
        const QString detail =
            FDatabase ? FDatabase.Error().Text : QStringLiteral("не удалось открыть файл");
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
            throw EStoreError(QStringLiteral("Файл «%1» — повреждённая база данных SQLite: %2. %3")
                                  .arg(FPath, detail, NotBroughtOver()));
        }
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            throw EStoreError(FileBusyOnReadMessage(FPath, kBusyTimeoutMilliseconds) +
                              QLatin1Char(' ') + NotBroughtOver());
        }
        throw EStoreError(QStringLiteral("Не удалось прочитать базу данных SQLite «%1»: %2. %3")
                              .arg(FPath, detail, NotBroughtOver()));
    }

    // Returns a statement that is ready to step or throws, so callers do not test the result.
    std::unique_ptr<TSqliteStatement> Prepare(const QString& sql) const {
        auto statement = std::make_unique<TSqliteStatement>(FDatabase.Get(), sql);
        if (!statement->Ok()) Fail();
        return statement;
    }

    // Names are compared without regard to ASCII case, as SQLite itself compares table names: a
    // table `clients` is found too. A view of that name is not accepted.
    bool HasTable() const {
        const int status =
            Prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                                   "%1 COLLATE NOCASE")
                        .arg(SqlLiteral(RegisterTableName())))
                ->Step();
        // Only SQLITE_DONE means that the table is absent; a read error must not be reported as
        // "not a register".
        if (status != SQLITE_ROW && status != SQLITE_DONE) Fail();
        return status == SQLITE_ROW;
    }

    // Column names must match exactly, case included. Extra columns are allowed, and the first
    // missing one is named in the message.
    void CheckColumns() const {
        const auto statement = Prepare(QStringLiteral("SELECT name FROM pragma_table_info(%1)")
                                           .arg(SqlLiteral(RegisterTableName())));
        QStringList present;
        int status;
        while ((status = statement->Step()) == SQLITE_ROW) present << statement->Text(0);
        // The loop also ends on an error, and the list would then be cut short and a present
        // column reported as missing.
        if (status != SQLITE_DONE) Fail();
        for (const QString& column : RegisterColumns()) {
            if (!present.contains(column)) {
                throw EStoreError(QStringLiteral("В таблице Clients базы данных SQLite «%1» нет "
                                                 "столбца «%2»: это не реестр сумок. %3")
                                      .arg(FPath, column, NotBroughtOver()));
            }
        }
    }

    QString FPath;
    // The rows' statement is finalised before its connection is closed.
    TSqliteDatabase FDatabase;
    // Members are destroyed in reverse order of declaration, so this one has to stay below
    // FDatabase.
    std::unique_ptr<TSqliteStatement> FRows;
    qint64 FCount = 0;
};

}  // namespace

// The caller owns the source. The result is never null: a file that cannot be used throws here,
// before a row is asked for.
std::unique_ptr<TRegisterSource> OpenSqliteRegisterSource(const QString& path) {
    return std::make_unique<TSqliteRegisterSource>(path);
}
