/*
 * Builds the SQL that lifts a version 1 register file to 2, other versions getting no statements,
 * and records the version.
 */
#include "store/schema/FileVersion.h"

#include "store/schema/HistorySchema.h"

QStringList RegisterFileUpgradeStatements(int version) {
    switch (version) {
        case 1:
            return {SqliteHistoryTableStatement()};
        default:
            return {};
    }
}

QByteArray RegisterFileVersionStatement() {
    return QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(kRegisterFileVersion);
}
