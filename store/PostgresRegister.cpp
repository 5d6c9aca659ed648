#include "store/PostgresRegister.h"

#include <libpq-fe.h>

#include <QDir>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "store/PostgresConnection.h"
#include "store/RegisterFile.h"
#include "store/RegisterHistory.h"
#include "store/RegisterSource.h"
#include "store/ServerWrites.h"
#include "store/SqlIdentifier.h"
#include "store/StoreError.h"

namespace {

// The SQLSTATEs of a table made when it is there already, of a table named that is not there, of
// a lock not had in time and of a statement not allowed to the role.
constexpr char kDuplicateTable[] = "42P07";
constexpr char kUndefinedTable[] = "42P01";
constexpr char kLockNotAvailable[] = "55P03";
constexpr char kInsufficientPrivilege[] = "42501";

// The triggers of "Clients" that keep the pages' counts and its keys, each with a function of
// the same name.
constexpr const char* kPagingTriggers[] = {"ClientsPagesInsert", "ClientsPagesDelete",
                                           "ClientsPagesTruncate", "ClientsKeyKept"};

// The parts of the paging: the column "added", the two tables, the triggers.
constexpr int kPagingParts = 3 + int(std::size(kPagingTriggers));

// How many parts of the paging the register's table has, as one row and one column: 0 in a
// register made before page-by-page reading, kPagingParts in one read page by page; with
// `compared` ("N = "), whether there are that many.
QString PagingPartsQuery(const QString& compared = QString()) {
    QStringList triggers;
    for (const char* trigger : kPagingTriggers)
        triggers << SqlLiteral(QString::fromLatin1(trigger));
    const auto exists = [](const char* table) {
        return QStringLiteral("(pg_catalog.to_regclass(%1) IS NOT NULL)::pg_catalog.int4")
            .arg(SqlLiteral(QuotedServerTable(QString::fromLatin1(table))));
    };
    return QStringLiteral(
               "SELECT %6((SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute a WHERE "
               "a.attrelid = c.oid AND a.attname = %1 AND a.attnum > 0 AND NOT a.attisdropped) + "
               "%2 + %3 + (SELECT pg_catalog.count(*) FROM pg_catalog.pg_trigger t WHERE "
               "t.tgrelid = c.oid AND t.tgname IN (%4))) FROM (SELECT "
               "pg_catalog.to_regclass(%5) AS oid) AS c")
        .arg(SqlLiteral(QString::fromLatin1(kServerAddedColumn)), exists(kServerPagingTable),
             exists(kServerPagesTable), triggers.join(QStringLiteral(", ")),
             SqlLiteral(QuotedServerTable(QStringLiteral("Clients"))), compared);
}

// The statements that add the paging to a table "Clients" that has its column "added": the two
// tables, the width, the trigger functions and the triggers. The functions run with their
// owner's rights (the table's owner), so that a desk, who may only read the paging tables,
// keeps the counts by changing the rows; every name in them is qualified and their search
// path holds only the system's schema.
QStringList PagingStatements(int pageWidth) {
    const QString clients = QuotedServerTable(QStringLiteral("Clients"));
    const QString paging = QuotedServerTable(QString::fromLatin1(kServerPagingTable));
    const QString pages = QuotedServerTable(QString::fromLatin1(kServerPagesTable));
    const QString added = QuotedIdentifier(QString::fromLatin1(kServerAddedColumn));
    const auto function = [](const char* name, const QString& body) {
        return QStringLiteral(
                   "CREATE FUNCTION %1() RETURNS pg_catalog.trigger LANGUAGE plpgsql SECURITY "
                   "DEFINER SET search_path = pg_catalog, pg_temp AS $body$\nBEGIN\n%2\nEND\n"
                   "$body$")
            .arg(QuotedServerTable(QString::fromLatin1(name)), body);
    };
    // `when` names the table as %1.
    const auto trigger = [&](const char* name, const QString& when) {
        return QStringLiteral("CREATE TRIGGER %1 %2 EXECUTE FUNCTION %3()")
            .arg(QuotedIdentifier(QString::fromLatin1(name)), when.arg(clients),
                 QuotedServerTable(QString::fromLatin1(name)));
    };
    return {
        QStringLiteral("CREATE TABLE %1 (one boolean PRIMARY KEY DEFAULT true CHECK (one), "
                       "width integer NOT NULL CHECK (width > 0), %2 pg_catalog.text)")
            .arg(paging, QString::fromLatin1(kServerSystemColumn)),
        QStringLiteral("INSERT INTO %1 (width) VALUES (%2)").arg(paging).arg(pageWidth),
        QStringLiteral("CREATE TABLE %1 (page bigint PRIMARY KEY, bags bigint NOT NULL CHECK "
                       "(bags >= 0))")
            .arg(pages),
        // The bags a statement added (INSERT or COPY), counted into their pages.
        function("ClientsPagesInsert",
                 QStringLiteral("INSERT INTO %1 AS g (page, bags) SELECT n.id / p.width, "
                                "pg_catalog.count(*) FROM added_rows n CROSS JOIN %2 p GROUP BY "
                                "1 ON CONFLICT (page) DO UPDATE SET bags = g.bags + "
                                "EXCLUDED.bags;\nRETURN NULL;")
                     .arg(pages, paging)),
        // The bags a statement deleted, taken off their pages.
        function("ClientsPagesDelete",
                 QStringLiteral("UPDATE %1 AS g SET bags = g.bags - o.bags FROM (SELECT r.id / "
                                "p.width AS page, pg_catalog.count(*) AS bags FROM removed_rows "
                                "r CROSS JOIN %2 p GROUP BY 1) AS o WHERE g.page = o.page;\n"
                                "RETURN NULL;")
                     .arg(pages, paging)),
        function("ClientsPagesTruncate",
                 QStringLiteral("DELETE FROM %1;\nRETURN NULL;").arg(pages)),
        // A bag keeps its key and the transaction that stored it: its page and its place in
        // every reader's view stay.
        function("ClientsKeyKept",
                 QStringLiteral("RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'ключ "
                                "сумки (id) и транзакция, сохранившая её (added), не "
                                "меняются';")),
        trigger("ClientsPagesInsert",
                QStringLiteral("AFTER INSERT ON %1 REFERENCING NEW TABLE AS added_rows FOR EACH "
                               "STATEMENT")),
        trigger("ClientsPagesDelete",
                QStringLiteral("AFTER DELETE ON %1 REFERENCING OLD TABLE AS removed_rows FOR "
                               "EACH STATEMENT")),
        trigger("ClientsPagesTruncate", QStringLiteral("AFTER TRUNCATE ON %1 FOR EACH STATEMENT")),
        trigger("ClientsKeyKept",
                QStringLiteral("BEFORE UPDATE ON %1 FOR EACH ROW WHEN (NEW.id IS DISTINCT FROM "
                               "OLD.id OR NEW.") +
                    added + QStringLiteral(" IS DISTINCT FROM OLD.") + added + QLatin1Char(')')),
    };
}

// A connection to the server of `connectionString` (named `server` in messages), made as the
// desks' connections are; a server that cannot be reached is refused with the reason.
pg_conn* ConnectToServer(const QString& connectionString, const QString& server) {
    QString reason;
    pg_conn* connection = ConnectWith(PlanConnection(connectionString, QString()), &reason);
    if (connection == nullptr) {
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(server, reason));
    }
    return connection;
}

// A connection that makes or changes the register's table, closed on every path: a transaction
// still open goes with it, so that nothing is kept of a creation, import or upgrade refused
// half-way. A refusal is thrown as the operator's message that `words` makes of the server's
// text and its SQLSTATE.
class TSchemaSession {
public:
    using TWords = std::function<QString(const QString& text, const QByteArray& state)>;
    TSchemaSession(pg_conn* connection, TWords words)
        : FConnection(connection), FWords(std::move(words)) {}
    TSchemaSession(const TSchemaSession&) = delete;
    TSchemaSession& operator=(const TSchemaSession&) = delete;
    ~TSchemaSession() { PQfinish(FConnection); }

    pg_conn* Get() const { return FConnection; }

    // Runs `sql`: a command done or rows returned, or, with `copyIn`, a COPY ready for its rows.
    TServerResult Exec(const QString& sql, bool copyIn = false) const {
        TServerResult result(PQexec(FConnection, sql.toUtf8().constData()));
        if (result.Ok() || (copyIn && result.CopyIn())) return result;
        Fail(result.Text(), result.State());
    }
    // Starts the transaction, its names looked up in the system's schema only.
    void Begin() const {
        Exec(QStringLiteral("BEGIN"));
        Exec(QStringLiteral("SET LOCAL search_path = pg_catalog, pg_temp"));
    }
    // Starts the transaction and makes the table, its index, its paging and its history in it
    // (without `historyTrigger`, the history's trigger is left to be made later).
    void CreateTable(int pageWidth, bool historyTrigger = true) const {
        Begin();
        for (const QString& statement : ServerSchemaStatements(pageWidth, historyTrigger))
            Exec(statement);
    }
    // Runs `sql` with the texts `parameters` ($1, $2, ...).
    TServerResult Exec(const QString& sql, const QStringList& parameters) const {
        std::vector<QByteArray> values;
        std::vector<const char*> pointers;
        for (const QString& parameter : parameters) values.push_back(parameter.toUtf8());
        for (const QByteArray& value : values) pointers.push_back(value.constData());
        TServerResult result(PQexecParams(FConnection, sql.toUtf8().constData(),
                                          int(pointers.size()), nullptr, pointers.data(), nullptr,
                                          nullptr, 0));
        if (result.Ok()) return result;
        Fail(result.Text(), result.State());
    }
    [[noreturn]] void Fail(const QString& text, const QByteArray& state = {}) const {
        throw EStoreError(FWords(text, state));
    }

private:
    pg_conn* FConnection;
    TWords FWords;
};

// A value in COPY's text format: \N for a null, the escapes of tab, line breaks and backslash.
void AppendCopyValue(QByteArray& line, const TImportValue& value) {
    switch (value.Type) {
        case TImportValue::Kind::Null:
            line += "\\N";
            return;
        case TImportValue::Kind::Integer:
            line += QByteArray::number(value.Integer);
            return;
        case TImportValue::Kind::Real:
            line += QByteArray::number(value.Real, 'g', 17);
            return;
        case TImportValue::Kind::Text:
        case TImportValue::Kind::Blob:
            for (const char c : value.Bytes) {
                switch (c) {
                    case '\\':
                        line += "\\\\";
                        break;
                    case '\t':
                        line += "\\t";
                        break;
                    case '\n':
                        line += "\\n";
                        break;
                    case '\r':
                        line += "\\r";
                        break;
                    default:
                        line += c;
                }
            }
            return;
    }
}

// The server's system identifier (pg_control_system()), as text; empty when the role may not
// read it (the script lets the owner read it; a register set up by hand may not).
QString CurrentServerSystem(const TSchemaSession& session) {
    const TServerResult allowed = session.Exec(QStringLiteral(
        "SELECT pg_catalog.has_function_privilege('pg_catalog.pg_control_system()', 'EXECUTE')"));
    if (QByteArray(allowed.Value(0, 0)) != "t") return QString();
    return QString::fromUtf8(
        session.Exec(QStringLiteral("SELECT system_identifier::pg_catalog.text FROM "
                                    "pg_catalog.pg_control_system()"))
            .Value(0, 0));
}

// Writes the server's system identifier into the paging table: the server whose transactions
// stored the register's bags.
void RecordServerSystem(const TSchemaSession& session, const QString& system) {
    if (system.isEmpty()) return;
    session.Exec(QStringLiteral("UPDATE %1 SET %2 = $1")
                     .arg(QuotedServerTable(QString::fromLatin1(kServerPagingTable)),
                          QString::fromLatin1(kServerSystemColumn)),
                 QStringList{system});
}

}  // namespace

QStringList ServerSchemaStatements(int pageWidth, bool historyTrigger) {
    const QString table = QuotedServerTable(QStringLiteral("Clients"));
    QStringList statements = QStringList{
               QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY "
                              "KEY, %2, %3 pg_catalog.xid8 NOT NULL DEFAULT "
                              "pg_catalog.pg_current_xact_id())")
                   .arg(table, RegisterColumnDefinitions(QStringLiteral("varchar")),
                        QuotedIdentifier(QString::fromLatin1(kServerAddedColumn))),
               ServerKeyConstraintStatement(),
               BagNumberIndexStatement(table, false),
           } +
           PagingStatements(pageWidth) + ServerHistoryStatements() +
           ServerWriteFunctionStatements();
    if (historyTrigger) statements << ServerHistoryTriggerStatement();
    return statements;
}

void CreateServerRegister(const QString& connectionString, int pageWidth) {
    const QString server = DescribeServer(connectionString);
    pg_conn* connection = ConnectToServer(connectionString, server);
    const TSchemaSession session(connection, [&](const QString& text, const QByteArray& state) {
        if (state == kDuplicateTable) {
            return QStringLiteral("На сервере реестра (%1) таблица Clients уже есть: новый "
                                  "реестр не создан, существующий не изменён.")
                .arg(server);
        }
        return QStringLiteral("Не удалось создать реестр на сервере (%1): %2").arg(server, text);
    });
    session.CreateTable(pageWidth);
    RecordServerSystem(session, CurrentServerSystem(session));
    session.Exec(QStringLiteral("COMMIT"));
}

TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress, int pageWidth) {
    const QString sourcePath = QDir::cleanPath(QDir::current().absoluteFilePath(source));
    const QString server = DescribeServer(connectionString);
    const TConnectionPlan plan = PlanConnection(connectionString, QString());
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);
    QString reason;
    const TSchemaSession session(
        ConnectWith(plan, &reason), [&](const QString& text, const QByteArray& state) {
            return QStringLiteral("Реестр не перенесён на сервер (%1): %2")
                .arg(server, state == kDuplicateTable
                                 ? QStringLiteral("таблица Clients там уже есть, она не изменена")
                                 : text);
        });
    pg_conn* connection = session.Get();
    if (connection == nullptr)
        session.Fail(QStringLiteral("не удалось подключиться: %1").arg(reason));
    // The history's trigger is made after the COPY: the import is one row of the history, not
    // one for each bag.
    session.CreateTable(pageWidth, false);
    QStringList columns;
    for (const QString& column : RegisterColumns()) columns << QuotedIdentifier(column);
    session.Exec(QStringLiteral("COPY %1 (%2) FROM STDIN")
                     .arg(QuotedServerTable(QStringLiteral("Clients")), columns.join(", ")),
                 true);

    TImportReport report;
    report.Source = sourcePath;
    report.Target = server;
    const qint64 total = reader->RowCount();
    TImportRow row;
    QByteArray buffer;
    while (reader->Next(row)) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) buffer += '\t';
            AppendCopyValue(buffer, row[i]);
        }
        buffer += '\n';
        ++report.Bags;
        if (buffer.size() > (1 << 16)) {
            if (PQputCopyData(connection, buffer.constData(), int(buffer.size())) != 1)
                session.Fail(ServerText(PQerrorMessage(connection)));
            buffer.clear();
        }
        if (progress && report.Bags % 1000 == 0) progress(report.Bags, total);
    }
    if ((!buffer.isEmpty() &&
         PQputCopyData(connection, buffer.constData(), int(buffer.size())) != 1) ||
        PQputCopyEnd(connection, nullptr) != 1)
        session.Fail(ServerText(PQerrorMessage(connection)));
    for (;;) {
        const TServerResult result(PQgetResult(connection));
        if (result.Get() == nullptr) break;
        if (!result.Ok()) session.Fail(result.Text());
    }
    const TServerResult duplicates = session.Exec(DuplicateNumbersQuery(
        QuotedServerTable(QStringLiteral("Clients")), QStringLiteral("id"),
        QStringLiteral("pg_catalog.")));
    for (int i = 0; i < duplicates.Rows(); ++i)
        report.Duplicates.push_back({QString::fromUtf8(duplicates.Value(i, 0)),
                                     std::strtoll(duplicates.Value(i, 1), nullptr, 10)});
    session.Exec(ServerImportHistoryStatement(), {sourcePath, QString::number(report.Bags)});
    session.Exec(ServerHistoryTriggerStatement());
    RecordServerSystem(session, CurrentServerSystem(session));
    session.Exec(QStringLiteral("COMMIT"));
    if (progress) progress(report.Bags, report.Bags);
    return report;
}

TServerUpgrade UpgradeServerRegister(const QString& connectionString, int pageWidth) {
    const QString server = DescribeServer(connectionString);
    pg_conn* connection = ConnectToServer(connectionString, server);
    const TSchemaSession session(connection, [&](const QString& text, const QByteArray& state) {
        QString why = text;
        if (state == kUndefinedTable) {
            why = QStringLiteral(
                "таблицы Clients там нет (её создаёт команда kvirt-register "
                "create --server)");
        } else if (state == kLockNotAvailable) {
            why = QStringLiteral(
                "таблицей Clients дольше 30 с занято другое рабочее место; "
                "повторите позже");
        } else if (state == kInsufficientPrivilege) {
            why = QStringLiteral(
                      "%1 (обновляет реестр владелец таблицы Clients: "
                      "scripts/register-server.sh upgrade)")
                      .arg(text);
        }
        return QStringLiteral("Реестр на сервере (%1) не обновлён, ничего не изменено: %2")
            .arg(server, why);
    });
    const QString clients = QuotedServerTable(QStringLiteral("Clients"));
    const QString added = QuotedIdentifier(QString::fromLatin1(kServerAddedColumn));
    // A register read page by page already is left as it is, with the width it has.
    TServerUpgrade upgrade;
    const auto upToDate = [&](bool end = true) {
        const TServerResult width =
            session.Exec(QStringLiteral("SELECT width FROM %1")
                             .arg(QuotedServerTable(QString::fromLatin1(kServerPagingTable))));
        if (width.Rows() == 1) upgrade.PageWidth = std::atoi(width.Value(0, 0));
        if (end) session.Exec(QStringLiteral("ROLLBACK"));
        return upgrade;
    };
    const auto historyParts = [&] {
        return std::atoi(session.Exec(ServerHistoryPartsQuery()).Value(0, 0));
    };
    // Bags whose "added" no transaction of this server has reached yet: restored from a dump of
    // another server, they would stay out of every view until this server's transactions passed
    // them. (A scan of the table: an administrator's command.)
    const QString future =
        QStringLiteral("%1 >= pg_catalog.pg_snapshot_xmax(pg_catalog.pg_current_snapshot())")
            .arg(added);
    // The server whose transactions stored the bags, as the paging table records it (empty in a
    // register made before it was recorded, or without the paging), and this server.
    const QString paging = QuotedServerTable(QString::fromLatin1(kServerPagingTable));
    const QString systemColumn = QString::fromLatin1(kServerSystemColumn);
    const auto hasSystemColumn = [&] {
        return QByteArray(session
                              .Exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM "
                                                   "pg_catalog.pg_attribute WHERE attrelid = "
                                                   "pg_catalog.to_regclass(%1) AND attname = %2 "
                                                   "AND NOT attisdropped)")
                                        .arg(SqlLiteral(paging), SqlLiteral(systemColumn)))
                              .Value(0, 0)) == "t";
    };
    const auto recordedSystem = [&] {
        if (!hasSystemColumn()) return QString();
        return QString::fromUtf8(
            session.Exec(QStringLiteral("SELECT %1 FROM %2").arg(systemColumn, paging)).Value(0, 0));
    };
    const QString current = CurrentServerSystem(session);
    // The bags can only lie in this server's future when they were stored by another server's
    // transactions: marked only when the register's server is not this one (or is not known).
    const auto restored = [&] {
        const QString recorded = recordedSystem();
        if (!recorded.isEmpty() && !current.isEmpty() && recorded == current) return false;
        return QByteArray(session
                              .Exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE %2)")
                                        .arg(clients, future))
                              .Value(0, 0)) == "t";
    };
    // This server recorded as the register's, when it is not already.
    const auto systemRecorded = [&] {
        return current.isEmpty() || (hasSystemColumn() && recordedSystem() == current);
    };
    // Marks them as stored by transaction 0, before every view: not a change of any bag (no
    // history row of its own) nor of its key, but one row of the history for the marking.
    const auto markRestored = [&] {
        const QString recorded = recordedSystem();
        const QString triggers[] = {QStringLiteral("ClientsKeyKept"),
                                    QStringLiteral("ClientsHistoryWrite")};
        for (const QString& trigger : triggers)
            session.Exec(QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER %2")
                             .arg(clients, QuotedIdentifier(trigger)));
        const TServerResult marked = session.Exec(
            QStringLiteral("UPDATE %1 SET %2 = '0' WHERE %3").arg(clients, added, future));
        upgrade.Marked = std::strtoll(PQcmdTuples(marked.Get()), nullptr, 10);
        for (const QString& trigger : triggers)
            session.Exec(QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER %2")
                             .arg(clients, QuotedIdentifier(trigger)));
        session.Exec(ServerRestoreHistoryStatement(),
                     {recorded.isEmpty()
                          ? QStringLiteral("копия реестра другого сервера")
                          : QStringLiteral("копия реестра сервера %1").arg(recorded),
                      QString::number(upgrade.Marked)});
    };
    const auto writeFunctions = [&] {
        return std::atoi(session.Exec(ServerWriteFunctionsQuery()).Value(0, 0));
    };
    const auto keyConstraint = [&] {
        return QByteArray(session
                              .Exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM "
                                                   "pg_catalog.pg_constraint WHERE conrelid = "
                                                   "%1::pg_catalog.regclass AND conname = %2)")
                                        .arg(SqlLiteral(clients),
                                             SqlLiteral(QString::fromLatin1(kServerKeyConstraint))))
                              .Value(0, 0)) == "t";
    };
    // Looked at first without holding up a desk.
    session.Exec(QStringLiteral("BEGIN"));
    if (std::atoi(session.Exec(PagingPartsQuery()).Value(0, 0)) == kPagingParts &&
        historyParts() == kServerHistoryParts && writeFunctions() == kServerWriteFunctions &&
        keyConstraint() && !restored() && systemRecorded())
        return upToDate();
    session.Exec(QStringLiteral("ROLLBACK"));
    session.Begin();
    // Every desk waits while the register is upgraded: no bag is stored or deleted between the
    // count and the triggers. A desk's transaction in progress is waited for, a while.
    session.Exec(QStringLiteral("SET LOCAL lock_timeout = '30s'"));
    session.Exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(clients));
    // Looked at again under the lock: another upgrade may have been done meanwhile.
    const TServerResult parts = session.Exec(PagingPartsQuery());
    const int present = std::atoi(parts.Value(0, 0));
    const int history = historyParts();
    const int functions = writeFunctions();
    const bool constrained = keyConstraint();
    if (present == kPagingParts && history == kServerHistoryParts &&
        functions == kServerWriteFunctions && constrained && !restored() && systemRecorded())
        return upToDate();
    if (present != 0 && present != kPagingParts) {
        session.Fail(QStringLiteral("в таблице Clients есть лишь часть постраничного чтения "
                                    "(%1 из %2: столбец added, таблицы ClientsPaging и "
                                    "ClientsPages, триггеры); её надо проверить вручную")
                         .arg(present)
                         .arg(kPagingParts));
    }
    if (history != 0 && history != kServerHistoryParts) {
        session.Fail(QStringLiteral("у таблицы Clients есть лишь часть истории изменений "
                                    "(%1 из %2: таблица ClientsHistory, функция и триггер "
                                    "ClientsHistoryWrite); её надо проверить вручную")
                         .arg(history)
                         .arg(kServerHistoryParts));
    }
    upgrade.Upgraded = true;
    if (history == 0) {
        // The history starts now: the bags there have none before it.
        for (const QString& statement : ServerHistoryStatements()) session.Exec(statement);
        session.Exec(ServerHistoryTriggerStatement());
        upgrade.HistoryAdded = true;
    }
    if (present == kPagingParts) {
        if (!hasSystemColumn())
            session.Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 pg_catalog.text")
                             .arg(paging, systemColumn));
        if (restored()) markRestored();
    } else {
        // The bags there get transaction 0, which every snapshot sees: a constant default, so
        // the table is not written anew; the bags stored from now on get their own transaction.
        session.Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 pg_catalog.xid8 NOT NULL "
                                    "DEFAULT '0'")
                         .arg(clients, added));
        session.Exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT "
                                    "pg_catalog.pg_current_xact_id()")
                         .arg(clients, added));
        for (const QString& statement : PagingStatements(pageWidth)) session.Exec(statement);
        const QString pages = QuotedServerTable(QString::fromLatin1(kServerPagesTable));
        session.Exec(QStringLiteral("INSERT INTO %1 (page, bags) SELECT id / %3, "
                                    "pg_catalog.count(*) FROM %2 GROUP BY 1")
                         .arg(pages, clients)
                         .arg(pageWidth));
        const TServerResult counted = session.Exec(
            QStringLiteral("SELECT COALESCE(pg_catalog.sum(bags), 0), pg_catalog.count(*) FROM %1")
                .arg(pages));
        upgrade.PagingAdded = true;
        upgrade.Bags = std::strtoll(counted.Value(0, 0), nullptr, 10);
        upgrade.Pages = std::strtoll(counted.Value(0, 1), nullptr, 10);
    }
    // The desks write through the register's functions from now on, and every key is the
    // identity's, positive.
    if (functions != kServerWriteFunctions) {
        for (const QString& statement : ServerWriteFunctionStatements()) session.Exec(statement);
        upgrade.WritesAdded = true;
    }
    if (!constrained) {
        const TServerResult outside = session.Exec(
            QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE id < 1").arg(clients));
        if (QByteArray(outside.Value(0, 0)) != "0") {
            session.Fail(QStringLiteral("в таблице Clients есть сумки с ключом (id) меньше 1 "
                                        "(%1): такой ключ таблица не выдаёт, их записала не "
                                        "программа; их надо проверить вручную")
                             .arg(QString::fromUtf8(outside.Value(0, 0))));
        }
        session.Exec(ServerKeyConstraintStatement());
    }
    if (!systemRecorded()) RecordServerSystem(session, current);
    upToDate(false);
    session.Exec(QStringLiteral("COMMIT"));
    return upgrade;
}

QString ServerPagingQuery() {
    return PagingPartsQuery(QStringLiteral("%1 = ").arg(kPagingParts));
}

bool ServerRegisterPaged(pg_conn* connection) {
    const TServerResult result(PQexec(connection, ServerPagingQuery().toUtf8().constData()));
    if (!result.Ok() || result.Rows() != 1) {
        throw EStoreError(
            QStringLiteral("Не удалось прочитать реестр на сервере (сервер %1, порт %2, база %3): "
                           "%4")
                .arg(QString::fromUtf8(PQhost(connection)), QString::fromUtf8(PQport(connection)),
                     QString::fromUtf8(PQdb(connection)),
                     result.Ok() ? QStringLiteral("нет ответа") : result.Text()));
    }
    return result.Value(0, 0)[0] == 't';
}
