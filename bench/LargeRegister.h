#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Fills the register file at `path` (made empty beforehand) with `bags` bags of the benchmarks,
// in one transaction: numbers 100000.., recipients, accounts and INNs of their lengths, the
// four symbols in turn.
inline void FillRegister(const QString& path, int bags) {
    const QString name = QStringLiteral("fill-%1").arg(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO Clients (\"Номер сумки\", \"Номер пакета\", \"Получатель\", \"Счет\", "
            "\"Инн\", \"Символ\", \"ФИО\") VALUES (?, ?, ?, ?, ?, ?, ?)"));
        const int symbols[4] = {2, 11, 19, 32};
        for (int i = 0; i < bags; ++i) {
            q.addBindValue(QString::number(100000 + i));
            q.addBindValue(i % 9000 + 1000);
            q.addBindValue(QStringLiteral("ООО Предприятие № %1").arg(i));
            q.addBindValue(QStringLiteral("407028109%1").arg(i, 11, 10, QLatin1Char('0')));
            q.addBindValue(QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')));
            q.addBindValue(symbols[i % 4]);
            q.addBindValue(QStringLiteral("Иванов Иван Иванович %1").arg(i));
            q.exec();
        }
        db.commit();
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
