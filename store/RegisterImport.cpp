/*
 * Copies the bags of an existing register into a new SQLite file and puts that file in place once
 * it is complete. The rows pass one at a time from the source reader to a writer that fills a
 * temporary file in the target's folder. That file is indexed, committed, closed and synced before
 * a rename gives it the register's name, so a half-filled register is not seen under that name. A
 * new import refuses an existing target, while a conversion in place first keeps the original
 * under a second name. Failures surface as EStoreError with the operator's text, and the temporary
 * file is removed on the way out.
 */
#include "store/RegisterImport.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/RegisterFile.h"
#include "store/RegisterSource.h"
#include "store/StoreError.h"

namespace {

// Bags between two progress calls.
constexpr qint64 kProgressStep = 1000;
// Repeated bag numbers that the report's text spells out; beyond these it gives their total.
constexpr size_t kDuplicatesNamed = 10;

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// POSIX calls take bytes in the file system's encoding. The pointer from constData() lives as long
// as the returned array, so a path used by several calls is kept in a variable.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// Why a file could not be made or written in `folder`, for the operator.
QString WriteFailure(const QString& folder, int error) {
    // The texts start in lower case and have no full stop; RefuseWrite makes a sentence of them.
    switch (error) {
        case EROFS:
            return QStringLiteral("папка «%1» доступна только для чтения").arg(folder);
        case EACCES:
        case EPERM:
            return QStringLiteral("нет права записи в папку «%1»").arg(folder);
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("нет места на диске в папке «%1»").arg(folder);
        default:
            return QStringLiteral("не удалось записать файл в папку «%1»: %2")
                .arg(folder, SystemError(error));
    }
}

// Does not return, so callers need no path after it. `error` is an errno value, which the caller
// must save before any further call that could overwrite it.
[[noreturn]] void RefuseWrite(const QString& folder, int error) {
    QString text = WriteFailure(folder, error);
    text[0] = text[0].toUpper();
    throw EStoreError(
        QStringLiteral("%1. %2 Папка оставлена как была.").arg(text, NotBroughtOver()));
}

// Flushes a file or a folder (the rename in it) to the disk.
void Sync(const QString& path, const QString& folder) {
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RefuseWrite(folder, errno);
    const int result = ::fsync(fd);
    // Saved before close(), which may set errno itself.
    const int error = errno;
    ::close(fd);
    // A folder's fsync is refused by some file systems that have nothing to flush.
    if (result != 0 && error != EINVAL) RefuseWrite(folder, error);
}

// Renames `from` to `to` unless `to` exists; false with errno EEXIST when it does.
bool RenameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = Native(from);
    const QByteArray target = Native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // EINVAL means that the file system does not know the flag, ENOSYS that the kernel lacks the
    // call. Any other error, EEXIST among them, is the answer itself and stays in errno for the
    // caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails as well when `to` exists.
    if (::link(source.constData(), target.constData()) != 0) return false;
    ::unlink(source.constData());
    return true;
}

// A register being written under a temporary name in the target's folder: removed with its
// journal unless it took its final name.
class TTemporaryRegister {
public:
    // O_EXCL makes the check and the creation one step, so a file that another program holds under
    // the same name is not opened or emptied. The random number is written as eight hexadecimal
    // digits: 0x1a2b gives ".db.mdb.import-00001a2b". A taken name leads to another try, up to
    // 100; any other error ends the attempt at once.
    explicit TTemporaryRegister(const QString& folder) : FFolder(folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            FPath = QDir(folder).filePath(
                QStringLiteral(".db.mdb.import-%1")
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            // The rename keeps the file's mode, so 0666 less the umask is also the mode of the
            // finished register.
            const int fd =
                ::open(Native(FPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            if (errno != EEXIST) {
                FPath.clear();
                RefuseWrite(folder, errno);
            }
        }
        FPath.clear();
        RefuseWrite(folder, EEXIST);
    }
    // Does its work when an exception leaves the import before Release(). After Release() the path
    // is empty and the file, now the register itself, is left alone.
    ~TTemporaryRegister() {
        if (FPath.isEmpty()) return;
        QFile::remove(FPath);
        QFile::remove(FPath + QStringLiteral("-journal"));
    }
    // A copy would remove the same file a second time, perhaps while the other object still needs
    // it.
    TTemporaryRegister(const TTemporaryRegister&) = delete;
    TTemporaryRegister& operator=(const TTemporaryRegister&) = delete;

    const QString& Path() const { return FPath; }
    // It took its final name: nothing to remove.
    void Release() { FPath.clear(); }

private:
    QString FFolder;
    QString FPath;
};

// The SQLite connection that writes the new register.
class TRegisterWriter {
public:
    // Opens the empty file that TTemporaryRegister made, which SQLite takes as a new database;
    // hence no flag to create one. The transaction begun here spans the table, the rows and the
    // index, and ends in Commit().
    TRegisterWriter(const QString& path, const QString& folder) : FFolder(folder) {
        if (sqlite3_open_v2(Native(path).constData(), &FDatabase, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            Fail();
        // The file is new and is thrown away on any failure, and it is synced once at the end:
        // neither a journal nor syncs of its own are needed while it is filled.
        Exec("PRAGMA journal_mode = OFF");
        Exec("PRAGMA synchronous = OFF");
        Exec("BEGIN");
        Exec(RegisterTableStatement().toUtf8());
        QByteArray insert = "INSERT INTO \"Clients\" (";
        QByteArray marks;
        // Names the columns in the order of RegisterColumns(), which must be the order of the
        // values in a TImportRow. `marks` is empty for the first column alone, so two columns give
        // "?, ?". The quotes are needed because names such as "Номер сумки" contain a space.
        for (const QString& column : RegisterColumns()) {
            if (!marks.isEmpty()) {
                insert += ", ";
                marks += ", ";
            }
            insert += '"' + column.toUtf8() + '"';
            marks += '?';
        }
        insert += ") VALUES (" + marks + ')';
        FInsert = Prepare(insert);
    }
    // The statement goes first, since sqlite3_close refuses a connection that still has one. After
    // Commit() both pointers are null, which both calls accept as nothing to do.
    ~TRegisterWriter() {
        sqlite3_finalize(FInsert);
        sqlite3_close(FDatabase);
    }
    TRegisterWriter(const TRegisterWriter&) = delete;
    TRegisterWriter& operator=(const TRegisterWriter&) = delete;

    // Stores one row with each value in the storage class the source gave it. SQLITE_STATIC means
    // that SQLite keeps a pointer instead of a copy, so `row` must stay unchanged until the step
    // is done. A reset does not clear the bindings; the next call replaces them before it steps.
    void Insert(const TImportRow& row) {
        for (int i = 0; i < int(row.size()); ++i) {
            const TImportValue& value = row[size_t(i)];
            // SQLite numbers parameters from 1, the row its values from 0.
            const int column = i + 1;
            switch (value.Type) {
                case TImportValue::Kind::Null:
                    sqlite3_bind_null(FInsert, column);
                    break;
                case TImportValue::Kind::Integer:
                    sqlite3_bind_int64(FInsert, column, value.Integer);
                    break;
                case TImportValue::Kind::Real:
                    sqlite3_bind_double(FInsert, column, value.Real);
                    break;
                case TImportValue::Kind::Text:
                    sqlite3_bind_text(FInsert, column, value.Bytes.constData(),
                                      int(value.Bytes.size()), SQLITE_STATIC);
                    break;
                case TImportValue::Kind::Blob:
                    sqlite3_bind_blob(FInsert, column, value.Bytes.constData(),
                                      int(value.Bytes.size()), SQLITE_STATIC);
                    break;
            }
        }
        if (sqlite3_step(FInsert) != SQLITE_DONE) Fail();
        sqlite3_reset(FInsert);
    }

    // The non-empty bag numbers stored more than once, compared as the register's index
    // compares them, in the order of their first bag; then the index that suits them.
    std::vector<TImportReport::Duplicate> FinishIndex() {
        std::vector<TImportReport::Duplicate> duplicates;
        sqlite3_stmt* query = Prepare(
            "SELECT \"Номер сумки\", count(*) FROM \"Clients\" WHERE \"Номер сумки\" <> '' "
            "GROUP BY \"Номер сумки\" HAVING count(*) > 1 ORDER BY min(rowid)");
        int status;
        // The last status is kept to tell the end of the rows from an error in the middle, which
        // would otherwise pass for a shorter list.
        while ((status = sqlite3_step(query)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
            duplicates.push_back({QString::fromUtf8(text, sqlite3_column_bytes(query, 0)),
                                  sqlite3_column_int64(query, 1)});
        }
        sqlite3_finalize(query);
        if (status != SQLITE_DONE) Fail();
        // A unique index could not be built over repeated numbers, so one repeated number is
        // enough to make it plain and let every bag be kept.
        Exec(RegisterIndexStatement(duplicates.empty()).toUtf8());
        return duplicates;
    }

    // The last call on a writer. The insert statement must be finalized before the close, and the
    // pointers are cleared so that the destructor does not release them again. The close is
    // checked because the file is synced and renamed next.
    void Commit() {
        Exec("COMMIT");
        sqlite3_finalize(FInsert);
        FInsert = nullptr;
        if (sqlite3_close(FDatabase) != SQLITE_OK) Fail();
        FDatabase = nullptr;
    }

private:
    void Exec(const QByteArray& sql) {
        if (sqlite3_exec(FDatabase, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail();
    }
    // The caller owns the statement and finalizes it.
    sqlite3_stmt* Prepare(const QByteArray& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDatabase, sql.constData(), int(sql.size()), &statement, nullptr) !=
            SQLITE_OK)
            Fail();
        return statement;
    }
    // Chooses the most telling cause: a full disk first, then the system's own error, then
    // SQLite's words. The mask reduces an extended result code to its primary one. FDatabase is
    // null when SQLite could not even allocate a connection, so no message can be asked of it.
    [[noreturn]] void Fail() {
        const int code = FDatabase ? sqlite3_errcode(FDatabase) & 0xff : SQLITE_CANTOPEN;
        const int error = FDatabase ? sqlite3_system_errno(FDatabase) : 0;
        if (code == SQLITE_FULL) RefuseWrite(FFolder, ENOSPC);
        if (error != 0) RefuseWrite(FFolder, error);
        throw EStoreError(
            QStringLiteral("Не удалось записать реестр в папку «%1»: %2. %3 Папка оставлена как "
                           "была.")
                .arg(FFolder,
                     FDatabase ? QString::fromUtf8(sqlite3_errmsg(FDatabase))
                               : QString::fromUtf8(sqlite3_errstr(code)),
                     NotBroughtOver()));
    }

    QString FFolder;
    sqlite3* FDatabase = nullptr;
    sqlite3_stmt* FInsert = nullptr;
};

// Writes every bag of `reader`, the source at `source`, into the temporary register, synced to
// disk.
TImportReport WriteRegister(const QString& source, TRegisterSource& reader,
                            const TTemporaryRegister& target, const QString& folder,
                            const TImportProgress& progress) {
    TImportReport report;
    report.Source = source;
    const qint64 total = reader.RowCount();
    // Local to this function, so on an exception the database is closed before the caller's
    // temporary register removes the file.
    TRegisterWriter writer(target.Path(), folder);
    TImportRow row;
    while (reader.Next(row)) {
        writer.Insert(row);
        ++report.Bags;
        // With 2500 bags the calls come at 1000 and 2000, and the one after the sync reports 2500
        // of 2500.
        if (progress && report.Bags % kProgressStep == 0) progress(report.Bags, total);
    }
    report.Duplicates = writer.FinishIndex();
    writer.Commit();
    // The writer turned SQLite's own syncs off, so this one puts the contents on disk, and it must
    // come before the rename.
    Sync(target.Path(), folder);
    if (progress) progress(report.Bags, report.Bags);
    return report;
}

// Relative paths start from the current directory. Cleaning works on the text alone:
// "/data/a/../b" becomes "/data/b" without following symbolic links.
QString Absolute(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

}  // namespace

// Picks the Russian plural by the last digit, except that 11 to 14 take the third form: 1 and 21
// give "сумка", 3 gives "сумки", 5, 12 and 111 give "сумок".
QString BagCount(qint64 count) {
    const qint64 lastTwo = count % 100;
    const qint64 last = count % 10;
    const char16_t* word = u"сумок";
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = u"сумка";
        else if (last >= 2 && last <= 4)
            word = u"сумки";
    }
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf16(word));
}

QString TImportReport::Text() const {
    // The verb agrees with the noun from BagCount: "Перенесена 21 сумка", but "Перенесено 11
    // сумок".
    const bool one = Bags % 10 == 1 && Bags % 100 != 11;
    QString text = QStringLiteral("%1 %2 из «%3» в «%4»")
                       .arg(one ? QStringLiteral("Перенесена") : QStringLiteral("Перенесено"),
                            BagCount(Bags), Source, Target);
    // With 12 repeated numbers the first ten are named and the total, 12, follows.
    if (!Duplicates.empty()) {
        QStringList named;
        for (size_t i = 0; i < Duplicates.size() && i < kDuplicatesNamed; ++i)
            named << QStringLiteral("%1 (%2)").arg(Duplicates[i].Number).arg(Duplicates[i].Count);
        if (Duplicates.size() > kDuplicatesNamed)
            named << QStringLiteral("… (всего таких номеров: %1)").arg(Duplicates.size());
        text += QStringLiteral("\nНомера сумок, которые встречаются больше одного раза: ") +
                named.join(QStringLiteral(", "));
    }
    return text;
}

TImportReport ImportRegister(const QString& source, const QString& folder,
                             const TImportProgress& progress) {
    const QString sourcePath = Absolute(source);
    const QString folderPath = Absolute(folder);
    const QString target = QDir(folderPath).filePath(QStringLiteral("db.mdb"));
    const auto refuseExisting = [&] {
        throw EStoreError(QStringLiteral("Файл «%1» уже существует: он не перезаписывается. %2")
                              .arg(target, NotBroughtOver()));
    };
    // exists() follows a link and is false for one that points nowhere, so links are asked about
    // separately. This early check spares a long copy; the rename below decides if a file appears
    // meanwhile.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) refuseExisting();
    if (!QFileInfo(folderPath).isDir()) {
        throw EStoreError(QStringLiteral("Нет папки «%1». %2").arg(folderPath, NotBroughtOver()));
    }
    // The source is opened, and checked, before anything is written in the folder.
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);

    // Made in the target's own folder, so that the final rename stays within one file system.
    TTemporaryRegister temporary(folderPath);
    TImportReport report = WriteRegister(sourcePath, *reader, temporary, folderPath, progress);
    if (!RenameNoReplace(temporary.Path(), target)) {
        if (errno == EEXIST) refuseExisting();
        RefuseWrite(folderPath, errno);
    }
    temporary.Release();
    Sync(folderPath, folderPath);
    report.Target = target;
    return report;
}

// Puts the converted register under the original's name and leaves the original under `keptPath`.
// Both names must lie on one file system, since neither a link nor a rename crosses to another.
// Until the copy is complete and synced, the original is not touched.
TImportReport ConvertRegisterInPlace(const QString& path, const QString& keptPath,
                                     const TImportProgress& progress) {
    const QString sourcePath = Absolute(path);
    const QString kept = Absolute(keptPath);
    const QString folderPath = QFileInfo(sourcePath).absolutePath();
    const auto refuseKept = [&] {
        throw EStoreError(
            QStringLiteral("Файл «%1» уже существует: он не перезаписывается. %2 Файл «%3» не "
                           "изменён.")
                .arg(kept, NotBroughtOver(), sourcePath));
    };
    if (QFileInfo::exists(kept) || QFileInfo(kept).isSymLink()) refuseKept();
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);

    TTemporaryRegister temporary(folderPath);
    TImportReport report = WriteRegister(sourcePath, *reader, temporary, folderPath, progress);
    const QByteArray original = Native(sourcePath);
    const QByteArray keptName = Native(kept);
    // A second name for the original first, so that the register's name never points at
    // nothing; the new register then replaces it under that name at once.
    if (::link(original.constData(), keptName.constData()) == 0) {
        if (::rename(Native(temporary.Path()).constData(), original.constData()) != 0) {
            // Saved before unlink(), which may overwrite it; the message must name the failed
            // rename.
            const int error = errno;
            ::unlink(keptName.constData());
            RefuseWrite(folderPath, error);
        }
    } else {
        if (errno == EEXIST) refuseKept();
        // A file system without hard links: the original is renamed, then the new register
        // takes its name; the original comes back when that fails.
        if (!RenameNoReplace(sourcePath, kept)) {
            if (errno == EEXIST) refuseKept();
            RefuseWrite(folderPath, errno);
        }
        // The name is free at this point, so a file that another program puts there meanwhile
        // makes the rename fail instead of being replaced.
        if (!RenameNoReplace(temporary.Path(), sourcePath)) {
            const int error = errno;
            RenameNoReplace(kept, sourcePath);
            RefuseWrite(folderPath, error);
        }
    }
    temporary.Release();
    Sync(folderPath, folderPath);
    // The bags came from the file now under the kept name.
    report.Source = kept;
    report.Target = sourcePath;
    return report;
}

// For "db.mdb" it tries "db-jet4.mdb", then "db-jet4-2.mdb", "db-jet4-3.mdb" and so on. Only the
// last suffix is split off: "a.b.mdb" gives "a.b-jet4.mdb". The name is not reserved, so
// ConvertRegisterInPlace checks it again.
QString KeptOriginalName(const QString& path) {
    const QFileInfo info(Absolute(path));
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QDir folder = info.absoluteDir();
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("%1-jet4%2").arg(base, suffix)
                                    : QStringLiteral("%1-jet4-%2%3").arg(base).arg(n).arg(suffix);
        const QString candidate = folder.filePath(name);
        const QFileInfo candidateInfo(candidate);
        if (!candidateInfo.exists() && !candidateInfo.isSymLink()) return candidate;
    }
}
