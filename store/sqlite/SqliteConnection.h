#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "store/BusyTimeout.h"
#include "store/WriteKind.h"
#include "store/sqlite/SqliteStatement.h"

// The connection to the register file, an SQLite database. It never creates the file: a
// missing file, or one that is not an SQLite database with the table `Clients`, is refused and
// left untouched. Opened shared: other programs may open the same file at the same time.
class TADOConnection : public QObject {
    Q_OBJECT
public:
    explicit TADOConnection(QObject* parent = nullptr);
    ~TADOConnection() override;

    // The register file; a relative name is looked up in the current directory at Open.
    void SetDatabaseFile(const QString& fileName) { FFileName = fileName; }
    // Open read-only (also done by itself when the file is write-protected); writes are then
    // refused with a clear message.
    void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
    // How long a write waits for another program's lock before it is refused, in ms.
    void SetBusyTimeout(int milliseconds) { FBusyTimeout = milliseconds; }

    int BusyTimeout() const { return FBusyTimeout; }

    // Throws EStoreError naming the full path when the file is missing or not a register.
    void Open();
    void Close();
    bool Connected() const { return bool(FDatabase); }
    bool ReadOnly() const { return FOpenedReadOnly; }

    // The full path of the file opened (or looked up).
    const QString& FilePath() const { return FPath; }
    // The full path that Open would look up now: the file name in the current directory.
    QString ResolvedPath() const;
    // Which opening of the file this is: a number that changes at every Open that connects, so
    // that what was made on a connection (its temporary triggers) is known to be there still.
    quint64 Opening() const { return FOpening; }
    // A statement of `sql` prepared on this connection and kept for its next uses until Close
    // (which finalises it before the connection is closed); it is reset after each use by
    // TPreparedUse. Null when SQLite refused to prepare it.
    TSqliteStatement* Prepared(const QByteArray& sql);
    // The SQLite connection; null while closed.
    sqlite3* Handle() const { return FDatabase.Get(); }

    // The operator's message for a write that the database refused (locked, read-only, ...).
    QString WriteErrorMessage(const TSqliteError& error, TWriteKind kind) const;
    // The message for a write refused because the file was opened read-only.
    QString ReadOnlyMessage(TWriteKind kind) const;

private:
    [[noreturn]] void Refuse(const QString& message);
    void CheckRegister();

    QString FFileName = QStringLiteral("db.mdb");
    QString FPath;
    bool FReadOnly = false;
    bool FOpenedReadOnly = false;
    int FBusyTimeout = kBusyTimeoutMilliseconds;
    // Declared after the connection, so that the statements go first.
    TSqliteDatabase FDatabase;
    std::map<QByteArray, std::unique_ptr<TSqliteStatement>> FPrepared;
    quint64 FOpening = 0;
};
