#include "store/upkeep/RegisterImport.h"
#include "store/BagCount.h"
#include "store/StoreLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store/StoreError.h"
#include "store/schema/FileVersion.h"
#include "store/schema/HistorySchema.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SqlQuoting.h"
#include "store/sqlite/DescriptorDatabase.h"
#include "store/sqlite/SqliteStatement.h"
#include "store/upkeep/FolderFiles.h"
#include "store/upkeep/RegisterHistory.h"
#include "store/upkeep/RegisterSource.h"

namespace {

constexpr qint64 kProgressStep = 1000;
constexpr size_t kDuplicatesNamed = 10;

[[noreturn]] void RefuseWrite(const QString& folder, int error) {
    QString text = WriteFailure(folder, error);
    text[0] = text[0].toUpper();
    throw EStoreError(
        QStringLiteral("%1. %2 Папка оставлена как была.").arg(text, NotBroughtOver()));
}

// Flushes a file or folder (the rename in it) to the disk.
void Sync(const QString& path, const QString& folder) {
    if (const int error = SyncPath(path)) RefuseWrite(folder, error);
}

// The temporary registers of imports into a folder: ".db.mdb.import-" and eight hexadecimal digits.
const char kTemporaryPrefix[] = ".db.mdb.import-";

// How a register being written under a temporary name in the target's folder is refused (see
// TWrittenFile: removed with its journal unless it took its final name).
TFileRefusals ImportRefusals(const QString& folder) {
    return {[folder](int error) { RefuseWrite(folder, error); },
            [](const QString& path) {
                throw EStoreError(
                    QStringLiteral("Файл «%1», в который записывался реестр, заменён другим. %2 "
                                   "Папка оставлена как была.")
                        .arg(path, NotBroughtOver()));
            }};
}

// The SQLite connection that writes the new register.
class TRegisterWriter {
public:
    // SQLite works on the temporary register through its descriptor, never opening it again by
    // its name (which someone else may have pointed at another file meanwhile).
    TRegisterWriter(const TWrittenFile& target, const QString& folder) : FFolder(folder) {
        sqlite3* handle = nullptr;
        const int opened = OpenDescriptorDatabase(target.Fd(), NativePath(target.Path()), &handle);
        FDatabase.Adopt(handle);
        FDatabase.AllowOwnNewFile();
        if (opened != SQLITE_OK) Fail();
        // The file is new and is thrown away on any failure, and it is synced once at the end:
        // neither a journal nor syncs of its own are needed while it is filled (nor could SQLite
        // make a journal: it opens no file by name).
        Exec("PRAGMA journal_mode = OFF");
        Exec("PRAGMA synchronous = OFF");
        Exec("BEGIN");
        Exec(RegisterTableStatement().toUtf8());
        QByteArray insert = "INSERT INTO " + QuotedRegisterTable().toUtf8() + " (";
        QByteArray marks;
        for (const QString& column : RegisterColumns()) {
            if (!marks.isEmpty()) {
                insert += ", ";
                marks += ", ";
            }
            insert += QuotedIdentifier(column).toUtf8();
            marks += '?';
        }
        insert += ") VALUES (" + marks + ')';
        FInsert = Prepare(insert);
    }
    TRegisterWriter(const TRegisterWriter&) = delete;
    TRegisterWriter& operator=(const TRegisterWriter&) = delete;

    void Insert(const TImportRow& row) {
        sqlite3_stmt* insert = FInsert->Get();
        for (int i = 0; i < int(row.size()); ++i) {
            const TImportValue& value = row[size_t(i)];
            const int column = i + 1;
            switch (value.Type) {
                case TImportValue::Kind::Null:
                    sqlite3_bind_null(insert, column);
                    break;
                case TImportValue::Kind::Integer:
                    sqlite3_bind_int64(insert, column, value.Integer);
                    break;
                case TImportValue::Kind::Real:
                    sqlite3_bind_double(insert, column, value.Real);
                    break;
                case TImportValue::Kind::Text:
                    sqlite3_bind_text(insert, column, value.Bytes.constData(),
                                      int(value.Bytes.size()), SQLITE_STATIC);
                    break;
                case TImportValue::Kind::Blob:
                    sqlite3_bind_blob(insert, column, value.Bytes.constData(),
                                      int(value.Bytes.size()), SQLITE_STATIC);
                    break;
            }
        }
        if (FInsert->Step() != SQLITE_DONE) Fail();
        FInsert->Reset();
    }

    // The non-empty bag numbers stored more than once, compared as the register's index
    // compares them, in the order of their first bag; then the index that suits them.
    std::vector<TImportReport::Duplicate> FinishIndex() {
        std::vector<TImportReport::Duplicate> duplicates;
        int status;
        {
            const auto query = Prepare(
                DuplicateNumbersQuery(QuotedRegisterTable(), QStringLiteral("rowid")).toUtf8());
            sqlite3_stmt* rows = query->Get();
            while ((status = query->Step()) == SQLITE_ROW) {
                duplicates.push_back({SqliteColumnText(rows, 0), sqlite3_column_int64(rows, 1)});
            }
        }
        if (status != SQLITE_DONE) Fail();
        Exec(RegisterIndexStatement(duplicates.empty()).toUtf8());
        return duplicates;
    }

    // The history of the new register, with its first row: the import of `count` bags of
    // `source`.
    void RecordImport(const QString& source, qint64 count) {
        Exec(SqliteHistoryTableStatement().toUtf8());
        Exec(RegisterFileVersionStatement());
        const auto record = Prepare(SqliteImportHistoryStatement().toUtf8());
        if (!record->BindAll({HistoryDesk(), HistoryUser(), source, count}) ||
            record->Step() != SQLITE_DONE)
            Fail();
    }

    void Commit() {
        Exec("COMMIT");
        FInsert.reset();
        if (FDatabase.Close() != SQLITE_OK) Fail();
    }

private:
    void Exec(const QByteArray& sql) {
        if (FDatabase.Exec(sql) != SQLITE_OK) Fail();
    }
    std::unique_ptr<TSqliteStatement> Prepare(const QByteArray& sql) {
        auto statement = std::make_unique<TSqliteStatement>(FDatabase.Get(), sql);
        if (!statement->Ok()) Fail();
        return statement;
    }
    [[noreturn]] void Fail() {
        const int code = FDatabase ? FDatabase.Error().Primary() : SQLITE_CANTOPEN;
        const int error = FDatabase ? sqlite3_system_errno(FDatabase.Get()) : 0;
        if (code == SQLITE_FULL) RefuseWrite(FFolder, ENOSPC);
        if (error != 0) RefuseWrite(FFolder, error);
        throw EStoreError(
            QStringLiteral("Не удалось записать реестр в папку «%1»: %2. %3 Папка оставлена как "
                           "была.")
                .arg(FFolder,
                     FDatabase ? FDatabase.Error().Text : QString::fromUtf8(sqlite3_errstr(code)),
                     NotBroughtOver()));
    }

    QString FFolder;
    // The insert is finalised before its connection is closed.
    TSqliteDatabase FDatabase;
    std::unique_ptr<TSqliteStatement> FInsert;
};

// Writes every bag of `reader`, the source at `source`, into the temporary register, which gets
// the source's mode and group, synced to disk.
TImportReport WriteRegister(const QString& source, TRegisterSource& reader,
                            const TWrittenFile& target, const QString& folder,
                            const TImportProgress& progress) {
    TImportReport report;
    report.Source = source;
    const qint64 total = reader.RowCount();
    TRegisterWriter writer(target, folder);
    TImportRow row;
    while (reader.Next(row)) {
        writer.Insert(row);
        ++report.Bags;
        if (progress && report.Bags % kProgressStep == 0) progress(report.Bags, total);
    }
    report.Duplicates = writer.FinishIndex();
    writer.RecordImport(source, report.Bags);
    writer.Commit();
    target.TakeAccessOf(source);
    target.Sync();
    if (progress) progress(report.Bags, report.Bags);
    return report;
}

}  // namespace

QString TImportReport::Text() const {
    const bool one = Bags % 10 == 1 && Bags % 100 != 11;
    QString text = QStringLiteral("%1 %2 из «%3» в «%4»")
                       .arg(one ? QStringLiteral("Перенесена") : QStringLiteral("Перенесено"),
                            BagCount(Bags), Source, Target);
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

namespace {

TImportReport Import(const QString& source, const QString& folder,
                     const TImportProgress& progress) {
    const QString sourcePath = AbsolutePath(source);
    const QString folderPath = AbsolutePath(folder);
    const QString target = QDir(folderPath).filePath(QStringLiteral("db.mdb"));
    const auto refuseExisting = [&] {
        throw EStoreError(QStringLiteral("Файл «%1» уже существует: он не перезаписывается. %2")
                              .arg(target, NotBroughtOver()));
    };
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) refuseExisting();
    if (!QFileInfo(folderPath).isDir()) {
        throw EStoreError(QStringLiteral("Нет папки «%1». %2").arg(folderPath, NotBroughtOver()));
    }
    // The source is opened, and checked, before anything is written in the folder.
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);

    TWrittenFile temporary(folderPath, kTemporaryPrefix, ImportRefusals(folderPath));
    TImportReport report = WriteRegister(sourcePath, *reader, temporary, folderPath, progress);
    temporary.CheckName();
    if (!RenameNoReplace(temporary.Path(), target)) {
        if (errno == EEXIST) refuseExisting();
        RefuseWrite(folderPath, errno);
    }
    temporary.Release();
    Sync(folderPath, folderPath);
    report.Target = target;
    return report;
}

TImportReport ConvertInPlace(const QString& path, const QString& keptPath,
                             const TImportProgress& progress) {
    const QString sourcePath = AbsolutePath(path);
    const QString kept = AbsolutePath(keptPath);
    const QString folderPath = QFileInfo(sourcePath).absolutePath();
    const auto refuseKept = [&] {
        throw EStoreError(
            QStringLiteral("Файл «%1» уже существует: он не перезаписывается. %2 Файл «%3» не "
                           "изменён.")
                .arg(kept, NotBroughtOver(), sourcePath));
    };
    if (QFileInfo::exists(kept) || QFileInfo(kept).isSymLink()) refuseKept();
    const std::unique_ptr<TRegisterSource> reader = OpenRegisterSource(sourcePath);

    TWrittenFile temporary(folderPath, kTemporaryPrefix, ImportRefusals(folderPath));
    TImportReport report = WriteRegister(sourcePath, *reader, temporary, folderPath, progress);
    temporary.CheckName();
    const QByteArray original = NativePath(sourcePath);
    const QByteArray keptName = NativePath(kept);
    // A second name for the original first, so that the register's name never points at
    // nothing; the new register then replaces it under that name at once.
    if (::link(original.constData(), keptName.constData()) == 0) {
        if (::rename(NativePath(temporary.Path()).constData(), original.constData()) != 0) {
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

// The import `run`, told in the log: what it brought over, or why it was refused.
TImportReport Logged(const std::function<TImportReport()>& run) {
    try {
        const TImportReport report = run();
        qCInfo(LogImport).noquote()
            << QStringLiteral("Реестр «%1» перенесён в «%2»: %3%4")
                   .arg(report.Source, report.Target, BagCount(report.Bags),
                        report.Duplicates.empty()
                            ? QString()
                            : QStringLiteral(", номеров, которые встречаются больше одного "
                                             "раза: %1")
                                  .arg(report.Duplicates.size()));
        return report;
    } catch (const EStoreError& error) {
        qCWarning(LogImport).noquote() << error.Message();
        throw;
    }
}

}  // namespace

TImportReport ImportRegister(const QString& source, const QString& folder,
                             const TImportProgress& progress) {
    return Logged([&] { return Import(source, folder, progress); });
}

TImportReport ConvertRegisterInPlace(const QString& path, const QString& keptPath,
                                     const TImportProgress& progress) {
    return Logged([&] { return ConvertInPlace(path, keptPath, progress); });
}

QString KeptOriginalName(const QString& path) {
    const QFileInfo info(AbsolutePath(path));
    return FreeName(info.absolutePath(), info.completeBaseName() + QStringLiteral("-jet4"),
                    info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
}
