#include "store/PostgresRegister.h"

#include <libpq-fe.h>

#include <QDir>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "store/PostgresConnection.h"
#include "store/RegisterFile.h"
#include "store/RegisterSource.h"
#include "store/StoreError.h"

namespace {

// The SQLSTATE of a table made when it is there already.
constexpr char kDuplicateTable[] = "42P07";

// A connection that makes the register's table, closed on every path: a transaction still open
// goes with it, so that nothing is kept of a creation or import refused half-way. A refusal is
// thrown as the operator's message that `words` makes of the server's text, and of whether the
// table was there already.
class TSchemaSession {
public:
    using TWords = std::function<QString(const QString& text, bool tableExists)>;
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
        Fail(result.Text(), result.State() == kDuplicateTable);
    }
    // Starts the transaction and makes the table and its index in it.
    void CreateTable() const {
        Exec(QStringLiteral("BEGIN"));
        for (const QString& statement : ServerSchemaStatements()) Exec(statement);
    }
    [[noreturn]] void Fail(const QString& text, bool tableExists = false) const {
        throw EStoreError(FWords(text, tableExists));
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

}  // namespace

QStringList ServerSchemaStatements() {
    const QString table = QuotedServerTable(QStringLiteral("Clients"));
    return {
        QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, %2)")
            .arg(table, RegisterColumnDefinitions(QStringLiteral("varchar"))),
        BagNumberIndexStatement(table, false),
    };
}

void CreateServerRegister(const QString& connectionString) {
    const QString server = DescribeServer(connectionString);
    QString reason;
    pg_conn* connection = ConnectWith(PlanConnection(connectionString, QString()), &reason);
    if (connection == nullptr) {
        throw EStoreError(QStringLiteral("Не удалось подключиться к серверу реестра (%1): %2")
                              .arg(server, reason));
    }
    const TSchemaSession session(connection, [&](const QString& text, bool tableExists) {
        if (tableExists) {
            return QStringLiteral("На сервере реестра (%1) таблица Clients уже есть: новый "
                                  "реестр не создан, существующий не изменён.")
                .arg(server);
        }
        return QStringLiteral("Не удалось создать реестр на сервере (%1): %2").arg(server, text);
    });
    session.CreateTable();
    session.Exec(QStringLiteral("COMMIT"));
}

TImportReport ImportRegisterToServer(const QString& source, const QString& connectionString,
                                     const TImportProgress& progress) {
    const QString sourcePath = QDir::cleanPath(QDir::current().absoluteFilePath(source));
    const QString server = DescribeServer(connectionString);
    const TConnectionPlan plan = PlanConnection(connectionString, QString());
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);
    QString reason;
    const TSchemaSession session(
        ConnectWith(plan, &reason), [&](const QString& text, bool tableExists) {
            return QStringLiteral("Реестр не перенесён на сервер (%1): %2")
                .arg(server, tableExists
                                 ? QStringLiteral("таблица Clients там уже есть, она не изменена")
                                 : text);
        });
    pg_conn* connection = session.Get();
    if (connection == nullptr)
        session.Fail(QStringLiteral("не удалось подключиться: %1").arg(reason));
    session.CreateTable();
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
    session.Exec(QStringLiteral("COMMIT"));
    if (progress) progress(report.Bags, report.Bags);
    return report;
}
