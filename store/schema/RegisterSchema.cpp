/*
 * Builds as SQL text the register's table, its index on bag numbers and the query for repeated
 * numbers; nothing here runs them. Names, types and sizes come from kRegisterColumns. The builders
 * that take a table or text type serve a server's schema too, while the others fill in a file's
 * values.
 */
#include "store/schema/RegisterSchema.h"

#include "store/schema/RegisterColumnNames.h"
#include "store/schema/SqlQuoting.h"

QString RegisterColumnDefinitions(const QString& textType) {
    QStringList columns;
    for (const TRegisterColumn& column : kRegisterColumns) {
        // Only a text uses its Size: with "varchar", a size of 50 gives varchar(50); an integer's
        // 0 is ignored.
        const QString type = column.Kind == TFieldKind::Integer
                                 ? QStringLiteral("integer")
                                 : QStringLiteral("%1(%2)").arg(textType).arg(column.Size);
        columns << QuotedIdentifier(QString::fromUtf8(column.Name)) + QLatin1Char(' ') + type;
    }
    return columns.join(QStringLiteral(", "));
}

QString BagNumberIndexStatement(const QString& table, bool unique) {
    // The condition "<> ''" leaves empty and null bag numbers out; the store's check of a new
    // number repeats it, so that the database looks the number up in this index.
    return QStringLiteral("CREATE %1INDEX \"Clients_BagNumber\" ON %2 (%3) WHERE %3 <> ''")
        .arg(unique ? QStringLiteral("UNIQUE ") : QString(), table,
             QuotedIdentifier(RegisterColumns()[kBagNumberColumn]));
}

// Numbers come in the order of their smallest key: with A on keys 1 and 5 and B on 2 and 3, A
// comes first.
QString DuplicateNumbersQuery(const QString& table, const QString& key, const QString& functions) {
    return QStringLiteral(
               "SELECT %1, %4count(*) FROM %2 WHERE %1 <> '' GROUP BY %1 HAVING "
               "%4count(*) > 1 ORDER BY %4min(%3)")
        .arg(QuotedIdentifier(RegisterColumns()[kBagNumberColumn]), table, key, functions);
}

QString QuotedRegisterTable() {
    return QuotedIdentifier(RegisterTableName());
}

QString RegisterTableStatement() {
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(QuotedRegisterTable(), RegisterColumnDefinitions(QStringLiteral("text")));
}

QString RegisterIndexStatement(bool unique) {
    return BagNumberIndexStatement(QuotedRegisterTable(), unique);
}

// The index names the table, so the table must be made first.
QStringList RegisterSchemaStatements() {
    return {RegisterTableStatement(), RegisterIndexStatement(true),
            QStringLiteral("PRAGMA user_version = 1")};
}
