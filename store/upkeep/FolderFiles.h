#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

struct stat;

// What the store's writers of whole files (the import of a register, a backup and its restore)
// share about the files of a folder: names, the operator's words for a refused write, a rename
// that never replaces, and the sweep of temporary files that a killed writer left.

// `path` as the system's calls take it.
QByteArray NativePath(const QString& path);
// `path` made absolute from the current directory, cleaned of "." and "..".
QString AbsolutePath(const QString& path);
// The first free name in `folder` of `base` + `suffix`, then `base`-2 + `suffix`, `base`-3 …:
// one that names neither a file nor a link (a link to nothing included).
QString FreeName(const QString& folder, const QString& base, const QString& suffix);
// The system's words for `error` (an errno).
QString SystemError(int error);
// Why a file could not be made or written in `folder`, for the operator: "папка «…» доступна
// только для чтения", "нет права записи…", "нет места на диске…", or the system's words.
QString WriteFailure(const QString& folder, int error);

// Whether two stat results are of the same file.
bool SameFile(const struct stat& a, const struct stat& b);

// Renames `from` to `to` unless `to` exists; false with errno EEXIST when it does.
bool RenameNoReplace(const QString& from, const QString& to);
// Flushes the file or folder `path` to the disk; 0, or the errno of the failure (a folder's
// fsync that a file system refuses for having nothing to flush is no failure).
int SyncPath(const QString& path);

// Temporary files of a writer: `prefix` and this many hexadecimal digits.
inline constexpr int kTemporaryDigits = 8;
bool IsTemporaryName(const char* name, const char* prefix);
// Removes from `folder` the temporary files named with `prefix` (and their journals) that no
// writer holds the lock of: every running writer holds the lock on its file (flock) from before
// the file can be seen as left over to its end, so a file nobody holds was left by a killed one.
// Only a regular file is removed, and only the file that was locked: not a link, not one that
// took the name meanwhile. Whose file it is does not matter: the folder's permissions say who
// may remove it.
void RemoveLeftOvers(const QString& folder, const char* prefix);

// A file written under a temporary name (`prefix` and eight hexadecimal digits) in a folder,
// through the descriptor that made it, which holds its lock (flock) from before anyone can see
// the file to its end: RemoveLeftOvers of another writer leaves it alone. Removed with its
// journal when freed, unless it took its final name (Release). Temporary files that killed
// writers left with the same prefix are swept first.
class TTemporaryFile {
public:
    TTemporaryFile(const QString& folder, const char* prefix);
    ~TTemporaryFile();
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    // 0 when the file was made, or the errno of the failure.
    int Error() const { return FError; }
    const QString& Path() const { return FPath; }
    int Fd() const { return FFd; }

    // Flushes the file to the disk through its descriptor; 0 or the errno.
    int Sync() const;
    // The permission bits and the group of the file at `original`, which it comes from or
    // replaces: a register only its owner may read stays so. The set-user-ID, set-group-ID and
    // sticky bits are not given; a group not the user's to give leaves the user's.
    void TakeAccessOf(const QString& original) const;
    // Whether the name is still the file written (not a link to it, not another file).
    bool StillNamed() const;
    // It took its final name: nothing to remove.
    void Release() { FPath.clear(); }

private:
    static bool NamedBy(int fd, const QString& path);

    QString FPath;
    int FFd = -1;
    int FError = 0;
};

// How a writer of whole files words its refusals; each throws the writer's EStoreError.
struct TFileRefusals {
    // The system refused to make or flush the file (an errno).
    std::function<void(int error)> Write;
    // Before the file takes its final name: its temporary name `path` now names another file.
    std::function<void(const QString& path)> Replaced;
};

// A TTemporaryFile whose failures are refused in its writer's words: its making, its flush and
// the check of its name before it takes its final one.
class TWrittenFile {
public:
    TWrittenFile(const QString& folder, const char* prefix, TFileRefusals refusals);

    const QString& Path() const { return FFile.Path(); }
    int Fd() const { return FFile.Fd(); }
    // Flushes the file to the disk through its descriptor.
    void Sync() const;
    // See TTemporaryFile::TakeAccessOf.
    void TakeAccessOf(const QString& original) const { FFile.TakeAccessOf(original); }
    // The name still points at the file written.
    void CheckName() const;
    // It took its final name: nothing to remove.
    void Release() { FFile.Release(); }

private:
    [[noreturn]] void RefuseWrite(int error) const;

    TFileRefusals FRefusals;
    TTemporaryFile FFile;
};
