/*
 * Builds the SQL that makes a server register, adds paging to its table, records its schema
 * version and asks which of these are present. Triggers on the register's table keep a count of
 * bags for each page, and the query for the paging's parts looks for those same triggers by name,
 * from one shared list. The statement lists are ordered, since later statements name tables and
 * functions made by earlier ones. The callers run the texts; nothing here talks to a server.
 */
#include "store/schema/ServerSchema.h"

#include <iterator>

#include "store/schema/HistorySchema.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/ServerSentOnce.h"
#include "store/schema/ServerWrites.h"
#include "store/schema/SqlQuoting.h"

namespace {

// The triggers of "Clients" that keep the pages' counts and its keys, each with a function of
// the same name.
constexpr const char* kPagingTriggers[] = {"ClientsPagesInsert", "ClientsPagesDelete",
                                           "ClientsPagesTruncate", "ClientsKeyKept"};

// How many parts of the paging the register's table has, as one row and one column: 0 in a
// register made before page-by-page reading, kServerPagingParts in one read page by page; with
// `compared` ("N = "), whether there are that many.
QString PagingPartsQuery(const QString& compared) {
    QStringList triggers;
    for (const char* trigger : kPagingTriggers)
        triggers << SqlLiteral(QString::fromLatin1(trigger));
    // to_regclass gives null for a missing table instead of an error, so each table adds 1 or 0 to
    // the sum.
    const auto exists = [](const char* table) {
        return QStringLiteral("(pg_catalog.to_regclass(%1) IS NOT NULL)::pg_catalog.int4")
            .arg(SqlLiteral(QuotedServerTable(QString::fromLatin1(table))));
    };
    // The inner SELECT has no FROM, so one row comes back even when the register's table is
    // missing: its oid is then null, and no column or trigger matches. Matching on the table's oid
    // keeps a trigger of the same name on another table out of the count, and attisdropped leaves
    // out dropped columns.
    return QStringLiteral(
               "SELECT %6((SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute a WHERE "
               "a.attrelid = c.oid AND a.attname = %1 AND a.attnum > 0 AND NOT a.attisdropped) + "
               "%2 + %3 + (SELECT pg_catalog.count(*) FROM pg_catalog.pg_trigger t WHERE "
               "t.tgrelid = c.oid AND t.tgname IN (%4))) FROM (SELECT "
               "pg_catalog.to_regclass(%5) AS oid) AS c")
        .arg(SqlLiteral(QString::fromLatin1(kServerAddedColumn)), exists(kServerPagingTable),
             exists(kServerPagesTable), triggers.join(QStringLiteral(", ")),
             SqlLiteral(QuotedServerTable(RegisterTableName())), compared);
}

QString VersionTable() {
    return QuotedServerTable(QString::fromLatin1(kServerVersionTable));
}

}  // namespace

// The table must already have its column "added", because the condition of "ClientsKeyKept" names
// it. Bags already stored are not counted here: the triggers see only later changes, so the page
// counts of a filled table have to be made separately. The CREATE statements have no IF NOT EXISTS
// and fail on a second run.
QStringList ServerPagingStatements(int pageWidth) {
    const QString clients = QuotedServerTable(RegisterTableName());
    const QString paging = QuotedServerTable(QString::fromLatin1(kServerPagingTable));
    const QString pages = QuotedServerTable(QString::fromLatin1(kServerPagesTable));
    const QString added = QuotedIdentifier(QString::fromLatin1(kServerAddedColumn));
    // pg_temp is named last in the search path because PostgreSQL otherwise looks there first for
    // tables, ahead of the system's schema. That matters in a function that runs with its owner's
    // rights.
    const auto function = [](const char* name, const QString& body) {
        return QStringLiteral(
                   "CREATE FUNCTION %1() RETURNS pg_catalog.trigger LANGUAGE plpgsql SECURITY "
                   "DEFINER SET search_path = pg_catalog, pg_temp AS $body$\nBEGIN\n%2\nEND\n"
                   "$body$")
            .arg(QuotedServerTable(QString::fromLatin1(name)), body);
    };
    // `when` names the table as %1.
    const auto trigger = [&](const char* name, const QString& when) {
        // The table is put into `when` first: the outer arg() does not look again into text it has
        // inserted, so a %1 left there would reach the server as it stands.
        return QStringLiteral("CREATE TRIGGER %1 %2 EXECUTE FUNCTION %3()")
            .arg(QuotedIdentifier(QString::fromLatin1(name)), when.arg(clients),
                 QuotedServerTable(QString::fromLatin1(name)));
    };
    // A page is id / width in whole numbers: with a width of 1000, inserting keys 998, 999 and
    // 1000 adds 2 to page 0 and 1 to page 1. The count triggers run once for a statement and group
    // its rows, so a large COPY touches each page's row once. No count trigger is needed for
    // UPDATE, since "ClientsKeyKept" refuses a changed id. The width is stored in the paging table
    // and read from there by the functions; "system" stays null after this INSERT.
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

// The 3 are the column "added" and the two paging tables; with four triggers that makes 7. A
// trigger added to the list alone stops the build here, before ServerPagingQuery could compare
// with a stale number.
static_assert(kServerPagingParts == 3 + int(std::size(kPagingTriggers)));

QString ServerPagingPartsQuery() {
    return PagingPartsQuery(QString());
}

// The order matters: the table comes before the constraint, index and triggers on it. GENERATED
// ALWAYS makes the server give out the keys, so an ordinary INSERT that names an id is refused.
// The default of "added" stamps a row with the transaction that inserts it.
QStringList ServerSchemaStatements(int pageWidth, bool historyTrigger) {
    const QString table = QuotedServerTable(RegisterTableName());
    QStringList statements =
        QStringList{
            QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY "
                           "KEY, %2, %3 pg_catalog.xid8 NOT NULL DEFAULT "
                           "pg_catalog.pg_current_xact_id())")
                .arg(table, RegisterColumnDefinitions(QStringLiteral("varchar")),
                     QuotedIdentifier(QString::fromLatin1(kServerAddedColumn))),
            ServerKeyConstraintStatement(),
            BagNumberIndexStatement(table, false),
        } +
        ServerPagingStatements(pageWidth) + ServerHistoryStatements() +
        ServerWriteFunctionStatements() + ServerSentOnceStatements();
    // This trigger calls the function made by ServerHistoryStatements, so it must follow it.
    // Without it the history's table and function still exist, but changes to the bags write no
    // history rows until the trigger is made.
    if (historyTrigger) statements << ServerHistoryTriggerStatement();
    return statements + ServerVersionStatements(kServerRegisterVersion);
}

// The key "one" can only be true, so the table holds at most one row, and the INSERT either makes
// it or overwrites its version. A lower version replaces a higher one just as readily, so the
// caller must know the register's version before running this.
QStringList ServerVersionStatements(int version) {
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (one boolean PRIMARY KEY DEFAULT true CHECK "
                       "(one), version integer NOT NULL CHECK (version > 0))")
            .arg(VersionTable()),
        QStringLiteral("INSERT INTO %1 (version) VALUES (%2) ON CONFLICT (one) DO UPDATE SET "
                       "version = EXCLUDED.version")
            .arg(VersionTable())
            .arg(version),
    };
}

QString ServerVersionTableQuery() {
    // A table not there is no question of a privilege: has_table_privilege of a null oid is null.
    return QStringLiteral(
               "SELECT COALESCE(pg_catalog.has_table_privilege("
               "pg_catalog.to_regclass(%1), 'SELECT'), false)")
        .arg(SqlLiteral(VersionTable()));
}

// Fails when the table is missing or not readable, and inside a transaction that error aborts the
// transaction. Ask ServerVersionTableQuery first and run this only on true.
QString ServerVersionQuery() {
    return QStringLiteral("SELECT version FROM %1").arg(VersionTable());
}

// The prefix turns the count into a comparison, "SELECT 7 = (…)": a register with 6 of the parts
// gives false, just like one with none.
QString ServerPagingQuery() {
    return PagingPartsQuery(QStringLiteral("%1 = ").arg(kServerPagingParts));
}
