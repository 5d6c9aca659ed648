/*
 * Builds the SQL text through which desks write to the register; it runs none of it.
 * ServerWriteFunctionStatements puts column names, placeholders and argument types into plpgsql
 * bodies, wraps them with ServerFunctionStatement and ends with the revokes, while the two queries
 * look the same functions up by signature. Everything follows the order of kRegisterColumns, so a
 * change of the arguments' layout must reach signatures, bodies and calls together.
 */
#include "store/schema/ServerWrites.h"

#include "store/schema/RegisterColumns.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SqlQuoting.h"

namespace {

const QString& Clients() {
    static const QString table = QuotedServerTable(RegisterTableName());
    return table;
}

// The type of a column's value as a function takes it.
QString ArgumentType(const TRegisterColumn& column) {
    return column.Kind == TFieldKind::Integer ? QStringLiteral("pg_catalog.int4")
                                              : QStringLiteral("pg_catalog.varchar");
}

QString Column(std::size_t i) {
    return QuotedIdentifier(QString::fromUtf8(kRegisterColumns[i].Name));
}

// "c1 IS NOT DISTINCT FROM $first AND …": the bag as the desk read it.
QString AsRead(int first) {
    // IS NOT DISTINCT FROM counts two NULLs as equal; with a plain = a bag holding a NULL would
    // never match. With seven columns AsRead(2) covers $2 to $8 and AsRead(9) covers $9 to $15.
    QStringList conditions;
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i)
        conditions
            << QStringLiteral("%1 IS NOT DISTINCT FROM $%2").arg(Column(i)).arg(first + int(i));
    return conditions.join(QStringLiteral(" AND "));
}

constexpr int kColumns = int(kRegisterColumnCount);

// The functions' signatures (as regprocedure reads them), the number's check first, then the
// three writes.
QStringList Signatures() {
    const QString types = ServerColumnTypes();
    // The types must equal those ServerWriteFunctionStatements declares: PostgreSQL tells
    // functions apart by name and argument types, so after a mismatch the REVOKE fails and the
    // lookup finds nothing. The number check stays first, since ServerWritesAllowedQuery skips
    // index 0.
    const QString signatures[] = {
        QStringLiteral("ClientsNumberFree(pg_catalog.varchar, pg_catalog.int8)"),
        QStringLiteral("ClientsAdd(%1)").arg(types),
        QStringLiteral("ClientsChange(pg_catalog.int8, %1, %1)").arg(types),
        QStringLiteral("ClientsRemove(pg_catalog.int8, %1)").arg(types),
    };
    QStringList qualified;
    for (const QString& signature : signatures) {
        // Only the name is quoted, as PostgreSQL folds unquoted names to lower case: ClientsAdd(…)
        // is cut after 10 characters and becomes "public"."ClientsAdd"(…).
        const QString name = signature.section(QLatin1Char('('), 0, 0);
        qualified << QuotedServerTable(name) + signature.mid(name.size());
    }
    return qualified;
}

}  // namespace

QString ServerColumnTypes() {
    QStringList types;
    for (const TRegisterColumn& column : kRegisterColumns) types << ArgumentType(column);
    return types.join(QStringLiteral(", "));
}

QString ServerFunctionStatement(const QString& name, const QString& arguments,
                                const QString& result, const QString& body) {
    // Dollar quotes let a body hold single quotes undoubled, but it must not contain $body$
    // itself. pg_temp is named last because PostgreSQL otherwise searches it first for tables. One
    // arg call fills all four places at once, so a % sequence inside a body is not filled in
    // again.
    return QStringLiteral(
               "CREATE OR REPLACE FUNCTION %1(%2) RETURNS %3 LANGUAGE plpgsql "
               "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS "
               "$body$\n%4\n$body$")
        .arg(QuotedServerTable(name), arguments, result, body);
}

QByteArray ServerFunctionCall(const char* name, int count) {
    QStringList marks;
    for (int i = 1; i <= count; ++i) marks << QStringLiteral("$%1").arg(i);
    return QStringLiteral("SELECT %1(%2)")
        .arg(QuotedServerTable(QString::fromLatin1(name)), marks.join(QStringLiteral(", ")))
        .toUtf8();
}

QStringList ServerWriteFunctionStatements() {
    const QString number = Column(kBagNumberColumn);
    QStringList columns, values, assignments;
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i) {
        columns << Column(i);
        values << QStringLiteral("$%1").arg(i + 1);
        // ClientsChange has the key as $1, so column 0 is $2 here but $1 in the values of
        // ClientsAdd.
        assignments << QStringLiteral("%1 = $%2").arg(Column(i)).arg(i + 2);
    }
    const QString types = ServerColumnTypes();
    // ClientsNumberFree locks before it looks, otherwise two desks could both find a number free.
    // The & 63 gives 0 to 63 (a hash of 130 gives 2), so different numbers may share a lock. A
    // lock_timeout of 0, no limit in PostgreSQL, is outside the range and becomes 30 s until the
    // transaction ends. ClientsAdd passes a NULL key, so every bag counts; ClientsChange passes
    // its own and does not collide with itself. The bodies read the number from $1, $2 and $9, so
    // it must stay the first column.
    QStringList statements = {
        // The number's lock and check: at most 30 s of waiting for another desk's write of a
        // number of the same lock, whatever the session's lock_timeout.
        ServerFunctionStatement(
            QStringLiteral("ClientsNumberFree"),
            QStringLiteral("pg_catalog.varchar, pg_catalog.int8"), QStringLiteral("void"),
            QStringLiteral(
                "BEGIN\n"
                "IF pg_catalog.current_setting('lock_timeout')::pg_catalog.interval NOT "
                "BETWEEN interval '1 millisecond' AND interval '30 seconds' THEN\n"
                "  PERFORM pg_catalog.set_config('lock_timeout', '30s', true);\n"
                "END IF;\n"
                "PERFORM pg_catalog.pg_advisory_xact_lock(20192, pg_catalog.hashtext($1) & "
                "63);\n"
                "IF EXISTS (SELECT 1 FROM %1 WHERE %2 = $1 AND %2 <> '' AND id IS DISTINCT "
                "FROM $2) THEN\n"
                "  RAISE EXCEPTION USING ERRCODE = '23505', MESSAGE = "
                "pg_catalog.format('сумка с номером %s уже есть', $1);\n"
                "END IF;\n"
                "END")
                .arg(Clients(), number)),
        ServerFunctionStatement(
            QStringLiteral("ClientsAdd"), types, QStringLiteral("pg_catalog.int8"),
            QStringLiteral("DECLARE\n  key pg_catalog.int8;\n"
                           "BEGIN\n"
                           "IF $1 <> '' THEN\n"
                           "  PERFORM %1($1, NULL);\n"
                           "END IF;\n"
                           "INSERT INTO %2 (%3) VALUES (%4) RETURNING id INTO key;\n"
                           "RETURN key;\n"
                           "END")
                .arg(QuotedServerTable(QStringLiteral("ClientsNumberFree")), Clients(),
                     columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")))),
        ServerFunctionStatement(
            QStringLiteral("ClientsChange"), QStringLiteral("pg_catalog.int8, %1, %1").arg(types),
            QStringLiteral("pg_catalog.bool"),
            QStringLiteral("BEGIN\n"
                           "IF $2 <> '' AND $2 IS DISTINCT FROM $%1 THEN\n"
                           "  PERFORM %2($2, $1);\n"
                           "END IF;\n"
                           "UPDATE %3 SET %4 WHERE id = $1 AND %5;\n"
                           "RETURN FOUND;\n"
                           "END")
                .arg(kColumns + 2)
                .arg(QuotedServerTable(QStringLiteral("ClientsNumberFree")), Clients(),
                     assignments.join(QStringLiteral(", ")), AsRead(kColumns + 2))),
        ServerFunctionStatement(QStringLiteral("ClientsRemove"),
                                QStringLiteral("pg_catalog.int8, %1").arg(types),
                                QStringLiteral("pg_catalog.bool"),
                                QStringLiteral("BEGIN\n"
                                               "DELETE FROM %1 WHERE id = $1 AND %2;\n"
                                               "RETURN FOUND;\n"
                                               "END")
                                    .arg(Clients(), AsRead(2))),
    };
    // Nobody but the owner may call them until the desks are given the three writes
    // (scripts/register-server.sql).
    for (const QString& signature : Signatures())
        statements << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(signature);
    // The revokes come last because each needs its function to exist; without them PostgreSQL lets
    // PUBLIC execute a new function.
    return statements;
}

QString ServerWriteFunctionsQuery() {
    QStringList present;
    // to_regprocedure yields NULL for a missing function instead of an error, so each term is 0 or
    // 1 and three found give 3. A function with other argument types counts as missing.
    for (const QString& signature : Signatures())
        present << QStringLiteral("(pg_catalog.to_regprocedure(%1) IS NOT NULL)::pg_catalog.int4")
                       .arg(SqlLiteral(signature));
    return QStringLiteral("SELECT ") + present.join(QStringLiteral(" + "));
}

QString ServerWritesAllowedQuery() {
    QStringList allowed;
    const QStringList signatures = Signatures();
    // Starts past the number check: the writes call it with the owner's rights, so a desk needs
    // none on it. A missing function gives a NULL privilege, which COALESCE turns into false.
    for (qsizetype i = 1; i < signatures.size(); ++i)
        allowed << QStringLiteral(
                       "COALESCE(pg_catalog.has_function_privilege("
                       "pg_catalog.to_regprocedure(%1), 'EXECUTE'), false)")
                       .arg(SqlLiteral(signatures[i]));
    return QStringLiteral("SELECT ") + allowed.join(QStringLiteral(" AND "));
}

QString ServerKeyConstraintStatement() {
    return QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 CHECK (id > 0)")
        .arg(Clients(), QuotedIdentifier(QString::fromLatin1(kServerKeyConstraint)));
}

QByteArray ServerAddCall() {
    return ServerFunctionCall("ClientsAdd", kColumns);
}

QByteArray ServerChangeCall() {
    // 1 + 2 * 7 = 15 placeholders: $1 the key, $2 to $8 the new values, $9 to $15 those read.
    return ServerFunctionCall("ClientsChange", 1 + 2 * kColumns);
}

QByteArray ServerRemoveCall() {
    return ServerFunctionCall("ClientsRemove", 1 + kColumns);
}
