/*
 * Reads the register's change history from an SQLite file or a PostgreSQL server and turns it into
 * lines for the operator or CSV for a spreadsheet. Both readers fill the same THistoryEntry and
 * hand it to a sink in the order of id, so the formatting doesn't depend on where an entry came
 * from; the overloads without a sink collect the entries in a vector. The states before and after
 * a change travel as JSON objects keyed by column name, and the writers walk RegisterColumns() to
 * compare or print them. Read failures are thrown as EStoreError, possibly after the sink has
 * already received entries.
 */
#include "store/upkeep/RegisterHistory.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QSysInfo>
#include <cstdlib>
#include <memory>

#include "store/BagCount.h"
#include "store/BusyTimeout.h"
#include "store/StoreError.h"
#include "store/schema/HistorySchema.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/PostgresConnection.h"
#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteStatement.h"

namespace {

// The history's columns, as the readers select them.
constexpr char kHistoryColumns[] =
    "id, \"when\", desk, who, what, \"key\", source, \"count\", before, after";

// `present` separates "no state recorded" from an empty object: a null array, text that doesn't
// parse and JSON that is not an object all give false with an empty result, while {} gives true.
QJsonObject ParseObject(const QByteArray& json, bool* present) {
    *present = false;
    if (json.isNull()) return {};
    const QJsonDocument document = QJsonDocument::fromJson(json);
    *present = document.isObject();
    return document.object();
}

// A text kept on its line: its line breaks and tabs written as \n, \r, \t.
QString OneLine(const QString& text) {
    // Every control character shown as its escape, whether or not the output is a terminal: a
    // stored escape sequence must not move the cursor or erase a line of the screen it is read on.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // The backslash itself is doubled so that the escapes stay unambiguous: a typed \n shows
        // as \\n, a real line break as \n.
        if (code == u'\\')
            shown += QStringLiteral("\\\\");
        else if (code == u'\n')
            shown += QStringLiteral("\\n");
        else if (code == u'\r')
            shown += QStringLiteral("\\r");
        else if (code == u'\t')
            shown += QStringLiteral("\\t");
        else if (code == 0)
            shown += QStringLiteral("\\u0000");
        else if (code < 0x20 || code == 0x7f)
            shown += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else if (code >= 0x80 && code < 0xa0)
            shown += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// A value of a before or after as the history's lines show it: a text in «», a number bare,
// a null as "пусто".
QString Shown(const QJsonValue& value) {
    // A column absent from the object comes back as undefined and is shown like a stored null.
    if (value.isNull() || value.isUndefined()) return QStringLiteral("пусто");
    if (value.isString()) return QStringLiteral("«%1»").arg(OneLine(value.toString()));
    if (value.isDouble()) {
        const double number = value.toDouble();
        const auto whole = qint64(number);
        // JSON numbers arrive as doubles, so a whole one is printed through an integer: 1234567
        // stays 1234567 and does not become 1.23457e+06. Others get 17 digits, enough to tell any
        // two doubles apart, at the price of 0.1 showing as 0.10000000000000001.
        return double(whole) == number ? QString::number(whole) : QString::number(number, 'g', 17);
    }
    // QJsonDocument takes an object or an array at its top, so a bare boolean is wrapped first:
    // true is shown as {"v":true}.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"v", value}}).toJson(QJsonDocument::Compact));
}

// A value as the spreadsheet's cell shows it: a text as it is, a number as digits, a null empty.
// A text as a spreadsheet cell: a text that a spreadsheet would take for a formula (it starts
// with "=", "+", "-", "@", a tab or a carriage return) gets an apostrophe before it, so that a
// bag's field or a desk's name opened in the office is shown, never evaluated.
QString SpreadsheetText(const QString& text) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    // The empty test must come first, as front() needs at least one character. "=1+1" becomes
    // "'=1+1".
    if (!text.isEmpty() && kFormulaStarts.contains(text.front())) return QLatin1Char('\'') + text;
    return text;
}

// Numbers skip the apostrophe, so a numeric -5 stays a number in the sheet. HoldsBag and
// BagHistory also use this form to compare bag numbers.
QString Cell(const QJsonValue& value) {
    if (value.isString()) return SpreadsheetText(value.toString());
    if (value.isDouble()) {
        const double number = value.toDouble();
        const auto whole = qint64(number);
        return double(whole) == number ? QString::number(whole) : QString::number(number, 'g', 17);
    }
    return QString();
}

QString CsvField(const QString& text) {
    return DoubledQuotes(text, QLatin1Char('"'));
}

}  // namespace

std::vector<THistoryEntry> ReadFileHistory(const QString& path) {
    std::vector<THistoryEntry> entries;
    // Holds the whole history in memory; a caller that can handle entries one at a time avoids
    // that with the sink overload.
    ReadFileHistory(path, [&](const THistoryEntry& entry) { entries.push_back(entry); });
    return entries;
}

void ReadFileHistory(const QString& path, const THistorySink& sink) {
    // `fail` always throws, and the code after each call relies on it: nothing below checks again
    // for an open database or a prepared statement.
    const auto fail = [&](const QString& why) {
        throw EStoreError(QStringLiteral("Не удалось прочитать историю изменений реестра «%1»: %2")
                              .arg(path, why));
    };
    if (!QFileInfo::exists(path)) fail(QStringLiteral("файла нет"));
    TSqliteDatabase database;
    if (database.OpenFile(path, true) != SQLITE_OK) fail(database.Error().Text);
    {
        TSqliteStatement exists(database.Get(),
                                QByteArrayLiteral("SELECT 1 FROM sqlite_master WHERE type = "
                                                  "'table' AND name = 'ClientsHistory'"));
        // A probe that could not be prepared is turned into SQLITE_ERROR, so that it is reported
        // and not mistaken for a missing table.
        const int status = exists.Ok() ? exists.Step() : SQLITE_ERROR;
        // A file without the history table is a register with no history: the function returns
        // quietly and the sink is never called. The server reader treats the same case as a
        // failure.
        if (status == SQLITE_DONE) return;
        if (status != SQLITE_ROW) fail(database.Error().Text);
    }
    // The column numbers 0 to 9 used below follow the order in kHistoryColumns; a column inserted
    // there shifts every index after it.
    TSqliteStatement query(database.Get(),
                           QStringLiteral("SELECT %1 FROM %2 ORDER BY id")
                               .arg(QString::fromLatin1(kHistoryColumns), HistoryTable()));
    if (!query.Ok()) fail(database.Error().Text);
    sqlite3_stmt* rows = query.Get();
    const auto text = [&](int column) { return SqliteColumnText(rows, column); };
    // SQL NULL becomes a null QByteArray, which ParseObject takes as "no state recorded".
    const auto bytes = [&](int column) {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL) return QByteArray();
        return SqliteColumnBytes(rows, column);
    };
    int status;
    while ((status = query.Step()) == SQLITE_ROW) {
        THistoryEntry entry;
        entry.Id = sqlite3_column_int64(rows, 0);
        entry.When = text(1);
        entry.Desk = text(2);
        entry.Who = text(3);
        entry.What = text(4);
        entry.HasKey = sqlite3_column_type(rows, 5) != SQLITE_NULL;
        // SQLite reads a NULL integer as 0, so Key means something only when HasKey is true.
        entry.Key = sqlite3_column_int64(rows, 5);
        entry.Source = text(6);
        // A NULL count leaves the entry's default in place; a 0 written here would look like an
        // import of no bags.
        if (sqlite3_column_type(rows, 7) != SQLITE_NULL)
            entry.Count = sqlite3_column_int64(rows, 7);
        entry.Before = ParseObject(bytes(8), &entry.HasBefore);
        entry.After = ParseObject(bytes(9), &entry.HasAfter);
        sink(entry);
    }
    // The loop ends on any status other than a row, and SQLITE_DONE alone means the history was
    // read to its end. After an error the sink has already had the earlier rows.
    if (status != SQLITE_DONE) fail(database.Error().Text);
}

std::vector<THistoryEntry> ReadServerHistory(const QString& connectionString) {
    std::vector<THistoryEntry> entries;
    ReadServerHistory(connectionString,
                      [&](const THistoryEntry& entry) { entries.push_back(entry); });
    return entries;
}

void ReadServerHistory(const QString& connectionString, const THistorySink& sink) {
    const QString server = DescribeServer(connectionString);
    const auto fail = [&](const QString& why) {
        throw EStoreError(
            QStringLiteral("Не удалось прочитать историю изменений реестра на сервере (%1): %2")
                .arg(server, why));
    };
    QString reason;
    pg_conn* connection = ConnectWith(PlanConnection(connectionString, QString()), &reason);
    if (connection == nullptr) fail(QStringLiteral("не удалось подключиться: %1").arg(reason));
    // Made straight after the null check, so the connection is closed on every way out, including
    // exceptions from `fail` and from the sink.
    const std::unique_ptr<pg_conn, decltype(&PQfinish)> closing(connection, &PQfinish);
    // to_regclass gives NULL for a table that does not exist where a plain SELECT from it would
    // raise an error, so the missing history can be told apart from a failed query.
    const TServerResult exists(PQexec(
        connection, QStringLiteral("SELECT pg_catalog.to_regclass(%1) IS NOT NULL")
                        .arg(SqlLiteral(QuotedServerTable(QString::fromLatin1(kHistoryTable))))
                        .toUtf8()
                        .constData()));
    if (!exists.Ok() || exists.Rows() != 1) fail(exists.Text());
    if (exists.Value(0, 0)[0] != 't') {
        fail(
            QStringLiteral("истории изменений там нет: реестр создан прежней версией, её "
                           "добавляет scripts/register-server.sh upgrade"));
    }
    // Row by row (libpq's single-row mode): the history's size costs no memory here.
    const QByteArray query =
        QStringLiteral(
            "SELECT id, \"when\", desk, who, what, \"key\", source, \"count\", "
            "before::pg_catalog.text, after::pg_catalog.text FROM %1 ORDER BY id")
            .arg(QuotedServerTable(QString::fromLatin1(kHistoryTable)))
            .toUtf8();
    // Single-row mode has to be set after the query is sent and before its first result is
    // fetched; libpq refuses it at any other time.
    if (PQsendQuery(connection, query.constData()) != 1 || PQsetSingleRowMode(connection) != 1)
        fail(ServerText(PQerrorMessage(connection)));
    QString refusal;
    for (;;) {
        const TServerResult rows(PQgetResult(connection));
        // A null result is libpq's sign that the query is finished, and the loop has no other
        // normal exit.
        if (rows.Get() == nullptr) break;
        if (PQresultStatus(rows.Get()) == PGRES_TUPLES_OK) continue;  // the end of the rows
        if (PQresultStatus(rows.Get()) != PGRES_SINGLE_TUPLE) {
            refusal = rows.Text();
            continue;  // the rest of the results read, then the refusal told
        }
        // Once an error is recorded, no further row reaches the sink.
        if (!refusal.isEmpty()) continue;
        // Each result holds a single row in this mode, hence row 0 throughout. The column numbers
        // follow the SELECT above, which must keep the file reader's order.
        const auto text = [&](int column) {
            return QString::fromUtf8(rows.Value(0, column), rows.Length(0, column));
        };
        const auto bytes = [&](int column) {
            return rows.IsNull(0, column)
                       ? QByteArray()
                       : QByteArray(rows.Value(0, column), rows.Length(0, column));
        };
        THistoryEntry entry;
        entry.Id = std::strtoll(rows.Value(0, 0), nullptr, 10);
        entry.When = text(1);
        entry.Desk = text(2);
        entry.Who = text(3);
        entry.What = text(4);
        // As in the file reader, a NULL key is told by HasKey and not by the value of Key.
        entry.HasKey = !rows.IsNull(0, 5);
        entry.Key = std::strtoll(rows.Value(0, 5), nullptr, 10);
        entry.Source = text(6);
        if (!rows.IsNull(0, 7)) entry.Count = std::strtoll(rows.Value(0, 7), nullptr, 10);
        entry.Before = ParseObject(bytes(8), &entry.HasBefore);
        entry.After = ParseObject(bytes(9), &entry.HasAfter);
        sink(entry);
    }
    if (!refusal.isEmpty()) fail(refusal);
}

// Judges one entry by itself: the bag's number must stand in its state before or after the change.
// Entries without a key, which concern no single bag, never match.
bool HoldsBag(const THistoryEntry& entry, const QString& bag) {
    const QString number = RegisterColumns()[int(kBagNumberColumn)];
    const auto holds = [&](const QJsonObject& fields) {
        const QJsonValue value = fields.value(number);
        // Compared as text, so a number stored as 12 and one stored as "12" both match the bag
        // "12".
        return Cell(value) == bag && !value.isNull();
    };
    return entry.HasKey && (holds(entry.Before) || holds(entry.After));
}

// Finds the keys that ever carried this number, then returns every entry of those keys. If key 7
// was renumbered from 12 to 15, asking for 12 also gives its later changes, made under 15, which
// HoldsBag would not match.
std::vector<THistoryEntry> BagHistory(const std::vector<THistoryEntry>& entries,
                                      const QString& bag) {
    const QString number = RegisterColumns()[int(kBagNumberColumn)];
    const auto holds = [&](const QJsonObject& fields) {
        const QJsonValue value = fields.value(number);
        return Cell(value) == bag && !value.isNull();
    };
    QSet<qint64> keys;
    for (const THistoryEntry& entry : entries)
        if (entry.HasKey && (holds(entry.Before) || holds(entry.After))) keys.insert(entry.Key);
    std::vector<THistoryEntry> found;
    // The second pass walks the input again, so the entries keep their order even where several
    // keys are mixed.
    for (const THistoryEntry& entry : entries)
        if (entry.HasKey && keys.contains(entry.Key)) found.push_back(entry);
    return found;
}

QString HistoryLine(const THistoryEntry& entry) {
    QString line =
        QStringLiteral("%1 %2 %3 %4")
            .arg(OneLine(entry.When), OneLine(entry.Desk), OneLine(entry.Who), OneLine(entry.What));
    // These two concern a whole source and not one bag, so they show the source and a count of
    // bags. A negative count, meaning none was recorded, is shown as 0.
    if (entry.What == QLatin1String("import") || entry.What == QLatin1String("restore")) {
        line += QStringLiteral(" «%1»: %2")
                    .arg(OneLine(entry.Source), BagCount(qMax<qint64>(entry.Count, 0)));
    } else {
        line += QStringLiteral(" ключ %1:").arg(entry.Key);
        QStringList changes;
        for (const QString& column : RegisterColumns()) {
            const QJsonValue before = entry.Before.value(column);
            const QJsonValue after = entry.After.value(column);
            // Null and absent count as equal, so an entry without a before state lists just the
            // columns that received a value. Otherwise the type matters too: the text "5" changed
            // to the number 5 appears as «5» → 5.
            const bool same = (before.isNull() || before.isUndefined())
                                  ? (after.isNull() || after.isUndefined())
                                  : before == after;
            if (!same)
                changes << QStringLiteral("%1: %2 → %3").arg(column, Shown(before), Shown(after));
        }
        line += changes.isEmpty() ? QStringLiteral(" без изменений")
                                  : QLatin1Char(' ') + changes.join(QStringLiteral("; "));
    }
    return line + QLatin1Char('\n');
}

QString HistoryText(const std::vector<THistoryEntry>& entries) {
    QString text;
    for (const THistoryEntry& entry : entries) text += HistoryLine(entry);
    return text;
}

namespace {

// Fields are parted by semicolons and the line ends in CR LF. The text is turned into UTF-8 after
// joining, so the Cyrillic headings and the values share one encoding.
QByteArray CsvLine(const QStringList& fields) {
    QStringList quoted;
    for (const QString& field : fields) quoted << CsvField(field);
    return (quoted.join(QLatin1Char(';')) + QStringLiteral("\r\n")).toUtf8();
}

}  // namespace

QByteArray HistoryCsvHeader() {
    QStringList header{QStringLiteral("Когда (UTC)"), QStringLiteral("Рабочее место"),
                       QStringLiteral("Кто"),         QStringLiteral("Что"),
                       QStringLiteral("Ключ сумки"),  QStringLiteral("Источник"),
                       QStringLiteral("Сумок")};
    // Two headings for each register column, before then after. HistoryCsvRow must add its cells
    // in this same order, or values land under the wrong headings.
    for (const QString& column : RegisterColumns())
        header << column + QStringLiteral(" (было)") << column + QStringLiteral(" (стало)");
    // The byte order mark lets a spreadsheet recognise UTF-8. It belongs at the very start of the
    // file, so the header is written once, ahead of all rows.
    return QByteArrayLiteral("\xEF\xBB\xBF") + CsvLine(header);
}

QByteArray HistoryCsvRow(const THistoryEntry& entry) {
    // Every text field, whatever its column, guarded against a spreadsheet's formulas: a history
    // file may hold anything another program wrote.
    QStringList fields{SpreadsheetText(entry.When),
                       SpreadsheetText(entry.Desk),
                       SpreadsheetText(entry.Who),
                       SpreadsheetText(entry.What),
                       entry.HasKey ? QString::number(entry.Key) : QString(),
                       SpreadsheetText(entry.Source),
                       entry.Count >= 0 ? QString::number(entry.Count) : QString()};
    // A column with no value still adds an empty cell, which keeps every row as wide as the
    // header.
    for (const QString& column : RegisterColumns())
        fields << Cell(entry.Before.value(column)) << Cell(entry.After.value(column));
    return CsvLine(fields);
}

// Builds the whole table in memory. Writing HistoryCsvHeader() and then HistoryCsvRow() from a
// reader's sink gives the same bytes without holding the history.
QByteArray HistoryCsv(const std::vector<THistoryEntry>& entries) {
    QByteArray csv = HistoryCsvHeader();
    for (const THistoryEntry& entry : entries) csv += HistoryCsvRow(entry);
    return csv;
}
