/*
 * Gives SQLite's C handles owners: one object closes a connection, another finalises a prepared
 * statement. Refusals come back as result codes or false, never as exceptions. A caller opens or
 * adopts a connection, prepares a statement on its handle, tests Ok, binds values from position 1
 * and steps. The reason for a refusal is kept by the connection, so it has to be read before the
 * next call on that connection.
 */
#include "store/SqliteStatement.h"

#include <sqlite3.h>

TSqliteError SqliteError(sqlite3* handle) {
    if (handle == nullptr) return {SQLITE_NOMEM, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM))};
    return {sqlite3_extended_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle))};
}

int TSqliteDatabase::Open(const QByteArray& uri, int flags) {
    Close();
    // A connection is used by one thread at a time: SQLite's own locking of it is not needed.
    const int result = sqlite3_open_v2(uri.constData(), &FHandle,
                                       flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // From here on calls return extended codes, such as 517 for SQLITE_BUSY_SNAPSHOT instead of 5;
    // compare a failure through Primary().
    if (FHandle != nullptr) sqlite3_extended_result_codes(FHandle, 1);
    return result;
}

// The handle held so far is closed first, so the one passed in must be a different one.
void TSqliteDatabase::Adopt(sqlite3* handle) {
    Close();
    FHandle = handle;
    if (FHandle != nullptr) sqlite3_extended_result_codes(FHandle, 1);
}

int TSqliteDatabase::Close() {
    if (FHandle == nullptr) return SQLITE_OK;
    // A statement still alive (a guard being unwound) keeps the connection until it is
    // finalised; the connection closes then.
    const int result = sqlite3_close_v2(FHandle);
    // Forgotten whatever the result, so a second Close, such as the destructor's, does nothing.
    FHandle = nullptr;
    return result;
}

// Stops at the first statement that fails; those before it stay done unless the caller opened a
// transaction.
int TSqliteDatabase::Exec(const QByteArray& sql) const {
    return sqlite3_exec(FHandle, sql.constData(), nullptr, nullptr, nullptr);
}

TSqliteStatement::TSqliteStatement(sqlite3* handle, const QByteArray& sql) {
    if (handle == nullptr) return;
    // Only the first statement of the text is compiled. A text with none, blank or just a comment,
    // succeeds with a null statement, so Ok() is false for it too.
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
                                    : sqlite3_bind_int64(FStatement, position,
                                                         value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            result = value.isNull() ? sqlite3_bind_null(FStatement, position)
                                    : sqlite3_bind_double(FStatement, position,
                                                          value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // A null array is stored as NULL, an empty one as a blob of no length.
            // SQLITE_TRANSIENT makes SQLite take its own copy, as the local array ends with this
            // block.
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
                // The length bound is in UTF-8 bytes, not characters: "Инн" is 6. An empty text
                // that is not null is stored as an empty text.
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

// Stops at a refusal with the earlier values left bound. Parameters beyond the list keep what they
// had, NULL on a fresh statement.
bool TSqliteStatement::BindAll(std::initializer_list<QVariant> values) {
    int position = 1;
    for (const QVariant& value : values)
        if (!Bind(position++, value)) return false;
    return true;
}

int TSqliteStatement::Step() {
    return sqlite3_step(FStatement);
}

bool TSqliteStatement::Run() {
    int result;
    // Rows are stepped over unread, so a statement that returns some still runs to its end.
    while ((result = sqlite3_step(FStatement)) == SQLITE_ROW) {
    }
    return result == SQLITE_DONE;
}

void TSqliteStatement::Reset() {
    sqlite3_reset(FStatement);
    // sqlite3_reset keeps the bound values; without this a position left unbound next time would
    // repeat the previous value.
    sqlite3_clear_bindings(FStatement);
}
