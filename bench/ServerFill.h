#pragma once

#include <libpq-fe.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <memory>

#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/ServerSchema.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/PostgresConnection.h"
#include "store/server/ServerCreate.h"

// How a server register of the benchmarks was made: the seconds of its filling and of the
// VACUUM ANALYZE after it, or the problem.
struct TServerFill {
    double FillSeconds = 0;
    double VacuumSeconds = 0;
    // What a count of every bag costs on the settled register (the best of three runs of
    // `SELECT count(*)`), against the program's way of learning it: the pages' counts.
    double CountSeconds = 0;
    double PageCountsSeconds = 0;
    QString Problem;
};

// The statement that fills the register's table with `$1` bags on the server side, in one
// INSERT ... SELECT over generate_series: bag i has the values FillRegister (bench/
// LargeRegister.h) gives the i-th bag of a register file — the number 100000 + i, a package,
// a recipient, a twenty-digit account, a ten-digit INN, the four symbols in turn, a name.
inline QString ServerFillStatement() {
    static_assert(kRegisterColumnCount == 7, "one value a column of the register");
    QStringList columns;
    for (const QString& column : RegisterColumns()) columns << QuotedIdentifier(column);
    return QStringLiteral(
               "INSERT INTO %1 (%2) SELECT (100000 + i)::text, i % 9000 + 1000, "
               "'ООО Предприятие № ' || i, '407028109' || lpad(i::text, 11, '0'), "
               "'77' || lpad(i::text, 8, '0'), (ARRAY[2, 11, 19, 32])[i % 4 + 1], "
               "'Иванов Иван Иванович ' || i FROM pg_catalog.generate_series(0, $1::bigint - 1) "
               "AS i")
        .arg(QuotedServerTable(QStringLiteral("Clients")), columns.join(QStringLiteral(", ")));
}

// Makes the register on the server of `connection` as `kvirt-register create --server` does
// (the schema of ServerSchemaStatements(), with whatever it keeps by triggers), fills it with
// `bags` bags in one statement, then VACUUM ANALYZE, so that the table's statistics, hint bits
// and visibility map are those of a settled server.
inline TServerFill FillServerRegister(const QString& connection, long long bags) {
    TServerFill fill;
    try {
        CreateServerRegister(connection);
    } catch (const EStoreError& e) {
        fill.Problem = e.Message();
        return fill;
    }
    const std::unique_ptr<PGconn, void (*)(PGconn*)> server(
        PQconnectdb(connection.toUtf8().constData()), PQfinish);
    if (PQstatus(server.get()) != CONNECTION_OK) {
        fill.Problem = QString::fromUtf8(PQerrorMessage(server.get()));
        return fill;
    }
    const auto run = [&](const QByteArray& sql, const char* value, double* seconds) {
        const auto started = std::chrono::steady_clock::now();
        const char* values[] = {value};
        PGresult* result = PQexecParams(server.get(), sql.constData(), value ? 1 : 0, nullptr,
                                        value ? values : nullptr, nullptr, nullptr, 0);
        *seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const ExecStatusType status = PQresultStatus(result);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) fill.Problem = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        PQclear(result);
        return ok;
    };
    if (bags > 0) {
        // The bags stand for years of a branch's work, not for their history: the history's
        // trigger is off while they are filled in.
        const QByteArray trigger = "ALTER TABLE " +
                                   QuotedServerTable(QStringLiteral("Clients")).toUtf8() +
                                   " %1 TRIGGER \"ClientsHistoryWrite\"";
        double unused = 0;
        if (!run(QByteArray(trigger).replace("%1", "DISABLE"), nullptr, &unused)) return fill;
        const QByteArray count = QByteArray::number(bags);
        if (!run(ServerFillStatement().toUtf8(), count.constData(), &fill.FillSeconds)) return fill;
        if (!run(QByteArray(trigger).replace("%1", "ENABLE"), nullptr, &unused)) return fill;
    }
    run("VACUUM ANALYZE", nullptr, &fill.VacuumSeconds);
    const auto best = [&](const QByteArray& sql, double* seconds) {
        *seconds = 1e9;
        for (int i = 0; i < 3; ++i) {
            double once = 0;
            if (!run(sql, nullptr, &once)) return;
            *seconds = std::min(*seconds, once);
        }
    };
    best("SELECT pg_catalog.count(*) FROM " + QuotedServerTable(QStringLiteral("Clients")).toUtf8(),
         &fill.CountSeconds);
    best("SELECT page, bags FROM " +
             QuotedServerTable(QString::fromLatin1(kServerPagesTable)).toUtf8() +
             " WHERE bags > 0 ORDER BY page",
         &fill.PageCountsSeconds);
    return fill;
}
