#pragma once

#include <QChar>
#include <QString>

// `text` between two `quote`s, every `quote` in it doubled: the one quoting of SQL's identifiers
// and literals, of libpq's and of a spreadsheet's CSV fields alike.
inline QString DoubledQuotes(const QString& text, QChar quote) {
    QString quoted = text;
    quoted.replace(quote, QString(2, quote));
    return quote + quoted + quote;
}

// `name` as an SQL identifier, in double quotes with its quotes doubled: the form every
// statement of the store names a table or a column in, on SQLite and on a server.
inline QString QuotedIdentifier(const QString& name) {
    return DoubledQuotes(name, QLatin1Char('"'));
}

// `text` as an SQL string literal, in single quotes with its quotes doubled.
inline QString SqlLiteral(const QString& text) {
    return DoubledQuotes(text, QLatin1Char('\''));
}

// The schema of the register's tables on a server.
inline constexpr char kServerSchema[] = "public";

// The table `name` of the register's schema on a server, quoted, as every statement names it.
inline QString QuotedServerTable(const QString& name) {
    return QuotedIdentifier(QString::fromLatin1(kServerSchema)) + QLatin1Char('.') +
           QuotedIdentifier(name);
}
