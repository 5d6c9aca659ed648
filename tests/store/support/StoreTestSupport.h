#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "store/DataModuleUnit.h"
#include "store/journal/DeskJournal.h"
#include "tests/support/ProcessState.h"
#include "tests/support/TestText.h"

namespace storetest {

// The seven columns of a bag, in the table's order; an invalid QVariant is NULL.
using Values = std::vector<QVariant>;

// "Номер сумки", "Номер пакета", ... as in the register's table.
const QStringList& Columns();

Values Bag(const QVariant& number, const QVariant& package, const QVariant& recipient = {},
           const QVariant& account = {}, const QVariant& inn = {}, const QVariant& symbol = {},
           const QVariant& name = {});

// Writes an SQLite register at `path` with `rows` in rowid order, by plain SQL of its own (not
// through the store). Without `uniqueIndex` it is a register of an older kind, which lacks the
// unique index on bag numbers.
void WriteRegister(const QString& path, const std::vector<Values>& rows, bool uniqueIndex = true);

// Another program on the same file: its own SQLite connection.
class Peer {
public:
    explicit Peer(const QString& path);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Runs `sql` with `values` bound in order; throws std::runtime_error when it fails.
    void Exec(const QString& sql, const QVariantList& values = {});
    // Every row's seven columns, in rowid order.
    std::vector<Values> Rows();
    std::vector<qint64> RowIds();
    // The rows of a query, each column as text (NULL as the empty text).
    std::vector<QStringList> Select(const QString& sql);

private:
    QString FName;
    QSqlDatabase FDatabase;
};

// An entry of the desk's journal of `what`, for the bag of server key `key` (0: none yet) or the
// desk's own key `local` (0: none).
TJournalEntry JournalEntry(TJournalWrite what, TRowKey key, qint64 local);

// A file's bytes and modification time, to show that it was left untouched.
struct FileSnapshot {
    QByteArray Bytes;
    QDateTime Modified;
    static FileSnapshot Of(const QString& path);
    bool operator==(const FileSnapshot& other) const {
        return Bytes == other.Bytes && Modified == other.Modified;
    }
};

// Makes `folder` the current directory for the life of the object.
using CurrentDirectory = TCurrentDirectory;

// The current record's values and display texts, field by field.
Values CurrentValues(const TADOTable& table);
QStringList CurrentTexts(const TADOTable& table);
// A value as an SQL literal for a test's own statements: a text quoted with its quotes doubled,
// so that quotes and semicolons in it stay text; a null as NULL.
QString Literal(const QVariant& value);
// What the grid shows: every row's display texts.
std::vector<QStringList> GridTexts(TADOTable& table);

// A test with its own folder and the data module loaded on a register there.
class StoreTest : public ::testing::Test {
public:
    QString Path() const { return FDir.filePath(QStringLiteral("db.mdb")); }
    QString Folder() const { return FDir.path(); }
    // Writes the register with `rows` and loads the data module on it.
    TForm2& Load(const std::vector<Values>& rows, bool readOnly = false, int busyTimeout = 3000);
    // Loads the data module on the file at Path() as it is.
    TForm2& LoadExisting(bool readOnly = false, int busyTimeout = 3000);
    TADOTable& Table() { return *FForm->ADOTable1; }
    TForm2& Form() { return *FForm; }
    // The rows as stored in the file, read by another connection.
    std::vector<Values> Stored();

    QTemporaryDir FDir;
    std::unique_ptr<TForm2> FForm;
};

// A test with a register of its own on the test binary's server, made as the program's tool
// makes it, in a database of its own.
class ServerRegisterTest : public ::testing::Test {
protected:
    void SetUp() override;
    QString Connection() const;
    // Runs `sql` as the superuser: the rows' fields tab-separated, "ERROR: …" when it failed.
    QStringList Sql(const QString& sql) const;
    // Runs `sql`, which must be done.
    void Done(const QString& sql) const;

    QString FDatabase;
};

// kvirt-register, as built with the tests (empty when it is not).
QString ToolPath();

struct ToolRun {
    int exitCode = -1;  // -1: it crashed or did not end in time
    QString out;
    QString err;
};

// Runs kvirt-register with `args` in `workingDirectory` and waits for it to end.
ToolRun RunTool(const QStringList& args, const QString& workingDirectory);
// Waits for a started `process` to end (a minute at most, then it is killed) and gives its exit
// status and output.
ToolRun FinishRun(QProcess& process);

// Everything in a folder, names and bytes, hidden files included ("<dir>" for a folder).
std::map<QString, QByteArray> Contents(const QString& folder);

}  // namespace storetest
