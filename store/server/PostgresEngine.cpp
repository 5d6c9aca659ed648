/*
 * Runs a register table on a PostgreSQL server through one libpq connection: reads rows into a
 * sink and inserts, changes and deletes them within a transaction. Open comes first: it builds the
 * SQL from the table's columns, connects, and finds out whether writes go through server functions
 * or straight to the table, and whether reading goes page by page. Writes pass through Exec and
 * reads through Read; both send by Ask, which bounds the wait, and turn a failure into an
 * exception. A lost connection is made anew by a later statement, but not within a write, whose
 * transaction went with it. OpenView must precede ReadPage and InView, which rely on the snapshot
 * it keeps.
 */
#include "store/server/PostgresEngine.h"

#include <libpq-fe.h>

#include <QStringList>
#include <QUuid>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/PackedRow.h"
#include "store/StoreLog.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/ServerSchema.h"
#include "store/schema/ServerSentOnce.h"
#include "store/schema/ServerWrites.h"
#include "store/server/PostgresConnection.h"
#include "store/server/ServerStates.h"
#include "store/server/ServerVersion.h"

// A write on the server: BEGIN with the lock timeout, COMMIT, ROLLBACK unless committed.
class TPostgresWrite final : public TRegisterWrite {
public:
    // BEGIN goes out while FInWrite is still false, so Exec may make a lost connection anew here,
    // before anything is at stake. Once the flag is set, a loss ends the write with an error
    // instead.
    TPostgresWrite(TPostgresEngine& engine, TWriteKind kind) : FEngine(engine), FKind(kind) {
        FEngine.Exec("BEGIN", {}, FKind);
        FEngine.FInWrite = true;
        // SET LOCAL holds until the transaction ends, so it has to follow BEGIN, and the timeout
        // does not outlive this write. The number is in milliseconds, PostgreSQL's unit for a bare
        // value here.
        FEngine.Exec("SET LOCAL lock_timeout = " + QByteArray::number(FEngine.FLockTimeout), {},
                     FKind);
    }
    // FInWrite is already false after a commit, or after a statement that found the connection
    // lost: nothing is then left to roll back, since the server itself drops the transaction of a
    // session that ended. The rollback goes by Ask and not Exec, because Exec throws on a refusal
    // and a destructor must not; its result is held just to be cleared.
    ~TPostgresWrite() override {
        if (!FEngine.FInWrite) return;
        FEngine.FInWrite = false;
        if (FEngine.Live()) {
            const TServerResult rollback(FEngine.Ask("ROLLBACK", {}));
        }
    }
    void Commit() override {
        // The flag falls after Exec has returned: a COMMIT refused on a live connection throws
        // with the flag still set, and the destructor then sends ROLLBACK.
        FEngine.Exec("COMMIT", {}, FKind);
        FEngine.FInWrite = false;
    }

private:
    TPostgresEngine& FEngine;
    // Chooses the words of a refusal (what was not done); the SQL sent does not depend on it.
    TWriteKind FKind;
};

// Nothing is sent to the server here; the first connection is made by Connect. The server's name
// is taken from the member, since the argument has been moved from by then.
TPostgresEngine::TPostgresEngine(QString connectionString, int lockTimeoutMilliseconds,
                                 QString settingsFile)
    : FConnectionString(std::move(connectionString)),
      FSettingsFile(std::move(settingsFile)),
      FServerName(DescribeServer(FConnectionString)),
      FLockTimeout(lockTimeoutMilliseconds) {}

TPostgresEngine::~TPostgresEngine() {
    // A connection whose reset failed is still a libpq object to be freed, so the test is for null
    // and not for Live().
    if (FConnection != nullptr) PQfinish(FConnection);
}

bool TPostgresEngine::Opened() const {
    // Opened once, the engine makes its connection again by itself when the server comes back:
    // a lost connection is a write's refusal, not a closed register.
    return FOpened;
}

bool TPostgresEngine::Connected() const {
    // libpq marks the connection bad once a statement has found it lost.
    return Live();
}

bool TPostgresEngine::Live() const {
    // PQstatus tells what libpq last knew and makes no trip to the server, so a link that died
    // quietly still counts as live until a statement fails on it. The pointer is null before the
    // first connection and after Ask gave up on an answer.
    return FConnection != nullptr && PQstatus(FConnection) == CONNECTION_OK;
}

// Returns with a connection or throws EStoreError. FUnanswered is cleared on entry and set when
// the server was tried in vain, so it tells of the latest attempt; a connection string refused
// before the server was tried leaves it false.
void TPostgresEngine::Connect() {
    FUnanswered = false;
    if (FConnection != nullptr) {
        // A connection lost since (the server restarted, the network went away) is made anew.
        if (PQstatus(FConnection) == CONNECTION_OK) return;
        qCWarning(LogServer).noquote()
            << QStringLiteral("Связь с сервером реестра (%1) потеряна: подключение заново")
                   .arg(FServerName);
        // PQreset opens a new session with the parameters of the old one, so the plan is not made
        // again on this path. If it fails, the object stays, marked bad, and the next call comes
        // back here to try once more.
        PQreset(FConnection);
        if (PQstatus(FConnection) == CONNECTION_OK) {
            qCInfo(LogServer).noquote()
                << QStringLiteral("Сервер реестра (%1): подключено заново").arg(FServerName);
            // statement_timeout belongs to a session, and the reset began a new one, so the bound
            // is set again just as after a first connection.
            LimitStatements();
            return;
        }
        // The string libpq was given holds client_encoding=UTF8: the connection made anew
        // talks UTF-8 as the first one did.
        const QString reason = ServerText(PQerrorMessage(FConnection)) +
                               (PQconnectionUsedPassword(FConnection) ? QString() : FTlsAdvice);
        qCWarning(LogServer).noquote()
            << QStringLiteral("Сервер реестра (%1) не ответил: %2").arg(FServerName, reason);
        FUnanswered = true;
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(FServerName, reason));
    }
    // Reached when there is no connection object at all: at the first connection, or after Ask
    // closed one that did not answer. The string is planned afresh, and the TLS advice is kept for
    // the messages of later resets.
    const TConnectionPlan plan = PlanConnection(FConnectionString, FSettingsFile);
    FTlsAdvice = TlsAdvice(plan);
    QString reason;
    bool tried = false;
    FConnection = ConnectWith(plan, &reason, &tried);
    if (FConnection == nullptr) {
        FUnanswered = tried;
        qCWarning(LogServer).noquote()
            << QStringLiteral("Сервер реестра (%1) не ответил: %2").arg(FServerName, reason);
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(FServerName, reason));
    }
    qCDebug(LogServer).noquote() << QStringLiteral("Сервер реестра (%1): подключено%2")
                                        .arg(FServerName,
                                             plan.Steered ? QStringLiteral(" по TLS") : QString());
    LimitStatements();
}

void TPostgresEngine::LimitStatements() {
    // No statement of the program's waits on the server without end: one that another desk's
    // lock or a busy server holds past the bound is refused, and the window says so.
    const TServerResult set(
        Ask("SET statement_timeout = '" + QByteArray::number(kServerStatementMilliseconds) + "ms'",
            {}));
}

// Prepares the engine for `table`. The SQL is built once, with names quoted into it and values
// left as parameters, so the order of FTable.Columns fixes both the numbering here and the order
// in which callers pass values. The statements are ready before Connect, and the columns are
// checked before anything is asked about the register.
void TPostgresEngine::Open(const TEngineTable& table) {
    FTable = table;
    const QString quotedTable = QuotedServerTable(FTable.Name);
    QStringList columns, assignments;
    QString unchanged = QStringLiteral("id = $1");
    const int count = int(FTable.Columns.size());
    // For an update $1 is the key, then come the new values, then the values read. With 7 columns
    // the first has its new value in $2 and its read value in $9, the last has $8 and $15.
    // Comparing with the read values keeps one desk from overwriting what another has changed
    // meanwhile; IS NOT DISTINCT FROM is used because = gives null, not true, for two nulls.
    for (int i = 0; i < count; ++i) {
        const QString name = QuotedIdentifier(FTable.Columns[size_t(i)].Name);
        columns << name;
        assignments << QStringLiteral("%1 = $%2").arg(name).arg(i + 2);
        unchanged +=
            QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(name).arg(count + i + 2);
    }
    const QString list = columns.join(QStringLiteral(", "));
    QStringList marks;
    for (int i = 0; i < count; ++i) marks << QStringLiteral("$%1").arg(i + 1);
    FSelectSql =
        QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id").arg(list, quotedTable).toUtf8();
    FInsertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING id")
                     .arg(quotedTable, list, marks.join(QStringLiteral(", ")))
                     .toUtf8();
    FUpdateSql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                     .arg(quotedTable, assignments.join(QStringLiteral(", ")), unchanged)
                     .toUtf8();
    // A delete has no new values, so the values read follow the key directly: with 7 columns $2 to
    // $8. The update's condition cannot be reused, as its numbers start further on.
    QString deleteUnchanged = QStringLiteral("id = $1");
    for (int i = 0; i < count; ++i)
        deleteUnchanged += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2")
                               .arg(QuotedIdentifier(FTable.Columns[size_t(i)].Name))
                               .arg(i + 2);
    FDeleteSql =
        QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedTable, deleteUnchanged).toUtf8();
    FExistsSql = QStringLiteral("SELECT 1 FROM %1 WHERE id = $1").arg(quotedTable).toUtf8();
    FRowSql = QStringLiteral("SELECT id, %1 FROM %2 WHERE id = $1").arg(list, quotedTable).toUtf8();
    // The view in one statement, so in one snapshot: the snapshot itself, the pages' width and
    // the counts of the pages that hold bags.
    FViewSql = QStringLiteral(
                   "SELECT s.snapshot, w.width, p.page, p.bags FROM (SELECT "
                   "pg_catalog.pg_current_snapshot()::text AS snapshot) s CROSS JOIN "
                   "%1 w LEFT JOIN %2 p ON p.bags > 0 ORDER BY p.page")
                   .arg(QuotedServerTable(QString::fromLatin1(kServerPagingTable)),
                        QuotedServerTable(QString::fromLatin1(kServerPagesTable)))
                   .toUtf8();
    // A page through the key's index: the bags of the view's snapshot still stored.
    FPageSql =
        QStringLiteral(
            "SELECT id, %1 FROM %2 WHERE id >= $1 AND id < $2 AND "
            "pg_catalog.pg_visible_in_snapshot(%3, $3::pg_catalog.pg_snapshot) "
            "ORDER BY id")
            .arg(list, quotedTable, QuotedIdentifier(QString::fromLatin1(kServerAddedColumn)))
            .toUtf8();
    // Takes the keys as one array parameter, so the statement stays the same however many are
    // asked about.
    FInViewSql = QStringLiteral(
                     "SELECT id FROM %1 WHERE id = ANY ($1::pg_catalog.int8[]) AND "
                     "pg_catalog.pg_visible_in_snapshot(%2, "
                     "$2::pg_catalog.pg_snapshot)")
                     .arg(quotedTable, QuotedIdentifier(QString::fromLatin1(kServerAddedColumn)))
                     .toUtf8();
    Connect();
    CheckColumns();
    // Reset before asking, so that a table other than the register, or a second Open, does not
    // keep the answers given for an earlier one.
    FThroughFunctions = false;
    FSentOnce = false;
    FPaged = false;
    // The write functions take the register's columns by position, so they are used only when the
    // names match kRegisterColumns in number and in order; otherwise writes go to the table
    // itself.
    bool registerColumns =
        FTable.Name == RegisterTableName() && FTable.Columns.size() == kRegisterColumnCount;
    for (size_t i = 0; registerColumns && i < FTable.Columns.size(); ++i)
        registerColumns = FTable.Columns[i].Name == QString::fromUtf8(kRegisterColumns[i].Name);
    // COALESCE is needed because to_regclass gives null for a table that does not exist, and the
    // privilege check then gives null too; a missing paging table so counts as one that may not be
    // read.
    if (FTable.Name == RegisterTableName()) {
        // What the desk may do with the register, asked at once: whether its write functions
        // are there for this role (every write is then a call of one); whether it is read page
        // by page and this role may read the pages' counts (a role given the table alone by
        // hand reads it whole, as before); whether it records its schema's version.
        const TServerResult answer = Read(
            QStringLiteral("SELECT (%1), (%2), COALESCE(pg_catalog.has_table_privilege("
                           "pg_catalog.to_regclass($1), 'SELECT'), false) AND "
                           "COALESCE(pg_catalog.has_table_privilege(pg_catalog.to_regclass($2), "
                           "'SELECT'), false), (%3), (%4)")
                .arg(ServerWritesAllowedQuery(), ServerPagingQuery(), ServerVersionTableQuery(),
                     ServerSentOnceAllowedQuery())
                .toUtf8(),
            {QuotedServerTable(QString::fromLatin1(kServerPagingTable)).toUtf8(),
             QuotedServerTable(QString::fromLatin1(kServerPagesTable)).toUtf8()});
        // The server sends a boolean as the text "t" or "f". The columns run in the order of the
        // SELECT: 0 write functions, 1 paging, 2 right to read both paging tables, 3 version
        // table, 4 writes sent once.
        const auto yes = [&](int column) { return answer.Value(0, column)[0] == 't'; };
        // A register a newer program made or upgraded is not read: this one would not know
        // what its tables now hold.
        if (yes(3)) StoredServerVersion(FConnection);
        FThroughFunctions = registerColumns && yes(0);
        // Each write with an id of its own, which the register applies once.
        FSentOnce = FThroughFunctions && yes(4);
        FPaged = yes(1) && yes(2);
    }
    // Set last, so an Open that threw on the way does not mark the engine as opened.
    FOpened = true;
    qCDebug(LogServer).noquote() << QStringLiteral("Реестр на сервере (%1) открыт: %2, запись %3")
                                        .arg(FServerName,
                                             FPaged ? QStringLiteral("постранично")
                                                    : QStringLiteral("целиком"),
                                             FThroughFunctions
                                                 ? QStringLiteral("через функции реестра")
                                                 : QStringLiteral("в таблицу"));
}

// Runs one statement of a write, or the BEGIN and COMMIT around it, and returns only a successful
// result; anything else ends in an exception worded for `kind`. A statement that fails is not sent
// again here: the caller decides whether to repeat it.
TServerResult TPostgresEngine::Exec(const QByteArray& sql, const std::vector<QVariant>& values,
                                    TWriteKind kind) {
    if (!Live()) {
        // Within a write the transaction went with the connection; between writes a new
        // connection is made, so that the desk goes on once the server is back.
        if (FInWrite) {
            // Reconnecting silently would run the rest of the write without its earlier
            // statements, so the write is ended. With the flag cleared, the destructor skips
            // ROLLBACK and the next write may connect anew.
            FInWrite = false;
            throw EStoreError(QStringLiteral("Связь с сервером реестра потеряна (%1). %2 "
                                             "Проверьте сеть и сервер и повторите — программа "
                                             "подключится заново.")
                                  .arg(FServerName, NotDoneText(kind)));
        }
        try {
            Connect();
        } catch (const EStoreError& error) {
            throw EStoreError(error.Message() + QLatin1Char(' ') + NotDoneText(kind));
        }
    }
    // libpq takes bare pointers, so the texts must live until Ask returns. Both vectors have their
    // full size from the start: growing them in the loop could move the texts and leave earlier
    // pointers dangling. A pointer left null is sent as SQL NULL, which differs from an empty
    // text.
    std::vector<QByteArray> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        const QVariant& value = values[i];
        if (!value.isValid() || value.isNull()) continue;
        texts[i] = value.toString().toUtf8();
        pointers[i] = texts[i].constData();
    }
    TServerResult result(Ask(sql, pointers));
    if (!result.Ok()) Refuse(result, kind);
    return result;
}

// Turns a failed result into an exception; each path throws. The state and text are taken first,
// and the connection is tested before the state, because a lost link may leave no result and so no
// state to judge by. After a refusal on a live connection FInWrite stays set, and the write's
// destructor rolls back.
void TPostgresEngine::Refuse(const TServerResult& result, TWriteKind kind) {
    const QByteArray state = result.State();
    const QString text = Failure(result);
    // FConnection may be null here, when Ask gave up waiting; PQstatus answers CONNECTION_BAD for
    // null, so both kinds of loss take this branch.
    if (PQstatus(FConnection) != CONNECTION_OK) {
        FInWrite = false;
        throw EStoreError(QStringLiteral("Связь с сервером реестра потеряна (%1): %2. %3 "
                                         "Проверьте сеть и сервер и повторите — программа "
                                         "подключится заново.")
                              .arg(FServerName, text, NotDoneText(kind)));
    }
    // A type of its own lets the caller tell a number already taken from other failures.
    if (state == kUniqueViolation) throw EValueTaken(text);
    if (state == kReadOnlyTransaction) {
        throw EStoreError(QStringLiteral("Сервер реестра (%1) принимает только чтение (это "
                                         "резервный сервер): изменения невозможны. %2")
                              .arg(FServerName, NotDoneText(kind)));
    }
    if (state == kInsufficientPrivilege) {
        throw EStoreError(
            QStringLiteral("У пользователя «%1» нет права изменять реестр на "
                           "сервере (%2). %3")
                .arg(QString::fromUtf8(PQuser(FConnection)), FServerName, NotDoneText(kind)));
    }
    // PostgreSQL reports a lock not obtained within lock_timeout and a statement stopped by
    // statement_timeout with different states; to the user both mean a busy server.
    if (state == kLockNotAvailable || state == kQueryCanceled) {
        throw EStoreError(ServerBusyMessage(FServerName, FLockTimeout, kind));
    }
    throw EStoreError(QStringLiteral("Сервер реестра (%1) отказал: %2. %3")
                          .arg(FServerName, text, NotDoneText(kind)));
}

// Checks that the table is there and has the columns the SQL names, before any row is read. Only
// names are compared, not types, and further columns on the server do no harm.
void TPostgresEngine::CheckColumns() {
    const QByteArray name = FTable.Name.toUtf8();
    // Kinds r and p are ordinary and partitioned tables, so a view of the same name does not pass.
    // Positive numbers leave out system columns, and a dropped column still has its row in the
    // catalog, so it is excluded by its flag.
    const TServerResult result = Read(
        "SELECT a.attname FROM pg_catalog.pg_attribute a "
        "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN "
        "('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped",
        {QByteArray(kServerSchema), name});
    QStringList present;
    for (int row = 0; row < result.Rows(); ++row)
        present << QString::fromUtf8(result.Value(row, 0));
    if (present.isEmpty()) {
        throw EStoreError(QStringLiteral("На сервере реестра (%1) нет таблицы %2: её создаёт "
                                         "команда kvirt-register create --server.")
                              .arg(FServerName, FTable.Name));
    }
    QStringList missing;
    for (const TEngineColumn& column : FTable.Columns)
        if (!present.contains(column.Name)) missing << QStringLiteral("«%1»").arg(column.Name);
    if (!missing.isEmpty()) {
        throw EStoreError(QStringLiteral("В таблице %1 на сервере реестра (%2) не хватает "
                                         "столбцов: %3. Это не реестр сумок.")
                              .arg(FTable.Name, FServerName, missing.join(QStringLiteral(", "))));
    }
}

// Sends one statement and waits for at most `milliseconds`, or FAnswerTimeout when that is zero or
// less. Failure is not thrown but left in the result, which may hold null; callers test Ok() and
// take the reason from Failure.
TServerResult TPostgresEngine::Ask(const QByteArray& sql, const std::vector<const char*>& values,
                                   int milliseconds) {
    const int bound = milliseconds > 0 ? milliseconds : FAnswerTimeout;
    bool timedOut = false;
    pg_result* result = ExecWithin(FConnection, sql.constData(), int(values.size()), values.data(),
                                   bound, &timedOut);
    if (timedOut) {
        // No answer in time: a frozen server, or a link that drops every packet. The connection
        // is given up (a late answer must not be taken for the next statement's) and made anew
        // at the next statement.
        FLostBecause = QStringLiteral("сервер не ответил за %1 с").arg(BusySeconds(bound));
        qCWarning(LogServer).noquote()
            << QStringLiteral("Сервер реестра (%1) не ответил за %2 с: соединение закрыто")
                   .arg(FServerName, BusySeconds(bound));
        // After this FConnection is null, so a caller must not hand it to libpq functions that
        // need a connection before Connect has run again.
        PQfinish(FConnection);
        FConnection = nullptr;
    }
    return TServerResult(result);
}

// Finds the reason in the order it can exist: the server's words in a result, else the note Ask
// left when it closed the connection, else libpq's own message about the link.
QString TPostgresEngine::Failure(const TServerResult& result) const {
    if (result.Get() != nullptr) return result.Text();
    if (FConnection == nullptr) return FLostBecause;
    return ServerText(PQerrorMessage(FConnection));
}

// The reading counterpart of Exec: it connects first if needed and throws words about reading
// instead of about a write. Parameters are texts and none can be sent as SQL NULL, since
// constData() of even a null QByteArray points to an empty string.
TServerResult TPostgresEngine::Read(const QByteArray& sql, const std::vector<QByteArray>& values,
                                    int milliseconds) {
    Connect();
    std::vector<const char*> pointers;
    for (const QByteArray& value : values) pointers.push_back(value.constData());
    TServerResult result(Ask(sql, pointers, milliseconds));
    if (result.Ok()) return result;
    const QString text = Failure(result);
    if (PQstatus(FConnection) != CONNECTION_OK) {
        throw EStoreError(QStringLiteral("Связь с сервером реестра потеряна (%1): %2. Записи "
                                         "реестра не прочитаны. Проверьте сеть и сервер — "
                                         "программа подключится заново при следующем чтении.")
                              .arg(FServerName, text));
    }
    throw EStoreError(
        QStringLiteral("Не удалось прочитать реестр на сервере (%1): %2").arg(FServerName, text));
}

// Column 0 of the result is the id, so the table's column n stands at n + 1. The fields are packed
// in the order of FTable.Columns, which UnpackValues relies on when RowValues reads them back.
void TPostgresEngine::PackRows(const TServerResult& result, TRowSink& sink) const {
    const int rows = result.Rows();
    const int columns = int(FTable.Columns.size());
    sink.Reserve(size_t(rows));
    std::string packed;
    for (int row = 0; row < rows; ++row) {
        // One buffer serves all rows and is cleared for each, so a sink must copy what it wants to
        // keep past Add.
        packed.clear();
        TPackedWriter<std::string> out(packed);
        for (int column = 0; column < columns; ++column) {
            if (result.IsNull(row, column + 1)) {
                out.Null();
                continue;
            }
            const char* text = result.Value(row, column + 1);
            // Results come as text: an integer column "15" is parsed and packed as a 32-bit
            // number, other kinds are packed as the bytes received, with the length libpq already
            // knows.
            if (FTable.Columns[size_t(column)].Kind == TFieldKind::Integer)
                out.Int32(qint32(std::strtol(text, nullptr, 10)));
            else
                out.Text(text, result.Length(row, column + 1));
        }
        sink.Add(std::strtoll(result.Value(row, 0), nullptr, 10), packed);
    }
}

// The wait is at least 32000 ms, 2 s beyond the server's 30000 ms bound. A slow read is thus
// refused by the server first, which keeps the connection, rather than abandoned here, which
// closes it.
void TPostgresEngine::ReadRows(TRowSink& sink) {
    // The whole register in one statement: as long as the server's own bound on it.
    PackRows(Read(FSelectSql, {}, std::max(FAnswerTimeout, kServerStatementMilliseconds + 2000)),
             sink);
}

// Fixes the set of rows that later page reads belong to. The snapshot and width are stored for
// ReadPage and InView and replaced by the next OpenView, so pages of an earlier view must not be
// asked for after it.
TViewLayout TPostgresEngine::OpenView() {
    const TServerResult result = Read(FViewSql, {});
    TViewLayout layout;
    if (result.Rows() == 0) {
        // No width: the paging table lost its row. Nothing can be placed.
        throw EStoreError(QStringLiteral("Реестр на сервере (%1) повреждён: в таблице %2 нет "
                                         "ширины страницы.")
                              .arg(FServerName, QString::fromLatin1(kServerPagingTable)));
    }
    layout.Width = std::strtoll(result.Value(0, 1), nullptr, 10);
    layout.Pages.reserve(size_t(result.Rows()));
    for (int row = 0; row < result.Rows(); ++row) {
        // The LEFT JOIN gives one row even when the register is empty, with the page null: the
        // width and snapshot are still read from it, and Pages stays empty.
        if (result.IsNull(row, 2)) continue;  // no page holds a bag
        layout.Pages.push_back({std::strtoll(result.Value(row, 2), nullptr, 10),
                                std::strtoll(result.Value(row, 3), nullptr, 10)});
    }
    // The snapshot and width are repeated in each row of the answer, so the first row is enough.
    FSnapshot = QByteArray(result.Value(0, 0));
    FPageWidth = layout.Width;
    return layout;
}

// A page is a range of keys, the upper end excluded: with a width of 500, page 3 covers keys 1500
// to 1999. Deleted keys leave gaps, so a page may yield fewer rows than its width.
void TPostgresEngine::ReadPage(qint64 page, TRowSink& sink) {
    PackRows(Read(FPageSql, {QByteArray::number(page * FPageWidth),
                             QByteArray::number((page + 1) * FPageWidth), FSnapshot}),
             sink);
}

// Reads one row as it is stored now, not as the view's snapshot had it, and gives nullopt when the
// key is gone. It goes through PackRows with a sink for a single row, so values are decoded the
// same way as in a full read.
std::optional<std::vector<QVariant>> TPostgresEngine::RowValues(TRowKey key) {
    struct TOneRow final : TRowSink {
        void Reserve(size_t) override {}
        void Add(TRowKey, std::string_view packed) override {
            // A copy is needed: the view points into PackRows' buffer, which is gone when PackRows
            // returns.
            Packed = QByteArray(packed.data(), qsizetype(packed.size()));
            Found = true;
        }
        QByteArray Packed;
        bool Found = false;
    } row;
    PackRows(Read(FRowSql, {QByteArray::number(key)}), row);
    if (!row.Found) return std::nullopt;
    return UnpackValues(row.Packed, FTable.Columns.size());
}

// Tells which of `keys` belong to the open view and are still stored. The answer comes in the
// server's order, not that of `keys`, and a key given twice comes back once.
std::vector<TRowKey> TPostgresEngine::InView(const std::vector<TRowKey>& keys) {
    std::vector<TRowKey> held;
    if (keys.empty()) return held;
    // Builds PostgreSQL's text form of an array: keys 5 and 9 give {5,9}. A size above 1 means
    // that a key already follows the brace, so a comma is due.
    QByteArray array("{");
    for (const TRowKey key : keys) {
        if (array.size() > 1) array += ',';
        array += QByteArray::number(key);
    }
    array += '}';
    const TServerResult result = Read(FInViewSql, {array, FSnapshot});
    for (int row = 0; row < result.Rows(); ++row)
        held.push_back(std::strtoll(result.Value(row, 0), nullptr, 10));
    return held;
}

// Asks whether the server accepts connections, without logging in and without touching
// FConnection, so it can be used while that one is lost. A server still starting up, or a string
// that cannot be read, counts as no answer.
bool TPostgresEngine::Answers() const {
    try {
        // A knock waits 2 s at most (the later keyword wins over the plan's own timeout).
        const TConnectionPlan plan = PlanConnection(FConnectionString, FSettingsFile);
        return PQping((plan.ConnectionString + " connect_timeout=2").constData()) == PQPING_OK;
    } catch (const EStoreError&) {
        return false;
    }
}

// Unlike Answers, this goes over the engine's own connection and makes it anew if it was lost, so
// true means that a statement really ran.
bool TPostgresEngine::Reach() {
    try {
        Read(QByteArrayLiteral("SELECT 1"), {});
        return true;
    } catch (const EStoreError&) {
        return false;
    }
}

// Throws if BEGIN is refused. The write refers to this engine and shares its single FInWrite flag,
// so it must end before the engine does, and two writes must not overlap.
std::unique_ptr<TRegisterWrite> TPostgresEngine::BeginWrite(TWriteKind kind) {
    return std::make_unique<TPostgresWrite>(*this, kind);
}

// Must be called within a write: the advisory lock lasts as long as its transaction, and outside
// one it would be released as soon as its own statement ended.
bool TPostgresEngine::ValueTaken(int column, const QString& value, TRowKey own) {
    // The write functions check the number themselves, under their own lock: a number taken is
    // their refusal (EValueTaken), in the same call as the write.
    if (FThroughFunctions) return false;
    // The number is locked for the rest of the write: a second desk checking the same number
    // waits here until this write has committed, and then finds it taken.
    Exec("SELECT pg_catalog.pg_advisory_xact_lock(20191, pg_catalog.hashtext($1))", {value},
         TWriteKind::Post);
    const QString name = QuotedIdentifier(FTable.Columns[size_t(column)].Name);
    // A separate statement after the lock, because at PostgreSQL's default isolation each
    // statement sees what was committed before it began, and so the number the other desk has just
    // stored. An empty value is not counted as taken, so many rows may have none.
    const QByteArray sql = QStringLiteral(
                               "SELECT 1 FROM %1 WHERE %2 = $1 AND %2 <> '' AND id IS "
                               "DISTINCT FROM $2::bigint LIMIT 1")
                               .arg(QuotedServerTable(FTable.Name), name)
                               .toUtf8();
    // For a new row the key is sent as NULL, from which each stored id is distinct, so the whole
    // table is searched. For an existing row, say 12, its own id is left out and it does not clash
    // with itself.
    const TServerResult result =
        Exec(sql, {value, own == kNewRowKey ? QVariant() : QVariant(own)}, TWriteKind::Post);
    return result.Rows() > 0;
}

namespace {

// `values` after the write's id `entry`, for a write sent once.
std::vector<QVariant> WithEntry(const QString& entry, const std::vector<QVariant>& values) {
    // The entry takes $1 and moves the rest up by one: an addition binds 8 values, a change 16 and
    // a removal 9, given seven columns.
    std::vector<QVariant> bound{entry};
    bound.insert(bound.end(), values.begin(), values.end());
    return bound;
}

QString NewEntry() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The key, then the seven new values, then the seven read: what a change binds.
std::vector<QVariant> ChangeValues(TRowKey key, const std::vector<QVariant>& read,
                                   const std::vector<QVariant>& values) {
    std::vector<QVariant> bound{QVariant(key)};
    // The parameters come as `read` and then `values` but are bound the other way round, to match
    // the numbering in FUpdateSql. Swapped, the statement would look for the new values and write
    // back the old ones.
    bound.insert(bound.end(), values.begin(), values.end());
    bound.insert(bound.end(), read.begin(), read.end());
    return bound;
}

std::vector<QVariant> RemoveValues(TRowKey key, const std::vector<QVariant>& read) {
    std::vector<QVariant> bound{QVariant(key)};
    bound.insert(bound.end(), read.begin(), read.end());
    return bound;
}

}  // namespace

// Returns the new row's key, which the server chooses. `values` must follow the order of the
// table's columns.
TRowKey TPostgresEngine::Insert(const std::vector<QVariant>& values) {
    if (FSentOnce) return InsertOnce(NewEntry(), values);
    const TServerResult result =
        Exec(FThroughFunctions ? ServerAddCall() : FInsertSql, values, TWriteKind::Post);
    return std::strtoll(result.Value(0, 0), nullptr, 10);
}

// The entry comes from the caller, so the same write can be sent again under the same id when its
// answer was lost. Insert cannot serve for that, as it draws a new id at each call.
TRowKey TPostgresEngine::InsertOnce(const QString& entry, const std::vector<QVariant>& values) {
    const TServerResult result =
        Exec(ServerAddOnceCall(), WithEntry(entry, values), TWriteKind::Post);
    return std::strtoll(result.Value(0, 0), nullptr, 10);
}

// False means that nothing was written because the row no longer holds the values in `read`, or is
// gone; RowExists tells these two apart. Refusals and a lost connection are thrown instead.
bool TPostgresEngine::Update(TRowKey key, const std::vector<QVariant>& read,
                             const std::vector<QVariant>& values) {
    if (FSentOnce) return UpdateOnce(NewEntry(), key, read, values);
    const std::vector<QVariant> bound = ChangeValues(key, read, values);
    if (FThroughFunctions)
        return QByteArray(Exec(ServerChangeCall(), bound, TWriteKind::Post).Value(0, 0)) == "t";
    const TServerResult result = Exec(FUpdateSql, bound, TWriteKind::Post);
    // PQcmdTuples gives the number of affected rows as text. The key allows one row at most, so
    // the answer is "1" when the row was still as read and "0" otherwise.
    return std::strcmp(PQcmdTuples(result.Get()), "1") == 0;
}

bool TPostgresEngine::UpdateOnce(const QString& entry, TRowKey key,
                                 const std::vector<QVariant>& read,
                                 const std::vector<QVariant>& values) {
    // The temporary result lives to the end of the full expression, so the value it points to is
    // still valid when it is copied and compared.
    return QByteArray(Exec(ServerChangeOnceCall(),
                           WithEntry(entry, ChangeValues(key, read, values)), TWriteKind::Post)
                          .Value(0, 0)) == "t";
}

// Like Update, it acts only on a row that still holds the values read, so a row another desk has
// changed is kept and false is returned.
bool TPostgresEngine::Delete(TRowKey key, const std::vector<QVariant>& read) {
    if (FSentOnce) return DeleteOnce(NewEntry(), key, read);
    const std::vector<QVariant> bound = RemoveValues(key, read);
    if (FThroughFunctions)
        return QByteArray(Exec(ServerRemoveCall(), bound, TWriteKind::Delete).Value(0, 0)) == "t";
    const TServerResult result = Exec(FDeleteSql, bound, TWriteKind::Delete);
    return std::strcmp(PQcmdTuples(result.Get()), "1") == 0;
}

bool TPostgresEngine::DeleteOnce(const QString& entry, TRowKey key,
                                 const std::vector<QVariant>& read) {
    return QByteArray(Exec(ServerRemoveOnceCall(), WithEntry(entry, RemoveValues(key, read)),
                           TWriteKind::Delete)
                          .Value(0, 0)) == "t";
}

// Goes through Exec, so within a write it runs in that write's transaction and sees its changes.
// `kind` serves only to word a refusal.
bool TPostgresEngine::RowExists(TRowKey key, TWriteKind kind) {
    const TServerResult result = Exec(FExistsSql, {QVariant(key)}, kind);
    return result.Rows() > 0;
}
