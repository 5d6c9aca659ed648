// The table `Clients` of an SQLite register, read-only, in rowid order: how a register moves to
// another folder. Values are copied as they are stored, an empty text becoming null.
#include <sqlite3.h>

#include <QFile>
#include <QUrl>

#include "store/BusyTimeout.h"
#include "store/RegisterFile.h"
#include "store/RegisterSource.h"
#include "store/SqlIdentifier.h"
#include "store/StoreError.h"

namespace {

// Reads a register's rows one at a time through a single SELECT that stays open for the object's
// whole life. Construction does all the checking: it opens the database, makes sure the table and
// its columns are there, then prepares the SELECT and counts the rows. Next then steps that
// statement and converts each value by its stored type. SQLite failures go through Fail, which
// turns the connection's last error into an EStoreError.
class TSqliteRegisterSource final : public TRegisterSource {
public:
    // A constructor that throws never gets its destructor run, so whatever Open had acquired is
    // released here before the exception goes on.
    explicit TSqliteRegisterSource(const QString& path) : FPath(path) {
        try {
            Open();
        } catch (...) {
            Release();
            throw;
        }
    }
    ~TSqliteRegisterSource() override { Release(); }

    qint64 RowCount() const override { return FCount; }
    QString FormatName() const override { return QStringLiteral("реестр SQLite"); }

    // Column i of the SELECT lands in row[i], so `row` follows the order of RegisterColumns().
    // Stop at the first false: stepping a finished statement again makes SQLite restart it from
    // the first row.
    bool Next(TImportRow& row) override {
        const int status = sqlite3_step(FRows);
        if (status == SQLITE_DONE) return false;
        if (status != SQLITE_ROW) Fail();
        for (int i = 0; i < int(row.size()); ++i) ReadColumn(i, row[size_t(i)]);
        return true;
    }

private:
    void Open() {
        // Read-only: the source's bytes never change (no journal is rolled back, nothing is
        // written).
        const QByteArray uri = "file:" + QUrl::toPercentEncoding(FPath, "/") + "?mode=ro";
        // Percent-encoding keeps a `?` or `#` in the path from ending the URI's file name:
        // `a?b.db` is passed as `a%3Fb.db`. Slashes stay as they are.
        if (sqlite3_open_v2(uri.constData(), &FDatabase, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                            nullptr) != SQLITE_OK)
            Fail();
        sqlite3_busy_timeout(FDatabase, kBusyTimeoutMilliseconds);
        if (!HasTable()) {
            throw EStoreError(
                QStringLiteral("В базе данных SQLite «%1» нет таблицы Clients: это не реестр "
                               "сумок. %2")
                    .arg(FPath, NotBroughtOver()));
        }
        // Must come before the SELECT: SQLite may take an unknown name in double quotes for a
        // string literal, and a missing column would then yield its own name in every row instead
        // of an error.
        CheckColumns();
        QString select = QStringLiteral("SELECT ");
        const QStringList& columns = RegisterColumns();
        for (qsizetype i = 0; i < columns.size(); ++i)
            select += (i ? QStringLiteral(", ") : QString()) + QuotedIdentifier(columns[i]);
        select += QStringLiteral(" FROM \"Clients\" ORDER BY rowid");
        FRows = Prepare(select);
        sqlite3_stmt* count = Prepare(QStringLiteral("SELECT count(*) FROM \"Clients\""));
        if (sqlite3_step(count) == SQLITE_ROW) FCount = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }

    // The statement goes first, since sqlite3_close refuses to close a connection with unfinalized
    // statements. Both calls accept null, so this works however far Open got.
    void Release() {
        sqlite3_finalize(FRows);
        FRows = nullptr;
        sqlite3_close(FDatabase);
        FDatabase = nullptr;
    }

    // The type is asked for each value, not once per column, because SQLite lets rows of one
    // column hold different types.
    void ReadColumn(int i, TImportValue& value) const {
        switch (sqlite3_column_type(FRows, i)) {
            case SQLITE_NULL:
                value.SetNull();
                break;
            case SQLITE_INTEGER:
                value.SetInteger(sqlite3_column_int64(FRows, i));
                break;
            case SQLITE_FLOAT:
                value.Type = TImportValue::Kind::Real;
                value.Real = sqlite3_column_double(FRows, i);
                break;
            case SQLITE_BLOB: {
                // The pointer lasts only until the next step, so the bytes are copied. For an
                // empty blob it is null with length 0, which gives an empty array still marked
                // Blob.
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(FRows, i));
                value.Type = TImportValue::Kind::Blob;
                value.Bytes = QByteArray(bytes, sqlite3_column_bytes(FRows, i));
                break;
            }
            default: {
                // The text is fetched before its length: fetching may convert it to UTF-8, and the
                // length must be that of the converted form.
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(FRows, i));
                value.SetText(QByteArray(bytes, sqlite3_column_bytes(FRows, i)));
                break;
            }
        }
    }

    [[noreturn]] void Fail() const {
        // The mask reduces an extended code to its primary one: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff
        // is 5, SQLITE_BUSY. Without a connection there is no code to ask for.
        const int code = FDatabase ? sqlite3_errcode(FDatabase) & 0xff : SQLITE_CANTOPEN;
        const QString detail = FDatabase ? QString::fromUtf8(sqlite3_errmsg(FDatabase))
                                         : QStringLiteral("не удалось открыть файл");
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
            throw EStoreError(QStringLiteral("Файл «%1» — повреждённая база данных SQLite: %2. %3")
                                  .arg(FPath, detail, NotBroughtOver()));
        }
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            throw EStoreError(QStringLiteral("База данных «%1» занята другой программой: %2. %3")
                                  .arg(FPath, detail, NotBroughtOver()));
        }
        throw EStoreError(QStringLiteral("Не удалось прочитать базу данных SQLite «%1»: %2. %3")
                              .arg(FPath, detail, NotBroughtOver()));
    }

    // The caller finalizes the statement returned.
    sqlite3_stmt* Prepare(const QString& sql) const {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDatabase, text.constData(), int(text.size()), &statement,
                               nullptr) != SQLITE_OK)
            Fail();
        return statement;
    }

    // SQLite reads the file lazily, so one that is not a database usually fails here, not at
    // opening.
    bool HasTable() const {
        sqlite3_stmt* statement =
            Prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                                   "'Clients' COLLATE NOCASE"));
        const int status = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (status != SQLITE_ROW && status != SQLITE_DONE) Fail();
        return status == SQLITE_ROW;
    }

    void CheckColumns() const {
        sqlite3_stmt* statement =
            Prepare(QStringLiteral("SELECT name FROM pragma_table_info('Clients')"));
        QStringList present;
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW)
            present << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        // Finalized before Fail can throw, or the statement would leak and keep the connection
        // from closing.
        sqlite3_finalize(statement);
        if (status != SQLITE_DONE) Fail();
        for (const QString& column : RegisterColumns()) {
            // This comparison is case-sensitive, unlike the table's name in HasTable.
            if (!present.contains(column)) {
                throw EStoreError(QStringLiteral("В таблице Clients базы данных SQLite «%1» нет "
                                                 "столбца «%2»: это не реестр сумок. %3")
                                      .arg(FPath, column, NotBroughtOver()));
            }
        }
    }

    QString FPath;
    sqlite3* FDatabase = nullptr;
    sqlite3_stmt* FRows = nullptr;
    qint64 FCount = 0;
};

}  // namespace

std::unique_ptr<TRegisterSource> OpenSqliteRegisterSource(const QString& path) {
    return std::make_unique<TSqliteRegisterSource>(path);
}
