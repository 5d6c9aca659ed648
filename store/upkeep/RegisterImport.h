#pragma once

#include <QString>
#include <functional>
#include <vector>

// What a move of a register into this program's format did.
struct TImportReport {
    struct Duplicate {
        QString Number;
        qint64 Count = 0;
    };
    QString Source;  // the file read, full path
    QString Target;  // the register written, full path
    qint64 Bags = 0;
    // Every non-empty bag number met more than once, in the order of its first bag. The new
    // register then has a plain index on the bag number instead of the unique one.
    std::vector<Duplicate> Duplicates;

    // "Перенесено N сумок из «FILE» в «TARGET»", and a line naming the first ten duplicate
    // numbers when there are any.
    QString Text() const;
};

// Called now and then while the bags are written, and once after the last.
using TImportProgress = std::function<void(qint64 written, qint64 total)>;

// Writes `folder`/db.mdb, a register of this program with every bag of `source` (a Jet 4
// database or an SQLite register) in its order. The register is written under a temporary name
// in `folder` and takes its name only when complete and synced to disk; it never replaces an
// existing db.mdb. `source` is only read. The register gets the permission bits and the group of
// `source`. Temporary registers that killed imports left in `folder` are removed on the way (never
// one of a running import). Throws EStoreError with the operator's message, and then leaves
// `folder` as it was.
TImportReport ImportRegister(const QString& source, const QString& folder,
                             const TImportProgress& progress = {});

// Brings the register `path` over in place: the new register is written beside it, then the
// original takes the name `keptPath` (never replacing a file of that name) and the new register
// takes `path`, with the original's permission bits and group; the report names the kept file as
// its source. On a failure everything is as it was.
TImportReport ConvertRegisterInPlace(const QString& path, const QString& keptPath,
                                     const TImportProgress& progress = {});

// The name under which the original of `path` is kept when it is brought over in place: in the
// same folder, "db-jet4.mdb" for "db.mdb", or "db-jet4-2.mdb", ... when that is taken.
QString KeptOriginalName(const QString& path);
