#pragma once

#include <QString>

// The refusal of a register (`what`: "Реестр «…»", "Реестр на сервере (…)") whose schema is of
// `version`, newer than the program's `known`: a newer program made or upgraded it, and this one
// would not know what its tables now hold. The caller says what was left undone.
inline QString NewerSchemaMessage(const QString& what, int version, int known) {
    return QStringLiteral(
               "%1 — версии %2, а эта программа знает версии только до %3: его "
               "сделала или обновила более новая программа, нужна она.")
        .arg(what)
        .arg(version)
        .arg(known);
}
