/*
 * Stores exported PDFs under dated names and finds them again by parsing those names, with no
 * index beside them. ArchivePdf reserves a temporary file, lets the caller's function fill it,
 * checks and syncs it, and only then gives it its archive name. NameOf writes the name format that
 * ArchiveName parses, so the two must change together. Helpers hand back errno values, which Fail
 * turns into the operator's message. Name collisions are settled by the file system's own
 * refusals, not by a lock.
 */
#include "voucher/VoucherArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "errors/OperatorError.h"
#include "settings/RegisterSettings.h"

namespace {

// Bounds the file name's length: 50 characters take at most 150 bytes in UTF-8, and the temporary
// name adds 41 more, which stays under the usual limit of 255.
constexpr int kMostBagCharacters = 50;
// How many exports of one bag in one second find a name of their own.
constexpr int kMostSameSecond = 1000;

// What a failed system call means for the operator.
QString Why(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("нет прав на запись");
        case EROFS:
            return QStringLiteral("диск только для чтения");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("на диске нет места");
        case ENOTDIR:
            return QStringLiteral("на этом пути стоит файл, а не папка");
        default:
            return QStringLiteral("ошибка %1 (%2)")
                .arg(error)
                .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Being noreturn lets ArchivePdf end in a call to it without a return value.
[[noreturn]] void Fail(const QString& what, int error) {
    throw EOperatorError(QStringLiteral("%1: %2.").arg(what, Why(error)));
}

// Makes the folder and those above it that are missing; 0 or the errno of the first refusal.
int MakeFolders(const QString& path) {
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    // Tries each prefix that ends before a slash or at the end: "/a/b" gives "/a", then "/a/b".
    // Starting at 1 skips the root's slash.
    for (qsizetype end = 1; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != '/') continue;
        const QByteArray part = name.left(end);
        if (::mkdir(part.constData(), 0777) == 0) continue;
        const int error = errno;
        struct stat st {};
        // EEXIST also comes back for a plain file, so the type is checked. stat follows links, so
        // a link to a folder is accepted.
        if (error == EEXIST && ::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return error == EEXIST ? ENOTDIR : error;
    }
    return 0;
}

// A file that the office wrote whole: it begins as a PDF does and its last kilobyte holds the
// end-of-file marker (a disk that filled up leaves a file cut short). Made durable on the way.
bool IsWholePdf(const QByteArray& path, int* error) {
    // On a false result, *error tells the cases apart: 0 means the content is not a whole PDF,
    // anything else is the errno of the failed open or fsync.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    bool whole = false;
    struct stat st {};
    char head[5] = {};
    char tail[1024] = {};
    if (::fstat(fd, &st) == 0 && st.st_size >= 16 && ::pread(fd, head, 5, 0) == 5 &&
        std::memcmp(head, "%PDF-", 5) == 0) {
        // A file of 5000 bytes is read from offset 3976; one of 300 bytes is read whole from
        // offset 0.
        const off_t size = std::min<off_t>(st.st_size, off_t(sizeof tail));
        if (::pread(fd, tail, size_t(size), st.st_size - size) == size)
            whole = QByteArray::fromRawData(tail, qsizetype(size)).contains("%%EOF");
    }
    *error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return whole && *error == 0;
}

// Makes the new directory entry durable, which syncing the file alone does not promise. Failures
// are ignored because the file already has its name by then.
void SyncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives the file `from` the name `to` unless a file has that name: atomically, and on a file
// system that cannot rename so (some network ones) by a hard link. 0 or the errno.
int RenameWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two codes mean the flag or the call is unsupported. Others, EEXIST among them, are the
    // answer itself and go to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link refuses an existing target with EEXIST, so the fallback keeps the no-replace rule.
    if (::link(from.constData(), to.constData()) != 0) return errno;
    ::unlink(from.constData());
    return 0;
}

// Bag "12/5" on 7 March 2024 at 09:05:02 gives "bag-12_5-2024-03-07-090502.pdf"; copy 2 ends in
// "-090502-2.pdf".
QString NameOf(const QString& bag, const QDateTime& at, int copy) {
    QString name = QStringLiteral("bag-%1-%2")
                       .arg(ArchiveBagName(bag), at.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    if (copy > 1) name += QStringLiteral("-%1").arg(copy);
    return name + QStringLiteral(".pdf");
}

const QRegularExpression& ArchiveName() {
    // Groups: 1 bag, 2 to 4 date, 5 to 7 time, 8 copy number if present. The bag may itself
    // contain "-"; the fixed digit groups anchored at the end still separate it from the date.
    static const QRegularExpression name(QStringLiteral(
        "^bag-(.+)-(\\d{4})-(\\d\\d)-(\\d\\d)-(\\d\\d)(\\d\\d)(\\d\\d)(?:-(\\d+))?\\.pdf$"));
    return name;
}

}  // namespace

QString VoucherArchiveFolder(const QString& registerFolder) {
    const QString folder = TRegisterSettings::InFolder(registerFolder).ArchiveFolder();
    // Must come before the path is resolved: an empty name would resolve to the register's own
    // folder.
    if (folder.isEmpty()) return QString();
    return QDir::cleanPath(QDir(registerFolder).absoluteFilePath(folder));
}

QString ArchiveBagName(const QString& bag) {
    QString name;
    for (const QChar c : bag.left(kMostBagCharacters))
        name += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    return name.isEmpty() ? QStringLiteral("_") : name;
}

QString ArchivePdf(const QString& folder, const QString& bag, const QDateTime& at,
                   const std::function<void(const QString& path)>& write) {
    const QString month = QDir(folder).filePath(at.toString(QStringLiteral("yyyy/MM")));
    if (const int error = MakeFolders(month))
        Fail(QStringLiteral("папка архива «%1» не создана").arg(month), error);

    // A name of its own, taken before the office writes there.
    QByteArray temporary;
    // Only a name already taken is worth another random try; any other error ends the loop at
    // once.
    for (int attempt = 0;; ++attempt) {
        temporary = QFile::encodeName(QDir(month).filePath(
            QStringLiteral(".%1.%2.part")
                .arg(NameOf(bag, at, 1))
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        // O_EXCL makes creation fail if the name exists, so the name belongs to this call before
        // anything is written to it.
        const int fd = ::open(temporary.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST || attempt == 100)
            Fail(QStringLiteral("в папке архива «%1» не создан файл").arg(month), errno);
    }
    // Removes the temporary file on every way out, including an exception thrown by write, until
    // Path is cleared.
    struct TRemove {
        QByteArray Path;
        ~TRemove() {
            if (!Path.isEmpty()) ::unlink(Path.constData());
        }
    } removal{temporary};

    write(QFile::decodeName(temporary));
    int error = 0;
    if (!IsWholePdf(temporary, &error)) {
        if (error != 0) Fail(QStringLiteral("PDF-файл в папке «%1» не записан").arg(month), error);
        throw EOperatorError(QStringLiteral("PDF-файл в папке «%1» записан не полностью: на диске "
                                            "нет места?")
                                 .arg(month));
    }
    // Asking for the name and taking it are one step, so two exports running at once cannot both
    // get the same one.
    for (int copy = 1; copy <= kMostSameSecond; ++copy) {
        const QString path = QDir(month).filePath(NameOf(bag, at, copy));
        error = RenameWithoutReplacing(temporary, QFile::encodeName(path));
        if (error == EEXIST) continue;
        if (error != 0) Fail(QStringLiteral("PDF-файл «%1» не сохранён").arg(path), error);
        // The temporary name is gone after the rename, so the destructor has nothing left to
        // remove.
        removal.Path.clear();
        SyncFolder(QFile::encodeName(month));
        return path;
    }
    Fail(QStringLiteral("в папке архива «%1» заняты все имена для сумки «%2» этой секунды")
             .arg(month, bag),
         EEXIST);
}

std::vector<TArchivedVoucher> ListVoucherArchive(const QString& folder, const QString& bag) {
    const QDir root(folder);
    // Checked explicitly because entryList gives an empty list for a missing or unreadable folder,
    // which would look like an empty archive.
    if (!root.exists())
        throw EOperatorError(QStringLiteral("Папка архива «%1» не найдена.").arg(folder));
    if (!root.isReadable())
        throw EOperatorError(
            QStringLiteral("Папка архива «%1» не читается: нет прав.").arg(folder));
    // A null bag lists everything, while an empty but non-null one selects the files named "_".
    // Numbers that differ only in replaced characters, such as "12/5" and "12 5", are listed
    // together.
    const QString only = bag.isNull() ? QString() : ArchiveBagName(bag);
    std::vector<std::tuple<QDateTime, int, TArchivedVoucher>> found;
    const QRegularExpression year(QStringLiteral("^\\d{4}$")), month(QStringLiteral("^\\d\\d$"));
    for (const QString& y : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!year.match(y).hasMatch()) continue;
        const QDir inYear(root.filePath(y));
        for (const QString& m : inYear.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!month.match(m).hasMatch()) continue;
            const QDir inMonth(inYear.filePath(m));
            for (const QString& name : inMonth.entryList(QDir::Files)) {
                const QRegularExpressionMatch match = ArchiveName().match(name);
                if (!match.hasMatch()) continue;
                if (!only.isEmpty() && match.captured(1) != only) continue;
                const QDateTime at(QDate(match.captured(2).toInt(), match.captured(3).toInt(),
                                         match.captured(4).toInt()),
                                   QTime(match.captured(5).toInt(), match.captured(6).toInt(),
                                         match.captured(7).toInt()));
                // The pattern checks only digits, so a name dated 2024-02-30 gets this far and is
                // dropped here.
                if (!at.isValid()) continue;
                // Kept as a number so that copy 10 sorts after copy 9; by name it would come
                // before copy 2.
                const int copy = match.captured(8).isEmpty() ? 1 : match.captured(8).toInt();
                found.emplace_back(at, copy,
                                   TArchivedVoucher{at, match.captured(1), inMonth.filePath(name)});
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a).Path) <
               std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b).Path);
    });
    std::vector<TArchivedVoucher> list;
    list.reserve(found.size());
    for (auto& entry : found) list.push_back(std::move(std::get<2>(entry)));
    return list;
}
