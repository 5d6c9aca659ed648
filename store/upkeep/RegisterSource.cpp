/*
 * Picks the reader that suits a register file by the kind DetectRegisterFile finds. Jet 4 and
 * SQLite files go to the opener of their format; the other kinds end in an EStoreError whose text
 * closes with NotBroughtOver(), so an import that calls this before it writes stops with nothing
 * to undo.
 */
#include "store/upkeep/RegisterSource.h"

#include "store/StoreError.h"
#include "store/upkeep/RegisterFileKind.h"

std::unique_ptr<TRegisterSource> OpenRegisterSource(const QString& path) {
    const TRegisterFileInfo info = DetectRegisterFile(path);
    switch (info.Kind) {
        case TRegisterFileKind::Jet4:
            return OpenJetRegisterSource(path);
        case TRegisterFileKind::Sqlite:
            return OpenSqliteRegisterSource(path);
        case TRegisterFileKind::Missing:
            throw EStoreError(QStringLiteral("Нет файла «%1». %2").arg(path, NotBroughtOver()));
        case TRegisterFileKind::Folder:
            throw EStoreError(
                QStringLiteral("«%1» — папка, а не файл реестра. %2").arg(path, NotBroughtOver()));
        case TRegisterFileKind::Jet3:
            throw EStoreError(
                QStringLiteral("Файл «%1» — база данных Jet 3 (Microsoft Access 97): реестры этого "
                               "формата не переносятся. Сохраните базу в формате Access 2000 и "
                               "повторите. %2")
                    .arg(path, NotBroughtOver()));
        case TRegisterFileKind::DamagedJet:
            throw EStoreError(
                QStringLiteral(
                    "Файл «%1» — повреждённая база данных Jet (Microsoft Access): %2. %3")
                    .arg(path, info.Description, NotBroughtOver()));
        // These two share the throw after the switch, where info.Description says what was found.
        // Without a default label, a compiler that checks enum switches can report a kind added
        // later.
        case TRegisterFileKind::Empty:
        case TRegisterFileKind::Other:
            break;
    }
    throw EStoreError(QStringLiteral("Файл «%1» — не база данных Jet (Microsoft Access) и не "
                                     "реестр сумок, а %2. %3")
                          .arg(path, info.Description, NotBroughtOver()));
}
