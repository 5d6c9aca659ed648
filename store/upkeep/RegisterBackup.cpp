#include "store/upkeep/RegisterBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/BagCount.h"
#include "store/BusyTimeout.h"
#include "store/StoreLog.h"
#include "store/schema/FileVersion.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SchemaVersion.h"
#include "store/schema/SqlQuoting.h"
#include "store/sqlite/DescriptorDatabase.h"
#include "store/sqlite/RegisterFile.h"
#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteStatement.h"
#include "store/upkeep/FolderFiles.h"

namespace {

// Pages copied by one step of the online backup: the program's end is looked at between steps.
constexpr int kPagesPerStep = 256;
// How long a restore waits for another program's lock on the register before it refuses.
constexpr int kRestoreLockMilliseconds = 500;

// A backup that could not be made: the folder and why.
class TBackupFailure {
public:
    TBackupFailure(QString source, QString folder)
        : FSource(std::move(source)), FFolder(std::move(folder)) {}
    [[noreturn]] void Throw(const QString& why) const {
        throw EStoreError(
            QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не сделана: %3.")
                .arg(FSource, FFolder, why));
    }
    [[noreturn]] void Write(int error) const { Throw(WriteFailure(FFolder, error)); }
    // A copy being written under a temporary name (see TWrittenFile), refused as this backup.
    TFileRefusals Refusals() const {
        return {[this](int error) { Write(error); },
                [this](const QString& path) {
                    Throw(QStringLiteral("файл «%1», в который записывалась копия, заменён "
                                         "другим")
                              .arg(path));
                }};
    }
    const QString& Folder() const { return FFolder; }
    const QString& Source() const { return FSource; }

private:
    QString FSource;
    QString FFolder;
};

// Flushes a folder (a rename in it) to the disk.
void SyncFolder(const QString& folder, const TBackupFailure& failure) {
    if (const int error = SyncPath(folder)) failure.Write(error);
}

// One text result of `sql` on `db`, or SQLite's message when it failed.
bool QueryText(sqlite3* db, const QByteArray& sql, QString* text) {
    TSqliteStatement query(db, sql);
    const int status = query.Ok() ? query.Step() : SqliteError(db).Code;
    if (status != SQLITE_ROW) {
        *text = status == SQLITE_DONE ? QString() : SqliteError(db).Text.trimmed();
        return false;
    }
    *text = query.Text(0);
    return true;
}

bool CountBags(sqlite3* db, qint64* bags) {
    TSqliteStatement query(db,
                           QStringLiteral("SELECT count(*) FROM %1").arg(QuotedRegisterTable()));
    if (!query.Ok() || query.Step() != SQLITE_ROW) return false;
    *bags = sqlite3_column_int64(query.Get(), 0);
    return true;
}

// Copies the database of `from` (whose read transaction is open: what is copied is the state the
// source had when it began) into the file of `target`, then reads the copy through a connection of
// its own: quick_check says ok and it holds `bags` bags.
// The header's two bytes of the file format's write and read versions (offsets 18 and 19): 1 for
// a database with a rollback journal, 2 for one in WAL mode.
constexpr off_t kJournalBytesOffset = 18;

// Makes the database in the file `fd` a plain one (a rollback journal), as a copy of a register in
// WAL mode comes out in WAL mode: such a file opens only beside its -wal and -shm files, and the
// copy has none (every page of it is in the file). False when the bytes could not be written.
bool MakePlain(int fd) {
    unsigned char versions[2] = {0, 0};
    if (::pread(fd, versions, 2, kJournalBytesOffset) != 2) return false;
    if (versions[0] != 2 && versions[1] != 2) return true;
    const unsigned char plain[2] = {1, 1};
    return ::pwrite(fd, plain, 2, kJournalBytesOffset) == 2;
}

// Whether the database file `path` is in WAL mode.
bool InWalMode(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(qint64(kJournalBytesOffset) + 2);
    const qsizetype at = qsizetype(kJournalBytesOffset);
    return head.size() == at + 2 && (head.at(at) == 2 || head.at(at + 1) == 2);
}

void CopyAndCheck(sqlite3* from, const TWrittenFile& target, qint64 bags,
                  const TBackupFailure& failure, const std::atomic<bool>* cancel) {
    {
        TSqliteDatabase copy;
        sqlite3* handle = nullptr;
        const int opened = OpenDescriptorDatabase(target.Fd(), NativePath(target.Path()), &handle);
        copy.Adopt(handle);
        copy.AllowOwnNewFile();
        // A private new file, thrown away on any failure and synced once at the end.
        if (opened != SQLITE_OK || copy.Exec("PRAGMA journal_mode = OFF") != SQLITE_OK ||
            copy.Exec("PRAGMA synchronous = OFF") != SQLITE_OK ||
            copy.Exec("PRAGMA cache_size = -256") != SQLITE_OK)
            failure.Throw(copy.Error().Text.trimmed());
        sqlite3_backup* backup = sqlite3_backup_init(copy.Get(), "main", from, "main");
        if (backup == nullptr) failure.Throw(copy.Error().Text.trimmed());
        int status;
        while ((status = sqlite3_backup_step(backup, kPagesPerStep)) == SQLITE_OK) {
            if (cancel != nullptr && cancel->load()) {
                sqlite3_backup_finish(backup);
                throw EBackupCancelled(
                    QStringLiteral("Резервная копия реестра сумок «%1» не сделана: программа "
                                   "завершается.")
                        .arg(failure.Source()));
            }
        }
        sqlite3_backup_finish(backup);
        if (status != SQLITE_DONE) {
            const int error = sqlite3_system_errno(copy.Get());
            const int primary = status & 0xff;
            if (primary == SQLITE_FULL) failure.Write(ENOSPC);
            if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && error != 0)
                failure.Write(error);
            if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
                failure.Throw(
                    QStringLiteral("реестр повреждён: %1").arg(SqliteError(from).Text.trimmed()));
            failure.Throw(QString::fromUtf8(sqlite3_errstr(status)));
        }
        if (copy.Close() != SQLITE_OK) failure.Throw(QStringLiteral("копия не закрылась"));
    }
    if (!MakePlain(target.Fd())) failure.Write(errno);
    TSqliteDatabase check;
    sqlite3* handle = nullptr;
    const int opened = OpenDescriptorDatabase(target.Fd(), NativePath(target.Path()), &handle);
    check.Adopt(handle);
    if (opened != SQLITE_OK) failure.Throw(check.Error().Text.trimmed());
    QString verdict;
    if (!QueryText(check.Get(), "PRAGMA quick_check(1)", &verdict) ||
        verdict != QLatin1String("ok"))
        failure.Throw(QStringLiteral("копия не прошла проверку (PRAGMA quick_check: %1); "
                                     "возможно, реестр повреждён")
                          .arg(verdict));
    qint64 copied = -1;
    if (!CountBags(check.Get(), &copied) || copied != bags)
        failure.Throw(QStringLiteral("в копии %1 сумок, а в реестре %2").arg(copied).arg(bags));
}

// Opens `path` read-only and begins a read transaction on it, giving its bags at that moment.
void OpenSource(TSqliteDatabase& db, const QString& path, qint64* bags,
                const TBackupFailure& failure) {
    if (!QFileInfo(path).isFile())
        failure.Throw(QStringLiteral("не найден файл реестра «%1»").arg(path));
    if (db.OpenFile(path, true) != SQLITE_OK) failure.Throw(db.Error().Text.trimmed());
    // The pages pass through: a small cache of their own is enough, and they are read from the
    // file's own mapping where the system gives one.
    db.Exec("PRAGMA cache_size = -256");
    db.Exec("PRAGMA mmap_size = 1073741824");
    if (db.Exec("BEGIN") != SQLITE_OK || !CountBags(db.Get(), bags)) {
        const TSqliteError error = db.Error();
        switch (error.Primary()) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED: {
                // The register's own message, inside the sentence.
                QString busy = FileBusyOnReadMessage(path, kBusyTimeoutMilliseconds);
                if (busy.endsWith(QLatin1Char('.'))) busy.chop(1);
                busy[0] = busy[0].toLower();
                failure.Throw(busy);
            }
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
                failure.Throw(QStringLiteral("реестр повреждён (%1)").arg(error.Text.trimmed()));
            default:
                failure.Throw(QStringLiteral("реестр не прочитан (%1)").arg(error.Text.trimmed()));
        }
    }
}

const QRegularExpression& BackupPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^db-(\\d{4})-(\\d{2})-(\\d{2})(?:-(\\d{2})(\\d{2})(\\d{2}))?\\.mdb$"));
    return pattern;
}

// The moment a backup's name stands for, to order backups: a day's own (no time in the name)
// before the day's made by hand. Null when `name` is no backup's.
struct TBackupKey {
    QDate Day;
    int Seconds = -1;
    bool operator<(const TBackupKey& other) const {
        return Day != other.Day ? Day < other.Day : Seconds < other.Seconds;
    }
};

bool ParseBackupName(const QString& name, TBackupKey* key) {
    const QRegularExpressionMatch match = BackupPattern().match(name);
    if (!match.hasMatch()) return false;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(),
                    match.captured(3).toInt());
    if (!day.isValid()) return false;
    int seconds = -1;
    if (match.hasCaptured(4)) {
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                         match.captured(6).toInt());
        if (!time.isValid()) return false;
        seconds = time.msecsSinceStartOfDay() / 1000;
    }
    *key = {day, seconds};
    return true;
}

QStringList RemoveOldest(const QString& folder, int keep) {
    QStringList removed;
    if (keep <= 0) return removed;
    const QStringList names = BackupNames(folder);
    for (qsizetype i = 0; i + keep < names.size(); ++i) {
        const QString path = QDir(folder).filePath(names[i]);
        // Only a regular file of the name: not a folder nor a link.
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile()) continue;
        if (QFile::remove(path)) removed << path;
    }
    return removed;
}

// The backup `path` checked as a sound register: refusals name it.
// `readPath` is the file opened (the backup itself, or its plain copy), `path` the backup as the
// messages name it.
void CheckBackup(TSqliteDatabase& db, const QString& readPath, const QString& path,
                 const QString& target, qint64* bags) {
    const auto refuse = [&](const QString& why) {
        throw EStoreError(QStringLiteral("%1 Восстановление не выполнено, реестр «%2» не изменён.")
                              .arg(why, target));
    };
    const QFileInfo info(path);
    if (!info.exists()) refuse(QStringLiteral("Не найден файл копии «%1».").arg(path));
    if (!info.isFile() || info.size() == 0)
        refuse(QStringLiteral("Файл «%1» — не реестр сумок.").arg(path));
    const QString notRegister =
        QStringLiteral("Файл «%1» — не реестр сумок: это не база данных SQLite.").arg(path);
    if (db.OpenFile(readPath, true) != SQLITE_OK) refuse(notRegister);
    QString verdict;
    const bool answered = QueryText(db.Get(), "PRAGMA quick_check(1)", &verdict);
    if (!answered && (db.Error().Primary() == SQLITE_NOTADB)) refuse(notRegister);
    if (!answered || verdict != QLatin1String("ok"))
        refuse(QStringLiteral("Файл «%1» повреждён (PRAGMA quick_check: %2).").arg(path, verdict));
    // The table Clients with the register's seven columns, as the program reads it.
    QStringList columns;
    {
        TSqliteStatement query(db.Get(),
                               QStringLiteral("PRAGMA table_info(%1)").arg(QuotedRegisterTable()));
        while (query.Ok() && query.Step() == SQLITE_ROW) columns << query.Text(1);
    }
    for (const QString& column : RegisterColumns()) {
        if (!columns.contains(column, Qt::CaseInsensitive))
            refuse(QStringLiteral("В файле «%1» нет таблицы Clients со столбцами реестра сумок "
                                  "(нет столбца «%2»): это не реестр сумок.")
                       .arg(path, column));
    }
    // What the start-up checks of a register, so that a backup restored is one the program opens:
    // Clients a table, nothing of the file's own that SQLite would run.
    {
        TSqliteStatement kind(db.Get(), QStringLiteral("SELECT type FROM sqlite_master WHERE "
                                                       "name = %1 COLLATE NOCASE")
                                            .arg(SqlLiteral(RegisterTableName())));
        if (!kind.Ok() || kind.Step() != SQLITE_ROW || kind.Text(0) != QLatin1String("table"))
            refuse(
                QStringLiteral("В файле «%1» нет таблицы Clients: это не реестр сумок.").arg(path));
    }
    const int version = FileSchemaVersion(db.Get());
    if (version > kRegisterFileVersion)
        refuse(NewerSchemaMessage(QStringLiteral("Копия «%1»").arg(path), version,
                                  kRegisterFileVersion));
    QString foreign;
    try {
        foreign = ForeignSchemaObject(db.Get());
    } catch (const EStoreError& error) {
        refuse(QStringLiteral("Файл «%1» не прочитан: %2.").arg(path, error.Message()));
    }
    if (!foreign.isEmpty())
        refuse(QStringLiteral("В файле «%1» есть %2: такого программа не делает и реестр с ним не "
                              "открывает.")
                   .arg(path, foreign));
    if (db.Exec("BEGIN") != SQLITE_OK || !CountBags(db.Get(), bags))
        refuse(QStringLiteral("Файл «%1» не прочитан: %2.").arg(path, db.Error().Text.trimmed()));
}

QString KeptBeforeRestore(const QString& folder, const QDateTime& now) {
    return FreeName(
        folder,
        QStringLiteral("db-before-restore-") + now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")),
        QStringLiteral(".mdb"));
}

}  // namespace

TBackupSettings BackupSettings(const QString& folder, const QString& keep,
                               const QString& settingsFile, const QString& registerFolder) {
    TBackupSettings settings;
    settings.Folder = QDir::cleanPath(
        QDir(registerFolder)
            .absoluteFilePath(folder.isEmpty() ? QStringLiteral("backup") : folder));
    if (!keep.isEmpty()) {
        bool ok = false;
        const int value = keep.toInt(&ok);
        if (ok && value >= 0 && value <= kMostBackupsKept) {
            settings.Keep = value;
        } else {
            settings.Problem = QStringLiteral(
                                   "В файле «%1» в разделе [backup] значение keep=%2 не понято: "
                                   "нужно число хранимых копий от 0 до %3 (0 — копии не делать). "
                                   "Копии делаются, хранятся %4 последних.")
                                   .arg(settingsFile, keep.left(40))
                                   .arg(kMostBackupsKept)
                                   .arg(kDefaultBackupsKept);
        }
    }
    return settings;
}

bool IsBackupName(const QString& name) {
    TBackupKey key;
    return ParseBackupName(name, &key);
}

QStringList BackupNames(const QString& folder) {
    std::vector<std::pair<TBackupKey, QString>> found;
    const QStringList names = QDir(folder).entryList(QStringList{QStringLiteral("db-*.mdb")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        TBackupKey key;
        if (ParseBackupName(name, &key)) found.emplace_back(key, name);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList sorted;
    for (const auto& entry : found) sorted << entry.second;
    return sorted;
}

bool BackupDue(const QString& folder, const QDate& today) {
    const QStringList names = BackupNames(folder);
    for (const QString& name : names) {
        TBackupKey key;
        if (ParseBackupName(name, &key) && key.Day == today) return false;
    }
    return true;
}

namespace {

TBackupReport MakeBackup(const QString& source, const QString& folder, const QDateTime& now,
                         int keep, TBackupNaming naming, const std::atomic<bool>* cancel) {
    const QString sourcePath = AbsolutePath(source);
    const QString folderPath = AbsolutePath(folder);
    const TBackupFailure failure(sourcePath, folderPath);
    const QFileInfo folderInfo(folderPath);
    if (folderInfo.exists() && !folderInfo.isDir())
        failure.Throw(QStringLiteral("«%1» — не папка").arg(folderPath));
    if (!folderInfo.exists() && !QDir().mkpath(folderPath)) {
        const int error = errno;
        failure.Throw(QStringLiteral("не удалось создать папку (%1)").arg(SystemError(error)));
    }
    const QString day = now.date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString dayPath = QDir(folderPath).filePath(QStringLiteral("db-%1.mdb").arg(day));
    const auto taken = [](const QString& path) {
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    };
    TBackupReport report;
    if (taken(dayPath) && naming == TBackupNaming::DayOnce) {
        report.Path = dayPath;
        report.Bags = -1;
        return report;
    }

    TWrittenFile temporary(folderPath, ".db.mdb.backup-", failure.Refusals());
    TSqliteDatabase db;
    qint64 bags = 0;
    OpenSource(db, sourcePath, &bags, failure);
    CopyAndCheck(db.Get(), temporary, bags, failure, cancel);
    // The source is free for the other desks' writes again.
    db.Close();
    temporary.TakeAccessOf(sourcePath);
    temporary.Sync();
    temporary.CheckName();

    QString target = dayPath;
    if (taken(target)) {
        if (naming == TBackupNaming::DayOnce) {
            report.Path = dayPath;
            report.Bags = -1;
            return report;
        }
        target = QDir(folderPath)
                     .filePath(QStringLiteral("db-%1.mdb")
                                   .arg(now.toString(QStringLiteral("yyyy-MM-dd-HHmmss"))));
    }
    if (!RenameNoReplace(temporary.Path(), target)) {
        if (errno == EEXIST) {
            if (naming == TBackupNaming::DayOnce) {
                report.Path = target;
                report.Bags = -1;
                return report;
            }
            failure.Throw(QStringLiteral("файл «%1» уже есть: он не перезаписывается").arg(target));
        }
        failure.Write(errno);
    }
    temporary.Release();
    SyncFolder(folderPath, failure);
    report.Path = target;
    report.Bags = bags;
    report.Removed = RemoveOldest(folderPath, keep);
    return report;
}

TRestoreReport Restore(const QString& backup, const QString& folder, const QDateTime& now) {
    const QString backupPath = AbsolutePath(backup);
    const QString folderPath = AbsolutePath(folder);
    const QString target = QDir(folderPath).filePath(QStringLiteral("db.mdb"));
    if (!QFileInfo(folderPath).isDir())
        throw EStoreError(
            QStringLiteral("Нет папки «%1». Восстановление не выполнено.").arg(folderPath));
    // The register itself given as its own backup: nothing to restore, and the lock below would
    // be the restore's own.
    struct stat backupStatus {
    }, targetStatus{};
    if (::stat(QFile::encodeName(backupPath).constData(), &backupStatus) == 0 &&
        ::stat(QFile::encodeName(target).constData(), &targetStatus) == 0 &&
        backupStatus.st_dev == targetStatus.st_dev && backupStatus.st_ino == targetStatus.st_ino)
        throw EStoreError(QStringLiteral("«%1» — это сам реестр «%2», а не его копия. "
                                         "Восстановление не выполнено, реестр не изменён.")
                              .arg(backupPath, target));
    // A backup in WAL mode is read from a plain copy of it in a private temporary folder: opened
    // as it is, SQLite would make its -shm and -wal files beside it (or could not open it in a
    // folder it may not write). Its own -wal, with changes not in the file yet, is not guessed at.
    QTemporaryDir plainFolder;
    QString readPath = backupPath;
    if (InWalMode(backupPath)) {
        if (QFileInfo(backupPath + QStringLiteral("-wal")).size() > 0)
            throw EStoreError(QStringLiteral("Копия «%1» в режиме WAL, и рядом с ней её журнал "
                                             "«%1-wal» с изменениями, которых нет в самом файле: "
                                             "откройте копию программой sqlite3 (изменения "
                                             "перейдут в файл) и повторите. Восстановление не "
                                             "выполнено, реестр «%2» не изменён.")
                                  .arg(backupPath, target));
        readPath = plainFolder.filePath(QStringLiteral("backup.mdb"));
        QFile plain(readPath);
        if (!plainFolder.isValid() || !QFile::copy(backupPath, readPath) ||
            !plain.open(QIODevice::ReadWrite) || !MakePlain(plain.handle()))
            throw EStoreError(QStringLiteral("Копия «%1» в режиме WAL не прочитана: не удалось "
                                             "сделать её обычную копию во временной папке. "
                                             "Восстановление не выполнено, реестр «%2» не изменён.")
                                  .arg(backupPath, target));
    }
    TSqliteDatabase source;
    qint64 bags = 0;
    CheckBackup(source, readPath, backupPath, target, &bags);

    const TBackupFailure failure(backupPath, folderPath);
    const auto refuse = [&](const QString& why) {
        throw EStoreError(QStringLiteral("%1 Восстановление не выполнено, реестр «%2» не изменён.")
                              .arg(why, target));
    };
    // The current register, locked against every other program until the copy has its name.
    TSqliteDatabase current;
    const bool present = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    if (present) {
        if (!QFileInfo(target).isFile())
            refuse(QStringLiteral("«%1» — не файл реестра.").arg(target));
        if (current.OpenFile(target, false, kRestoreLockMilliseconds) != SQLITE_OK)
            refuse(QStringLiteral("Файл «%1» не открыт для записи: %2.")
                       .arg(target, current.Error().Text.trimmed()));
        if (current.Exec("BEGIN EXCLUSIVE") != SQLITE_OK) {
            const TSqliteError error = current.Error();
            if (error.Primary() == SQLITE_BUSY || error.Primary() == SQLITE_LOCKED)
                refuse(QStringLiteral("Реестр «%1» сейчас занят другой программой, которая "
                                      "его читает или записывает. Закройте программу на всех "
                                      "рабочих местах и повторите.")
                           .arg(target));
            // A file that is not a database is kept all the same: it is replaced below.
            if (error.Primary() != SQLITE_NOTADB && error.Primary() != SQLITE_CORRUPT)
                refuse(QStringLiteral("Файл «%1» не заблокирован для записи: %2.")
                           .arg(target, error.Text.trimmed()));
        }
    }

    TWrittenFile temporary(folderPath, ".db.mdb.restore-", failure.Refusals());
    CopyAndCheck(source.Get(), temporary, bags, failure, nullptr);
    source.Close();
    temporary.TakeAccessOf(present ? target : backupPath);
    temporary.Sync();
    temporary.CheckName();

    TRestoreReport report;
    report.Target = target;
    report.Bags = bags;
    if (present) {
        // A second name for the current register first, so that db.mdb never names nothing.
        for (;;) {
            report.Kept = KeptBeforeRestore(folderPath, now);
            if (::link(NativePath(target).constData(), NativePath(report.Kept).constData()) == 0)
                break;
            if (errno != EEXIST) refuse(WriteFailure(folderPath, errno) + QLatin1Char('.'));
        }
    }
    if (::rename(NativePath(temporary.Path()).constData(), NativePath(target).constData()) != 0) {
        const int error = errno;
        if (present) ::unlink(NativePath(report.Kept).constData());
        refuse(WriteFailure(folderPath, error) + QLatin1Char('.'));
    }
    temporary.Release();
    SyncFolder(folderPath, failure);
    // The lock of the replaced file goes with its connection.
    current.Exec("ROLLBACK");
    current.Close();
    return report;
}

}  // namespace

TBackupReport BackupRegister(const QString& source, const QString& folder, const QDateTime& now,
                             int keep, TBackupNaming naming, const std::atomic<bool>* cancel) {
    try {
        const TBackupReport report = MakeBackup(source, folder, now, keep, naming, cancel);
        if (report.Bags >= 0) {
            qCInfo(LogBackup).noquote() << QStringLiteral("Резервная копия «%1» сделана: %2")
                                               .arg(report.Path, BagCount(report.Bags));
        }
        for (const QString& removed : report.Removed)
            qCInfo(LogBackup).noquote()
                << QStringLiteral("Старая резервная копия «%1» удалена").arg(removed);
        return report;
    } catch (const EBackupCancelled&) {
        qCDebug(LogBackup).noquote()
            << QStringLiteral("Резервная копия реестра «%1» прервана: программа завершается")
                   .arg(source);
        throw;
    } catch (const EStoreError& error) {
        qCWarning(LogBackup).noquote() << error.Message();
        throw;
    }
}

TRestoreReport RestoreRegister(const QString& backup, const QString& folder, const QDateTime& now) {
    try {
        const TRestoreReport report = Restore(backup, folder, now);
        qCInfo(LogBackup).noquote()
            << QStringLiteral("Реестр «%1» восстановлен из копии «%2» (%3)%4")
                   .arg(report.Target, AbsolutePath(backup), BagCount(report.Bags),
                        report.Kept.isEmpty()
                            ? QString()
                            : QStringLiteral(", прежний сохранён как «%1»").arg(report.Kept));
        return report;
    } catch (const EStoreError& error) {
        qCWarning(LogBackup).noquote() << error.Message();
        throw;
    }
}

TBackgroundBackup::TBackgroundBackup(const QString& source, const TBackupSettings& settings,
                                     const QDateTime& now,
                                     std::function<void(const QString&)> failed) {
    FThread = std::thread([this, source, settings, now, failed = std::move(failed)] {
        // The window's thread goes first whenever both want a processor.
        [[maybe_unused]] const int niced = ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19);
        try {
            if (settings.Keep <= 0) return;
            if (!BackupDue(settings.Folder, now.date())) return;
            BackupRegister(source, settings.Folder, now, settings.Keep, TBackupNaming::DayOnce,
                           &FCancel);
        } catch (const EBackupCancelled&) {
            // The program is ending: the next start makes the backup.
        } catch (const EOperatorError& error) {
            if (!FCancel.load() && failed) failed(BackgroundBackupFailure(error.Message()));
        } catch (const std::exception& error) {
            if (!FCancel.load() && failed)
                failed(BackgroundBackupFailure(QString::fromUtf8(error.what())));
        }
    });
}

TBackgroundBackup::~TBackgroundBackup() {
    FCancel.store(true);
    Wait();
}

void TBackgroundBackup::Wait() {
    if (FThread.joinable()) FThread.join();
}

QString BackgroundBackupFailure(const QString& error) {
    return error + QStringLiteral(
                       "\n\nРабота с реестром продолжается. Копию можно сделать "
                       "командой kvirt-register backup; программа попробует снова при "
                       "следующем запуске.");
}
