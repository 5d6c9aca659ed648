#pragma once

#include <QString>

// `name` as an SQL identifier, in double quotes with its quotes doubled: the form every
// statement of the store names a table or a column in, on SQLite and on a server.
inline QString QuotedIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// `text` as an SQL string literal, in single quotes with its quotes doubled.
inline QString SqlLiteral(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
