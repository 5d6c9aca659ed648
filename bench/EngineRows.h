#pragma once

// What the benchmarks that drive an engine directly share: the register's table as the data
// module opens it, and the values of a bag every field of which is filled.
#include <QString>
#include <QVariant>
#include <vector>

#include "store/RegisterEngine.h"
#include "store/schema/RegisterColumns.h"

inline TEngineTable RegisterTable() {
    TEngineTable table{QStringLiteral("Clients"), {}};
    for (const TRegisterColumn& column : kRegisterColumns)
        table.Columns.push_back({QString::fromUtf8(column.Name), column.Kind});
    return table;
}

// The values of the `n`th bag: a number no other bag of the run has (`prefix` and `n`), every
// field filled.
inline std::vector<QVariant> Bag(long long n, const QString& prefix = QStringLiteral("H")) {
    return {prefix + QString::number(n),
            int(n % 1000000),
            QStringLiteral("ООО «Клиент %1»").arg(n),
            QStringLiteral("40702810%1").arg(n, 12, 10, QLatin1Char('0')),
            QStringLiteral("77%1").arg(n, 8, 10, QLatin1Char('0')),
            int(n % 40),
            QStringLiteral("Иванов Иван Иванович %1").arg(n)};
}
