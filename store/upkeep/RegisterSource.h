#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <memory>

#include "store/schema/RegisterColumns.h"

// One value of a bag read from a register that is being brought over.
struct TImportValue {
    enum class Kind : unsigned char { Null, Integer, Real, Text, Blob };
    Kind Type = Kind::Null;
    qint64 Integer = 0;
    double Real = 0;
    QByteArray Bytes;  // a text's UTF-8, a blob's bytes

    void SetNull() {
        Type = Kind::Null;
        Bytes.clear();
    }
    void SetInteger(qint64 value) {
        Type = Kind::Integer;
        Integer = value;
    }
    // An empty text is stored as the program stores it: as null.
    void SetText(const QByteArray& utf8) {
        Type = utf8.isEmpty() ? Kind::Null : Kind::Text;
        Bytes = utf8;
    }
};

// The columns of `Clients` (kRegisterColumns), in the register's order.
using TImportRow = std::array<TImportValue, kRegisterColumnCount>;

// A register file read bag by bag in its own row order: a Jet database of the Windows program or
// an SQLite register of this program. It only reads the file.
class TRegisterSource {
public:
    virtual ~TRegisterSource() = default;
    // The number of bags, as the file states it (for the progress line).
    virtual qint64 RowCount() const = 0;
    // Reads the next bag into `row`; false after the last. Throws EStoreError on a damaged file.
    virtual bool Next(TImportRow& row) = 0;
    // "база данных Jet 4 (Microsoft Access 2000)", "реестр SQLite".
    virtual QString FormatName() const = 0;
};

// Opens `path` for reading the table `Clients` by its seven column names. Throws EStoreError
// with the operator's message when the file is no register that can be brought over: missing,
// empty, damaged, another kind of file, no table `Clients`, a column missing or of a kind that
// cannot hold the field.
std::unique_ptr<TRegisterSource> OpenRegisterSource(const QString& path);

// Reader of the table `Clients` of a Jet 4 database: the program's Jet reader (kvirt-jet-reader,
// mdbtools' libmdb in a process of its own) reads it and hands the rows over a pipe. The whole
// table is read, and its answer checked, when the source is opened.
std::unique_ptr<TRegisterSource> OpenJetRegisterSource(const QString& path);
// The Jet reader: kvirt-jet-reader in the folder of the running program, unless set.
QString JetReaderPath();
// Points the Jet source at another reader (a test's stand-in); an empty path restores the one
// beside the program.
void SetJetReaderPath(const QString& path);
// How long the Jet reader may take on a file of `fileSize` bytes before it is ended and the file
// refused as damaged: 3 s, and 0.25 s for every MiB.
std::chrono::milliseconds JetReadDeadline(qint64 fileSize);
// Reader of the table `Clients` of an SQLite database, opened read-only.
std::unique_ptr<TRegisterSource> OpenSqliteRegisterSource(const QString& path);

// The ending of every refusal of the move: nothing was written.
inline QString NotBroughtOver() {
    return QStringLiteral("Реестр не перенесён.");
}
