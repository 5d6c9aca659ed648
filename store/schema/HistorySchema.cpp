/*
 * Builds, as text only, the SQL that keeps a register's change history in SQLite and in
 * PostgreSQL. In both, row triggers write one history row for each row inserted, updated or
 * deleted, with JsonOfRow's picture of it before and after; an import or a restore has a statement
 * of its own, with a source and a count. For SQLite the desk and user are handed in as values,
 * while PostgreSQL works them out itself. The history table must exist before a trigger fires, and
 * the server's function before the trigger that names it.
 */
#include "store/schema/HistorySchema.h"

#include <pwd.h>
#include <unistd.h>

#include <QSysInfo>
#include <vector>

#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SqlQuoting.h"

namespace {

// The seven fields of `row` (OLD or NEW) as a JSON object built by `function`, each value as
// `value` makes it of the qualified column.
QString JsonOfRow(const QString& function, const QString& row, bool sqlite) {
    QStringList parts;
    for (const QString& column : RegisterColumns()) {
        const QString field = row + QLatin1Char('.') + QuotedIdentifier(column);
        // SQLite's JSON holds no blob, which a foreign register may hold: it is kept as its
        // SQL literal, X'…'.
        const QString value =
            sqlite ? QStringLiteral("CASE typeof(%1) WHEN 'blob' THEN quote(%1) ELSE %1 END")
                         .arg(field)
                   : field;
        // The column's name goes in twice: as a string literal for the JSON key, and as a quoted
        // identifier within the value that reads it. A NULL column takes the ELSE branch and stays
        // a JSON null.
        parts << SqlLiteral(column) << value;
    }
    return function + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// "now" on the server, as the history writes it.
constexpr char kServerNow[] =
    "pg_catalog.to_char(pg_catalog.timezone('UTC', pg_catalog.clock_timestamp()), "
    "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
// The desk as the server sees it: the address it connected from.
constexpr char kServerDesk[] = "COALESCE(pg_catalog.host(pg_catalog.inet_client_addr()), 'local')";

}  // namespace

QString HistoryTable() {
    return QuotedIdentifier(QString::fromLatin1(kHistoryTable));
}

QString HistoryDesk() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QString HistoryUser() {
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, which would make a huge size_t, so a fixed
    // size stands in.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no entry, leaving `found` null, so both are
    // tested. The name lies in `buffer` and is copied into the QString before that goes.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return QString::fromLocal8Bit(found->pw_name);
    // Without a name the number serves, 1000 giving "1000", so the result is never empty.
    return QString::number(uid);
}

QString SqliteHistoryTableStatement() {
    return QStringLiteral(
               "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, \"when\" text NOT NULL, "
               "desk text NOT NULL, who text NOT NULL, what text NOT NULL, \"key\" integer, "
               "source text, \"count\" integer, before text, after text)")
        .arg(HistoryTable());
}

// `table` is put after "main." as it stands, so it must come already quoted. The triggers are TEMP
// and end with the connection: each connection that writes needs its own. A trigger cannot hold
// bound parameters, so desk and user are written in as literals, and IF NOT EXISTS keeps the first
// ones given on a connection.
QStringList SqliteHistoryTriggerStatements(const QString& table, const QString& desk,
                                           const QString& who) {
    // A trigger's INSERT names its table unqualified; a TEMP trigger may write a table of main.
    const QString head = QStringLiteral(
                             "INSERT INTO %1 (\"when\", desk, who, what, \"key\", before, after) "
                             "VALUES (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), %2, %3, ")
                             .arg(HistoryTable(), SqlLiteral(desk), SqlLiteral(who));
    const QString oldRow = JsonOfRow(QStringLiteral("json_object"), QStringLiteral("OLD"), true);
    const QString newRow = JsonOfRow(QStringLiteral("json_object"), QStringLiteral("NEW"), true);
    const auto trigger = [&](const char* name, const char* event, const QString& values) {
        // `head` leaves its VALUES list open, and the ")" after %5 closes it. All five markers are
        // filled in one pass, so a "%1" within a desk's name is left alone.
        return QStringLiteral(
                   "CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER %2 ON main.%3 BEGIN "
                   "%4%5); END")
            .arg(QuotedIdentifier(QString::fromLatin1(name)), QString::fromLatin1(event), table,
                 head, values);
    };
    // AFTER triggers see the rowid already given to a new row. An update is filed under the new
    // rowid, and is recorded even when it changes no value.
    return {
        trigger("ClientsHistoryInsert", "INSERT",
                QStringLiteral("'insert', NEW.rowid, NULL, ") + newRow),
        trigger("ClientsHistoryUpdate", "UPDATE",
                QStringLiteral("'update', NEW.rowid, ") + oldRow + QStringLiteral(", ") + newRow),
        trigger("ClientsHistoryDelete", "DELETE",
                QStringLiteral("'delete', OLD.rowid, ") + oldRow + QStringLiteral(", NULL")),
    };
}

// Bind in this order: desk, user, source, count. The row's key, before and after stay NULL.
QString SqliteImportHistoryStatement() {
    return QStringLiteral(
               "INSERT INTO %1 (\"when\", desk, who, what, source, \"count\") VALUES "
               "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?, ?, 'import', ?, ?)")
        .arg(HistoryTable());
}

QStringList ServerHistoryStatements() {
    const QString history = QuotedServerTable(QString::fromLatin1(kHistoryTable));
    const QString function = QuotedServerTable(QString::fromLatin1(kServerHistoryTrigger));
    // clock_timestamp moves on within a transaction, so each row carries the time of its own
    // change. A connection by Unix socket has no address, and its desk is 'local'.
    const QString head =
        QStringLiteral(
            "INSERT INTO %1 (\"when\", desk, who, what, \"key\", before, after) "
            "VALUES (%2, %3, session_user, ")
            .arg(history, QString::fromLatin1(kServerNow), QString::fromLatin1(kServerDesk));
    const QString oldRow =
        JsonOfRow(QStringLiteral("pg_catalog.json_build_object"), QStringLiteral("OLD"), false);
    const QString newRow =
        JsonOfRow(QStringLiteral("pg_catalog.json_build_object"), QStringLiteral("NEW"), false);
    // Neither statement has IF NOT EXISTS, so running them where the table or function exists
    // fails. The function returns NULL because the result of an AFTER row trigger is ignored; its
    // last branch is the delete, the only other event the trigger is made for.
    return {
        QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "\"when\" pg_catalog.text NOT NULL, desk pg_catalog.text NOT NULL, who "
                       "pg_catalog.text NOT NULL, what pg_catalog.text NOT NULL, \"key\" bigint, "
                       "source pg_catalog.text, \"count\" bigint, before pg_catalog.json, after "
                       "pg_catalog.json)")
            .arg(history),
        // Runs with its owner's rights, so that a desk, who may only read the history, writes
        // it by changing the rows; session_user is the role that logged in whatever the
        // function runs as.
        QStringLiteral(
            "CREATE FUNCTION %1() RETURNS pg_catalog.trigger LANGUAGE plpgsql SECURITY DEFINER "
            "SET search_path = pg_catalog, pg_temp AS $body$\nBEGIN\n"
            "IF TG_OP = 'INSERT' THEN\n%2'insert', NEW.id, NULL, %3);\n"
            "ELSIF TG_OP = 'UPDATE' THEN\n%2'update', NEW.id, %4, %3);\n"
            "ELSE\n%2'delete', OLD.id, %4, NULL);\nEND IF;\nRETURN NULL;\nEND\n$body$")
            .arg(function, head, newRow, oldRow),
    };
}

QString ServerHistoryTriggerStatement() {
    return QStringLiteral(
               "CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE ON %2 FOR EACH ROW "
               "EXECUTE FUNCTION %3()")
        .arg(QuotedIdentifier(QString::fromLatin1(kServerHistoryTrigger)),
             QuotedServerTable(RegisterTableName()),
             QuotedServerTable(QString::fromLatin1(kServerHistoryTrigger)));
}

// Only the source and the count are bound; the cast lets the count be sent as text.
QString ServerRestoreHistoryStatement() {
    return QStringLiteral(
               "INSERT INTO %1 (\"when\", desk, who, what, source, \"count\") VALUES "
               "(%2, %3, session_user, 'restore', $1, $2::bigint)")
        .arg(QuotedServerTable(QString::fromLatin1(kHistoryTable)), QString::fromLatin1(kServerNow),
             QString::fromLatin1(kServerDesk));
}

QString ServerImportHistoryStatement() {
    return QStringLiteral(
               "INSERT INTO %1 (\"when\", desk, who, what, source, \"count\") VALUES "
               "(%2, %3, session_user, 'import', $1, $2::bigint)")
        .arg(QuotedServerTable(QString::fromLatin1(kHistoryTable)), QString::fromLatin1(kServerNow),
             QString::fromLatin1(kServerDesk));
}

// Adds one each for the table, the function and the trigger on the register: 0 means none is
// there, 3 all, and a table and function without the trigger give 2. The to_reg functions return
// NULL for a missing name instead of failing, so a missing register table simply counts no
// trigger.
QString ServerHistoryPartsQuery() {
    const QString table = QuotedServerTable(QString::fromLatin1(kHistoryTable));
    const QString function = QuotedServerTable(QString::fromLatin1(kServerHistoryTrigger));
    return QStringLiteral(
               "SELECT (pg_catalog.to_regclass(%1) IS NOT NULL)::pg_catalog.int4 + "
               "(pg_catalog.to_regprocedure(%2) IS NOT NULL)::pg_catalog.int4 + (SELECT "
               "pg_catalog.count(*) FROM pg_catalog.pg_trigger t WHERE t.tgrelid = "
               "pg_catalog.to_regclass(%3) AND t.tgname = %4)::pg_catalog.int4")
        .arg(SqlLiteral(table), SqlLiteral(function + QStringLiteral("()")),
             SqlLiteral(QuotedServerTable(RegisterTableName())),
             SqlLiteral(QString::fromLatin1(kServerHistoryTrigger)));
}
