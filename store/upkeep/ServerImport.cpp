/*
 * Copies the bags of a register file into a newly created table on a PostgreSQL server, as one
 * COPY stream in text format. The source is opened before the connection is made, so an unusable
 * file is refused first. The order of the later steps matters: the table, the rows, the search for
 * repeated numbers, the history row, the history trigger and the system record precede COMMIT.
 * Failures found here go through the session, which words them with the server's description.
 */
#include "store/upkeep/ServerImport.h"

#include <libpq-fe.h>

#include <QDir>
#include <cstdlib>
#include <memory>

#include "store/schema/HistorySchema.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/ServerSession.h"
#include "store/server/ServerStates.h"
#include "store/upkeep/FolderFiles.h"
#include "store/upkeep/RegisterSource.h"

namespace {

// A value in COPY's text format: \N for a null, the escapes of tab, line breaks and backslash.
void AppendCopyValue(QByteArray& line, const TImportValue& value) {
    // A real gets 17 significant digits, enough to read back the same double. The backslash has to
    // be escaped too: a text consisting of \N would otherwise arrive as a null, while \\N stays
    // text.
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

}  // namespace

TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress, int pageWidth) {
    const QString sourcePath = AbsolutePath(source);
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
                     .arg(QuotedServerTable(RegisterTableName()), columns.join(", ")),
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
        // Checked after a whole line, so a chunk ends at a row's end and can pass 65536 bytes by
        // part of one row. Memory use therefore doesn't grow with the number of bags.
        if (buffer.size() > (1 << 16)) {
            if (PQputCopyData(connection, buffer.constData(), int(buffer.size())) != 1)
                session.Fail(ServerText(PQerrorMessage(connection)));
            buffer.clear();
        }
        if (progress && report.Bags % 1000 == 0) progress(report.Bags, total);
    }
    // The rest of the rows, if any, must go before the end marker; the null argument ends the COPY
    // normally instead of making it fail.
    if ((!buffer.isEmpty() &&
         PQputCopyData(connection, buffer.constData(), int(buffer.size())) != 1) ||
        PQputCopyEnd(connection, nullptr) != 1)
        session.Fail(ServerText(PQerrorMessage(connection)));
    // Sending the end doesn't tell whether the server accepted the rows: a rejected value shows up
    // in these results. They are read until null because libpq takes no new command before that.
    for (;;) {
        const TServerResult result(PQgetResult(connection));
        if (result.Get() == nullptr) break;
        if (!result.Ok()) session.Fail(result.Text());
    }
    const TServerResult duplicates =
        session.Exec(DuplicateNumbersQuery(QuotedServerTable(RegisterTableName()),
                                           QStringLiteral("id"), QStringLiteral("pg_catalog.")));
    // Values arrive as text: column 0 is the bag number, column 1 how often it occurs.
    for (int i = 0; i < duplicates.Rows(); ++i)
        report.Duplicates.push_back({QString::fromUtf8(duplicates.Value(i, 0)),
                                     std::strtoll(duplicates.Value(i, 1), nullptr, 10)});
    session.Exec(ServerImportHistoryStatement(), {sourcePath, QString::number(report.Bags)});
    session.Exec(ServerHistoryTriggerStatement());
    RecordServerSystem(session, CurrentServerSystem(session));
    session.Exec(QStringLiteral("COMMIT"));
    // The final call gives the bags actually read as both numbers. If the source states 2600 but
    // yields 2500, the calls are (1000, 2600), (2000, 2600) and (2500, 2500), so the progress
    // still ends complete.
    if (progress) progress(report.Bags, report.Bags);
    return report;
}
