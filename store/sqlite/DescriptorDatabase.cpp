#include "store/sqlite/DescriptorDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// An SQLite file system ("VFS") in front of the system's own. Its main database files are
// descriptors handed over by name in a table; every other file (the unnamed temporary files)
// is the system file system's.
const char* const kVfsName = "kvirt-descriptor";

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

struct TEntry {
    int Fd = -1;
    bool Opened = false;  // SQLite opened the file: its closing removes the entry
};

// The descriptor of each database name being opened or open.
std::map<std::string, TEntry>& Descriptors() {
    static std::map<std::string, TEntry> descriptors;
    return descriptors;
}

// The descriptor of `name`, now opened by SQLite, or -1.
int OpenDescriptor(const char* name) {
    const std::lock_guard lock(TableLock());
    const auto found = Descriptors().find(name);
    if (found == Descriptors().end() || found->second.Opened) return -1;
    found->second.Opened = true;
    return found->second.Fd;
}

// A name of this file system's: a database's name or one SQLite derives from it (its journal).
bool OwnName(const char* name) {
    if (name == nullptr) return false;
    const std::lock_guard lock(TableLock());
    const std::string_view text(name);
    return std::any_of(Descriptors().begin(), Descriptors().end(),
                       [&](const auto& entry) { return text.starts_with(entry.first); });
}

// The error of the last failed call of this thread's files, for sqlite3_system_errno().
thread_local int tLastError = 0;

struct TDescriptorFile {
    sqlite3_file Base;
    int Fd;
    std::string* Name;  // its entry in the table, removed when SQLite closes it
};

TDescriptorFile& Of(sqlite3_file* file) {
    return *reinterpret_cast<TDescriptorFile*>(file);
}

int Failed(int code) {
    tLastError = errno;
    return code;
}

int Close(sqlite3_file* file) {
    TDescriptorFile& f = Of(file);
    if (f.Name != nullptr) {
        const std::lock_guard lock(TableLock());
        Descriptors().erase(*f.Name);
        delete f.Name;
        f.Name = nullptr;
    }
    // The descriptor is the caller's.
    return SQLITE_OK;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    auto* bytes = static_cast<char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t got =
            ::pread(Of(file).Fd, bytes + done, size_t(amount - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failed(SQLITE_IOERR_READ);
        if (got == 0) break;
        done += int(got);
    }
    if (done == amount) return SQLITE_OK;
    // SQLite wants the part past the end zeroed.
    std::memset(bytes + done, 0, size_t(amount - done));
    return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    const auto* bytes = static_cast<const char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t put =
            ::pwrite(Of(file).Fd, bytes + done, size_t(amount - done), offset + done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == ENOSPC || errno == EDQUOT)) return Failed(SQLITE_FULL);
        if (put < 0) return Failed(SQLITE_IOERR_WRITE);
        done += int(put);
    }
    return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return ::ftruncate(Of(file).Fd, off_t(size)) == 0 ? SQLITE_OK : Failed(SQLITE_IOERR_TRUNCATE);
}

int Sync(sqlite3_file* file, int) {
    return ::fsync(Of(file).Fd) == 0 ? SQLITE_OK : Failed(SQLITE_IOERR_FSYNC);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    struct stat info {};
    if (::fstat(Of(file).Fd, &info) != 0) return Failed(SQLITE_IOERR_FSTAT);
    *size = info.st_size;
    return SQLITE_OK;
}

// No locks: the file is private to the connection's owner.
int Lock(sqlite3_file*, int) {
    return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}

int FileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}

int SectorSize(sqlite3_file*) {
    return 4096;
}

int DeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

const sqlite3_io_methods kMethods = {
    .iVersion = 1,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Lock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    // Version 1: no shared memory (no write-ahead log), no memory mapping.
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

sqlite3_vfs* System(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    if (name == nullptr) return System(vfs)->xOpen(System(vfs), name, file, flags, outFlags);
    const int fd = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? OpenDescriptor(name) : -1;
    // Nothing is opened by name: a journal, say, cannot be had.
    if (fd < 0) return SQLITE_CANTOPEN;
    TDescriptorFile& f = Of(file);
    f.Fd = fd;
    f.Name = new std::string(name);
    f.Base.pMethods = &kMethods;
    if (outFlags != nullptr) *outFlags = flags;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    // A file of a descriptor's name is never removed by name.
    if (OwnName(name)) return SQLITE_OK;
    return System(vfs)->xDelete(System(vfs), name, syncDir);
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    // Nor looked for: a file named as its journal would be is none.
    if (OwnName(name)) {
        *result = 0;
        return SQLITE_OK;
    }
    return System(vfs)->xAccess(System(vfs), name, flags, result);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    if (OwnName(name)) {
        const size_t length = std::strlen(name);
        if (length + 1 > size_t(size)) return SQLITE_CANTOPEN;
        std::memcpy(out, name, length + 1);
        return SQLITE_OK;
    }
    return System(vfs)->xFullPathname(System(vfs), name, size, out);
}

void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return System(vfs)->xDlOpen(System(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* message) {
    System(vfs)->xDlError(System(vfs), size, message);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))() {
    return System(vfs)->xDlSym(System(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
    System(vfs)->xDlClose(System(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return System(vfs)->xRandomness(System(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
    return System(vfs)->xSleep(System(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* now) {
    return System(vfs)->xCurrentTime(System(vfs), now);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* message) {
    if (tLastError != 0) return tLastError;
    return System(vfs)->xGetLastError(System(vfs), size, message);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return System(vfs)->xCurrentTimeInt64(System(vfs), now);
}

sqlite3_vfs* DescriptorVfs() {
    static sqlite3_vfs* const vfs = [] {
        sqlite3_initialize();
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs own{};
        own.iVersion = 2;
        own.szOsFile = std::max(system->szOsFile, int(sizeof(TDescriptorFile)));
        own.mxPathname = system->mxPathname;
        own.zName = kVfsName;
        own.pAppData = system;
        own.xOpen = Open;
        own.xDelete = Delete;
        own.xAccess = Access;
        own.xFullPathname = FullPathname;
        own.xDlOpen = DlOpen;
        own.xDlError = DlError;
        own.xDlSym = DlSym;
        own.xDlClose = DlClose;
        own.xRandomness = Randomness;
        own.xSleep = Sleep;
        own.xCurrentTime = CurrentTime;
        own.xGetLastError = GetLastError;
        own.xCurrentTimeInt64 = CurrentTimeInt64;
        sqlite3_vfs_register(&own, 0);
        return &own;
    }();
    return vfs;
}

}  // namespace

int OpenDescriptorDatabase(int fd, const QByteArray& name, sqlite3** db) {
    sqlite3_vfs* vfs = DescriptorVfs();
    const std::string key = name.toStdString();
    {
        const std::lock_guard lock(TableLock());
        if (!Descriptors().emplace(key, TEntry{fd, false}).second) {
            *db = nullptr;
            return SQLITE_CANTOPEN;
        }
    }
    tLastError = 0;
    const int result = sqlite3_open_v2(name.constData(), db, SQLITE_OPEN_READWRITE, vfs->zName);
    // An opening that failed before SQLite opened the file leaves its entry to be removed here.
    const std::lock_guard lock(TableLock());
    const auto entry = Descriptors().find(key);
    if (entry != Descriptors().end() && !entry->second.Opened) Descriptors().erase(entry);
    return result;
}
