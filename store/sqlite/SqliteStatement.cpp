#include "store/sqlite/SqliteStatement.h"

#include <sqlite3.h>

#include <QUrl>

#include <atomic>
#include <chrono>

namespace {

// The deadline of the statement this thread is running, armed by each step and each Exec: a
// statement that runs past it is interrupted (SQLITE_INTERRUPT), so that nothing a file holds (a
// trigger that loops, a costly expression) makes a Save or a check run for ever.
thread_local std::chrono::steady_clock::time_point tDeadline =
    std::chrono::steady_clock::time_point::max();

std::atomic<int> gStatementMilliseconds{kSqliteStatementMilliseconds};

int PastDeadline(void*) {
    return std::chrono::steady_clock::now() > tDeadline ? 1 : 0;
}

// Arms the deadline for the statement it lives for (nested runs keep the outer one).
class TStatementDeadline {
public:
    TStatementDeadline() : FOuter(tDeadline) {
        if (FOuter == std::chrono::steady_clock::time_point::max())
            tDeadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(gStatementMilliseconds.load());
    }
    ~TStatementDeadline() { tDeadline = FOuter; }
    TStatementDeadline(const TStatementDeadline&) = delete;
    TStatementDeadline& operator=(const TStatementDeadline&) = delete;

private:
    std::chrono::steady_clock::time_point FOuter;
};

// What every connection of the store gets: extended result codes; the defensive mode (no
// writable schema, no shadow-table writes, no journal switched off); a schema that is not
// trusted to run functions with side effects from its triggers, views and defaults; a bound on
// a text's or blob's length; and the statement deadline.
void Guard(sqlite3* handle) {
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kSqliteLengthLimit);
    sqlite3_progress_handler(handle, 1000, PastDeadline, nullptr);
}

}  // namespace

int SqliteStatementMilliseconds() {
    return gStatementMilliseconds.load();
}

void SetSqliteStatementMilliseconds(int milliseconds) {
    gStatementMilliseconds.store(milliseconds);
}

TSqliteError SqliteError(sqlite3* handle) {
    if (handle == nullptr) return {SQLITE_NOMEM, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM))};
    return {sqlite3_extended_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle))};
}

int TSqliteDatabase::Open(const QByteArray& uri, int flags) {
    Close();
    // A connection is used by one thread at a time: SQLite's own locking of it is not needed.
    const int result = sqlite3_open_v2(uri.constData(), &FHandle,
                                       flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (FHandle != nullptr) Guard(FHandle);
    return result;
}

QString TSqliteDatabase::FileUri(const QString& path, bool readOnly) {
    // Every character but the unreserved ones and '/' is percent-encoded, so that '?', '#' and
    // '%' in a folder name cannot end the path early.
    return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
           (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw"));
}

int TSqliteDatabase::OpenFile(const QString& path, bool readOnly, int busyMilliseconds) {
    const int result = Open(FileUri(path, readOnly).toUtf8(),
                            readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (result == SQLITE_OK) sqlite3_busy_timeout(FHandle, busyMilliseconds);
    return result;
}

void TSqliteDatabase::Adopt(sqlite3* handle) {
    Close();
    FHandle = handle;
    if (FHandle != nullptr) Guard(FHandle);
}

void TSqliteDatabase::AllowOwnNewFile() {
    if (FHandle != nullptr) sqlite3_db_config(FHandle, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
}

int TSqliteDatabase::Close() {
    if (FHandle == nullptr) return SQLITE_OK;
    // A statement still alive (a guard being unwound) keeps the connection until it is
    // finalised; the connection closes then.
    const int result = sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    return result;
}

int TSqliteDatabase::Exec(const QByteArray& sql) const {
    const TStatementDeadline deadline;
    return sqlite3_exec(FHandle, sql.constData(), nullptr, nullptr, nullptr);
}

TSqliteStatement::TSqliteStatement(sqlite3* handle, const QByteArray& sql) {
    if (handle == nullptr) return;
    if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &FStatement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(FStatement);
        FStatement = nullptr;
    }
}

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(FStatement);
}

bool TSqliteStatement::Bind(int position, const QVariant& value) {
    int result;
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            result = sqlite3_bind_null(FStatement, position);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            result = value.isNull() ? sqlite3_bind_null(FStatement, position)
                                    : sqlite3_bind_int64(FStatement, position, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            result = value.isNull() ? sqlite3_bind_null(FStatement, position)
                                    : sqlite3_bind_double(FStatement, position, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            result = bytes.isNull()
                         ? sqlite3_bind_null(FStatement, position)
                         : sqlite3_bind_blob64(FStatement, position, bytes.constData(),
                                               sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString text = value.toString();
            if (text.isNull()) {
                result = sqlite3_bind_null(FStatement, position);
            } else {
                const QByteArray bytes = text.toUtf8();
                result = sqlite3_bind_text64(FStatement, position, bytes.constData(),
                                             sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT,
                                             SQLITE_UTF8);
            }
            break;
        }
    }
    return result == SQLITE_OK;
}

bool TSqliteStatement::BindAll(std::initializer_list<QVariant> values) {
    int position = 1;
    for (const QVariant& value : values)
        if (!Bind(position++, value)) return false;
    return true;
}

int TSqliteStatement::Step() {
    const TStatementDeadline deadline;
    return sqlite3_step(FStatement);
}

bool TSqliteStatement::Run() {
    const TStatementDeadline deadline;
    int result;
    while ((result = sqlite3_step(FStatement)) == SQLITE_ROW) {
    }
    return result == SQLITE_DONE;
}

void TSqliteStatement::Reset() {
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
}
