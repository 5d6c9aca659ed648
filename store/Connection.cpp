/*
 * Opens the SQLite register file through Qt's QSQLITE driver and words its errors for the
 * operator. Open checks the file on disk, adds a driver connection under a fresh name and has
 * CheckRegister run one query to prove that the file holds a Clients table. Once that connection
 * is added, a refusal goes through Refuse, which closes it before throwing EStoreError. Open fixes
 * FPath, which the message methods then quote, so they belong after it.
 */
#include "store/Connection.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>

#include "store/SqliteEngine.h"
#include "store/StoreError.h"

namespace {

// SQLite's primary result codes that the store tells apart (the driver reports extended codes).
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;

// An extended code keeps its primary code in the low byte: 517 & 0xff is 5, busy. A code that is
// not a number gives -1, which matches no case and so ends in the general message.
int PrimaryCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

QString ErrorText(const QSqlError& error) {
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

// Qt replaces a connection added under a name already in use, so every opening takes a new number.
QString NewConnectionName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("kvirt-register-%1").arg(++counter);
}

}  // namespace

TADOConnection::TADOConnection(QObject* parent) : QObject(parent) {}

TADOConnection::~TADOConnection() {
    Close();
}

// Mode rw, unlike SQLite's usual mode, does not create a missing file: one deleted after the
// checks in Open fails to open instead of becoming an empty database.
QString TADOConnection::SqliteUri(const QString& path, bool readOnly) {
    // Every character but the unreserved ones and '/' is percent-encoded, so that '?', '#' and
    // '%' in a folder name cannot end the path early.
    return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
           (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw"));
}

std::unique_ptr<TRegisterEngine> TADOConnection::CreateEngine() {
    return std::make_unique<TSqliteEngine>(*this);
}

// A relative name follows the current directory at the time of the call; Open stores the result,
// so a later change of directory does not move an open register.
QString TADOConnection::ResolvedPath() const {
    return QDir::cleanPath(QDir::current().absoluteFilePath(FFileName));
}

void TADOConnection::Open() {
    if (Connected()) return;
    FPath = ResolvedPath();
    const QFileInfo info(FPath);
    if (!info.exists()) {
        throw EStoreError(QStringLiteral("Не найден файл базы данных: %1").arg(FPath));
    }
    if (!info.isFile()) {
        throw EStoreError(
            QStringLiteral("«%1» — не файл базы данных, а папка: реестр сумок не открыт.")
                .arg(FPath));
    }
    // SQLite accepts a file of zero length as an empty database, so it has to be caught here to
    // get a message of its own.
    if (info.size() == 0) {
        throw EStoreError(
            QStringLiteral("Файл базы данных «%1» пуст: это не реестр сумок. Файл не изменён.")
                .arg(FPath));
    }
    // Without write access to the file (or to its folder, where SQLite keeps its journal) every
    // write would fail; open read-only so that the refusal is clear.
    FOpenedReadOnly =
        FReadOnly || !info.isWritable() || !QFileInfo(info.absolutePath()).isWritable();

    FConnectionName = NewConnectionName();
    FDatabase = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
    if (!FDatabase.isValid()) {
        Refuse(
            QStringLiteral("Драйвер SQLite (QSQLITE) недоступен: файл базы данных «%1» не открыт.")
                .arg(FPath));
    }
    FDatabase.setDatabaseName(SqliteUri(FPath, FOpenedReadOnly));
    // Without QSQLITE_OPEN_URI the "file:" text would be taken for a plain file name. The options
    // count only if set before open().
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(FBusyTimeout);
    if (FOpenedReadOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    FDatabase.setConnectOptions(options);
    if (!FDatabase.open()) {
        const QSqlError error = FDatabase.lastError();
        // The file may have gone since the checks above; that gets the same message as a file
        // missing from the start.
        if (!QFileInfo::exists(FPath)) {
            Refuse(QStringLiteral("Не найден файл базы данных: %1").arg(FPath));
        }
        Refuse(QStringLiteral("Не удалось открыть файл базы данных «%1»: %2")
                   .arg(FPath, ErrorText(error)));
    }
    // SQLite puts off reading the file until the first statement, so a foreign file or a lock
    // shows up here and not in open().
    CheckRegister();
}

void TADOConnection::CheckRegister() {
    QString type;
    QSqlError error;
    {
        // The query has a block of its own so that it is destroyed before Refuse removes the
        // connection, which must have no queries left; the error is copied out for use after it.
        QSqlQuery query(FDatabase);
        query.setForwardOnly(true);
        bool ok = query.prepare(
            QStringLiteral("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE"));
        if (ok) {
            query.addBindValue(QStringLiteral("Clients"));
            ok = query.exec();
        }
        if (!ok) {
            error = query.lastError();
        } else if (query.next()) {
            type = query.value(0).toString();
        }
        query.finish();
    }
    if (error.isValid()) {
        // Refuse always throws, so no case runs on into the next.
        switch (PrimaryCode(error)) {
            case kSqliteNotADatabase:
            case kSqliteCorrupt:
                Refuse(QStringLiteral(
                           "Файл «%1» не является реестром сумок: это не база данных SQLite "
                           "(возможно, база другой программы или повреждённый файл). Файл не "
                           "изменён.")
                           .arg(FPath));
            case kSqliteBusy:
            case kSqliteLocked:
                Refuse(QStringLiteral("База данных «%1» занята другой программой: её не удалось "
                                      "прочитать за %2 с.")
                           .arg(FPath, BusySeconds(FBusyTimeout)));
            default:
                Refuse(QStringLiteral("Не удалось прочитать файл базы данных «%1»: %2")
                           .arg(FPath, ErrorText(error)));
        }
    }
    // The type stays empty when nothing bears the name, and a view called Clients gives "view";
    // both are refused.
    if (type != QLatin1String("table")) {
        Refuse(QStringLiteral("В файле базы данных «%1» нет таблицы Clients: это не реестр сумок. "
                              "Файл не изменён.")
                   .arg(FPath));
    }
}

void TADOConnection::Refuse(const QString& message) {
    Close();
    throw EStoreError(message);
}

void TADOConnection::Close() {
    // An empty name means that no driver connection is there, so Close may be called at any time
    // and repeatedly.
    if (FConnectionName.isEmpty()) return;
    FDatabase.close();
    // The member has to let go of the connection before removeDatabase, which expects no
    // QSqlDatabase still holding that name.
    FDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
    FConnectionName.clear();
}

QString TADOConnection::ReadOnlyMessage(TWriteKind kind) const {
    return QStringLiteral(
               "Файл базы данных «%1» открыт только для чтения: изменения в нём "
               "невозможны. %2")
        .arg(FPath, NotDoneText(kind));
}

QString TADOConnection::WriteErrorMessage(const QSqlError& error, TWriteKind kind) const {
    switch (PrimaryCode(error)) {
        case kSqliteBusy:
        case kSqliteLocked:
            return QStringLiteral(
                       "База данных занята другой программой: файл «%1» заблокирован "
                       "для записи дольше %2 с. %3")
                .arg(FPath, BusySeconds(FBusyTimeout), TryAgainText(kind));
        case kSqliteReadOnly:
            return ReadOnlyMessage(kind);
        case kSqliteFull:
            return QStringLiteral("Нет места на диске для файла базы данных «%1». %2")
                .arg(FPath, NotDoneText(kind));
        default:
            return QStringLiteral("База данных «%1» отказала в записи: %2. %3")
                .arg(FPath, ErrorText(error), NotDoneText(kind));
    }
}
