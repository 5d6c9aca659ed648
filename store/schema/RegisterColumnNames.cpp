// The register's column names as Qt texts, apart from the register file's code, so that what
// needs only the names (the check of the Jet reader's answer, its fuzz target) links nothing else.
#include "store/schema/RegisterColumnNames.h"

const QStringList& RegisterColumns() {
    static const QStringList columns = [] {
        QStringList names;
        for (const TRegisterColumn& column : kRegisterColumns)
            names << QString::fromUtf8(column.Name);
        return names;
    }();
    return columns;
}
