/*
 * Makes the variants of the add, change and remove functions that take a uuid first, so that a
 * write sent again with the same id is answered from a table and not done twice. Each has the name
 * of the plain write it calls, and the server tells the two apart by their arguments. The rest of
 * the code withdraws the public right to run them, asks whether they are present and allowed, and
 * builds the calls. The parameter counts in the bodies, signatures and calls must agree.
 */
#include "store/schema/ServerSentOnce.h"

#include "store/schema/RegisterColumns.h"
#include "store/schema/ServerWrites.h"
#include "store/schema/SqlQuoting.h"

namespace {

constexpr int kColumns = int(kRegisterColumnCount);

QString Sent() {
    return QuotedServerTable(QString::fromLatin1(kServerSentTable));
}

// "$first, …, $last".
QString Marks(int first, int last) {
    // Marks(2, 4) gives "$2, $3, $4"; $1 is left out by the callers because it holds the id, which
    // the plain write does not take.
    QStringList marks;
    for (int i = first; i <= last; ++i) marks << QStringLiteral("$%1").arg(i);
    return marks.join(QStringLiteral(", "));
}

// The three, as regprocedure reads them.
QStringList Signatures() {
    // These argument lists must match those in ServerSentOnceStatements type for type. If one
    // differs, the REVOKE fails, and the queries below report the function as missing.
    const QString types = ServerColumnTypes();
    return {
        QuotedServerTable(QStringLiteral("ClientsAdd")) +
            QStringLiteral("(pg_catalog.uuid, %1)").arg(types),
        QuotedServerTable(QStringLiteral("ClientsChange")) +
            QStringLiteral("(pg_catalog.uuid, pg_catalog.int8, %1, %1)").arg(types),
        QuotedServerTable(QStringLiteral("ClientsRemove")) +
            QStringLiteral("(pg_catalog.uuid, pg_catalog.int8, %1)").arg(types),
    };
}

// The body of a write sent once: the id's lock taken first (one of 64 by the id's hash, so that a
// transaction holds a bounded number of them; a second send of the id waits here for the first's
// transaction); when the id is there already, the first send's answer (its column `answer`);
// else the write of ServerWrites.h (`write`), its id and answer recorded.
QString Once(const char* what, const QString& key, const QString& type, const QString& answer,
             const QString& write, const QString& recorded) {
    // The lookup goes by the id alone, not by `what` or the values, so an id must belong to one
    // write: a repeat with other values gets the first answer and changes nothing. An answer of
    // false is recorded too, and a repeat returns it without trying again. If the write raises an
    // error, no row is kept and the id can be sent again. "& 63" gives 0 to 63 even for a negative
    // hash; two ids that share a lock merely wait for each other.
    return QStringLiteral(
               "DECLARE\n  result %3;\n"
               "BEGIN\n"
               "PERFORM pg_catalog.pg_advisory_xact_lock(20193, "
               "pg_catalog.hashtext($1::pg_catalog.text) & 63);\n"
               "SELECT s.%5 INTO result FROM %1 s WHERE s.entry = $1;\n"
               "IF FOUND THEN\n"
               "  RETURN result;\n"
               "END IF;\n"
               "result := %6;\n"
               "INSERT INTO %1 (entry, \"when\", what, \"key\", done) VALUES ($1, "
               "pg_catalog.clock_timestamp(), '%2', %4, %7);\n"
               "RETURN result;\n"
               "END")
        .arg(Sent(), QString::fromLatin1(what), type, key, answer, write, recorded);
}

}  // namespace

QStringList ServerSentOnceStatements() {
    const QString types = ServerColumnTypes();
    const QString add = QuotedServerTable(QStringLiteral("ClientsAdd"));
    const QString change = QuotedServerTable(QStringLiteral("ClientsChange"));
    const QString remove = QuotedServerTable(QStringLiteral("ClientsRemove"));
    // With seven columns, add passes on $2 to $8, remove the key $2 and $3 to $9, and change the
    // key $2 and two sets of values, $3 to $9 and $10 to $16. Add records the new key from its
    // result and true as done; the others record the key they were given and their result as done.
    QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (entry pg_catalog.uuid PRIMARY KEY, "
                       "\"when\" pg_catalog.timestamptz NOT NULL, what pg_catalog.text NOT NULL, "
                       "\"key\" bigint, done boolean)")
            .arg(Sent()),
        ServerFunctionStatement(QStringLiteral("ClientsAdd"),
                                QStringLiteral("pg_catalog.uuid, %1").arg(types),
                                QStringLiteral("pg_catalog.int8"),
                                Once("insert", QStringLiteral("result"),
                                     QStringLiteral("pg_catalog.int8"), QStringLiteral("\"key\""),
                                     QStringLiteral("%1(%2)").arg(add, Marks(2, 1 + kColumns)),
                                     QStringLiteral("true"))),
        ServerFunctionStatement(
            QStringLiteral("ClientsChange"),
            QStringLiteral("pg_catalog.uuid, pg_catalog.int8, %1, %1").arg(types),
            QStringLiteral("pg_catalog.bool"),
            Once("update", QStringLiteral("$2"), QStringLiteral("pg_catalog.bool"),
                 QStringLiteral("done"),
                 QStringLiteral("%1(%2)").arg(change, Marks(2, 2 + 2 * kColumns)),
                 QStringLiteral("result"))),
        ServerFunctionStatement(QStringLiteral("ClientsRemove"),
                                QStringLiteral("pg_catalog.uuid, pg_catalog.int8, %1").arg(types),
                                QStringLiteral("pg_catalog.bool"),
                                Once("delete", QStringLiteral("$2"),
                                     QStringLiteral("pg_catalog.bool"), QStringLiteral("done"),
                                     QStringLiteral("%1(%2)").arg(remove, Marks(2, 2 + kColumns)),
                                     QStringLiteral("result"))),
    };
    // PostgreSQL lets every role execute a new function by default. After this a role needs a
    // grant of its own, which these statements do not give.
    for (const QString& signature : Signatures())
        statements << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(signature);
    return statements;
}

// The sum runs from 0 to 4: the table and the three functions.
QString ServerSentOncePartsQuery() {
    QStringList present = {
        QStringLiteral("(pg_catalog.to_regclass(%1) IS NOT NULL)::pg_catalog.int4")
            .arg(SqlLiteral(Sent()))};
    for (const QString& signature : Signatures())
        present << QStringLiteral("(pg_catalog.to_regprocedure(%1) IS NOT NULL)::pg_catalog.int4")
                       .arg(SqlLiteral(signature));
    return QStringLiteral("SELECT ") + present.join(QStringLiteral(" + "));
}

// A missing function has a null oid and so a null privilege, which COALESCE turns into false. One
// function missing or not allowed makes the whole answer false.
QString ServerSentOnceAllowedQuery() {
    QStringList allowed;
    for (const QString& signature : Signatures())
        allowed << QStringLiteral(
                       "COALESCE(pg_catalog.has_function_privilege("
                       "pg_catalog.to_regprocedure(%1), 'EXECUTE'), false)")
                       .arg(SqlLiteral(signature));
    return QStringLiteral("SELECT ") + allowed.join(QStringLiteral(" AND "));
}

// 8 parameters: the id and the seven values.
QByteArray ServerAddOnceCall() {
    return ServerFunctionCall("ClientsAdd", 1 + kColumns);
}

// 16 parameters: the id, the key and two sets of seven values.
QByteArray ServerChangeOnceCall() {
    return ServerFunctionCall("ClientsChange", 2 + 2 * kColumns);
}

// 9 parameters: the id, the key and one set of values.
QByteArray ServerRemoveOnceCall() {
    return ServerFunctionCall("ClientsRemove", 2 + kColumns);
}
