/*
 * Handles whole files in a folder for writers that fill a temporary file first and give it a final
 * name afterwards. A writer sweeps what killed writers left, makes a file with a random name,
 * locks it and works through that one descriptor. The flock tells a file in use from an abandoned
 * one, and the device and inode pair tells whether a name still means the opened file. The order
 * expected is write, Sync, CheckName, rename, Release; without Release the destructor removes the
 * file while its temporary name still points at it.
 */
#include "store/upkeep/FolderFiles.h"

#include <dirent.h>
#include <fcntl.h>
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

namespace {

// O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO of that name from hanging the
// sweep. A file that cannot be opened is passed over in silence.
void RemoveIfLeftOver(int folder, const char* name) {
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    struct stat named {};
    // The name is looked up again after the lock is won, because between openat and flock the file
    // may have been removed or another may have taken its name. LOCK_NB turns a file held by a
    // running writer into a skip, not a wait.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
        ::unlinkat(folder, name, 0);
        ::unlinkat(folder, (std::string(name) + "-journal").c_str(), 0);
    }
    // The lock goes with the descriptor, after the file has lost its name.
    ::close(fd);
}

}  // namespace

// An inode number is unique only within its device, so both are compared. The answer can be relied
// on while the file is held open, since its inode cannot be reused until then.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

QString AbsolutePath(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString FreeName(const QString& folder, const QString& base, const QString& suffix) {
    for (int n = 1;; ++n) {
        const QString path = QDir(folder).filePath(
            n == 1 ? base + suffix : QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix));
        // exists() follows links, so a link to nothing reads as absent and needs the isSymLink()
        // test. Nothing is reserved: the name was free only at the moment of the look.
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) return path;
    }
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString WriteFailure(const QString& folder, int error) {
    switch (error) {
        case EROFS:
            return QStringLiteral("папка «%1» доступна только для чтения").arg(folder);
        case EACCES:
        case EPERM:
            return QStringLiteral("нет права записи в папку «%1»").arg(folder);
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return QStringLiteral("нет места на диске в папке «%1»").arg(folder);
        default:
            return QStringLiteral("не удалось записать файл в папку «%1»: %2")
                .arg(folder, SystemError(error));
    }
}

bool RenameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = NativePath(from);
    const QByteArray target = NativePath(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // EEXIST and other refusals return here with errno untouched for the caller; only an
    // unsupported call or flag goes on to the link.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails as well when `to` exists.
    if (::link(source.constData(), target.constData()) != 0) return false;
    ::unlink(source.constData());
    return true;
}

int SyncPath(const QString& path) {
    const int fd = ::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd);
    // Kept before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return result != 0 && error != EINVAL ? error : 0;
}

bool IsTemporaryName(const char* name, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0) return false;
    const char* digits = name + length;
    // The length is checked first, so the loop never meets the terminator, which strchr would
    // count as found. With the prefix "tmp-", "tmp-0012ab9f" passes, while "tmp-0012AB9F" and
    // "tmp-0012ab9f-journal" do not.
    if (std::strlen(digits) != size_t(kTemporaryDigits)) return false;
    for (int i = 0; i < kTemporaryDigits; ++i)
        if (std::strchr("0123456789abcdef", digits[i]) == nullptr) return false;
    return true;
}

void RemoveLeftOvers(const QString& folder, const char* prefix) {
    const int fd = ::open(NativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // From here the stream owns fd and closedir closes it; only a failed fdopendir leaves it to be
    // closed by hand.
    DIR* list = ::fdopendir(fd);
    if (list == nullptr) {
        ::close(fd);
        return;
    }
    // Gathered before anything is removed, so that readdir does not walk a folder the sweep is
    // changing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(list))
        if (IsTemporaryName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    for (const std::string& name : names) RemoveIfLeftOver(::dirfd(list), name.c_str());
    ::closedir(list);
}

TTemporaryFile::TTemporaryFile(const QString& folder, const char* prefix) {
    RemoveLeftOvers(folder, prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path =
            QDir(folder).filePath(QString::fromLatin1(prefix) +
                                  QStringLiteral("%1").arg(QRandomGenerator::global()->generate(),
                                                           kTemporaryDigits, 16, QLatin1Char('0')));
        // O_EXCL refuses a name already taken, even by a link, so an opened file is surely new.
        // Mode 0600 keeps it private until TakeAccessOf.
        const int fd = ::open(NativePath(path).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            FError = errno;
            return;
        }
        // Between its making and its locking the file looks left over to another writer's
        // sweep: when that one locked it first, or removed it, another name is taken. A file
        // system without these locks has files no sweep removes, and needs none.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && NamedBy(fd, path)) {
            FFd = fd;
            FPath = path;
            return;
        }
        ::close(fd);
    }
    FError = EEXIST;
}

TTemporaryFile::~TTemporaryFile() {
    // Only the file it made, while it still has its name; the lock goes last, with the
    // descriptor.
    if (!FPath.isEmpty() && NamedBy(FFd, FPath)) {
        ::unlink(NativePath(FPath).constData());
        ::unlink(NativePath(FPath + QStringLiteral("-journal")).constData());
    }
    // Still open after Release, so the lock outlives the renaming; -1 when the constructor failed.
    if (FFd >= 0) ::close(FFd);
}

int TTemporaryFile::Sync() const {
    return ::fsync(FFd) != 0 && errno != EINVAL ? errno : 0;
}

// The group goes first, while the mode is still the one the file was made with. The mask drops the
// file type and special bits: 0100640 gives 0640. When `original` cannot be read, nothing changes.
void TTemporaryFile::TakeAccessOf(const QString& original) const {
    struct stat info {};
    if (::stat(NativePath(original).constData(), &info) != 0) return;
    // Refused (EPERM) for a group that is not the user's to give: the user's stays.
    [[maybe_unused]] const int grouped = ::fchown(FFd, uid_t(-1), info.st_gid);
    // Refused by a file system that keeps no modes: the file stays private to its owner.
    [[maybe_unused]] const int moded = ::fchmod(FFd, info.st_mode & 0777);
}

bool TTemporaryFile::StillNamed() const {
    return NamedBy(FFd, FPath);
}

// lstat does not follow a link, so a link put in the file's place counts as another file even if
// it leads back to it.
bool TTemporaryFile::NamedBy(int fd, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(NativePath(path).constData(), &named) == 0 &&
           SameFile(opened, named);
}

TWrittenFile::TWrittenFile(const QString& folder, const char* prefix, TFileRefusals refusals)
    : FRefusals(std::move(refusals)), FFile(folder, prefix) {
    if (FFile.Error() != 0) RefuseWrite(FFile.Error());
}

void TWrittenFile::Sync() const {
    if (const int error = FFile.Sync()) RefuseWrite(error);
}

void TWrittenFile::CheckName() const {
    if (FFile.StillNamed()) return;
    FRefusals.Replaced(FFile.Path());
    throw EStoreError(QStringLiteral("Файл «%1» заменён другим.").arg(FFile.Path()));
}

// The callback is expected to throw in the writer's words; the throw after it keeps [[noreturn]]
// true if it returns.
void TWrittenFile::RefuseWrite(int error) const {
    FRefusals.Write(error);
    throw EStoreError(SystemError(error));
}
