// The files an import makes in the target's folder: the temporary register, written through the
// descriptor that made it and locked for the import's whole life, removed by the next import when
// a killed import left it; the new register's mode and group, taken from the register it comes
// from or replaces.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <functional>
#include <map>
#include <optional>

#include "store/StoreError.h"
#include "store/sqlite/DescriptorDatabase.h"
#include "store/upkeep/RegisterImport.h"
#include "support/StoreTestSupport.h"
#include "tests/support/UnprivilegedRun.h"

namespace {

using namespace storetest;

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The temporary registers of imports in `folder`.
QStringList TemporaryNames(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".db.mdb.import-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

struct stat Status(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(Native(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// An import in a child process that stops in its last progress call, its temporary register
// written, synced and locked, until it is ended by its PID: a running import, and once killed an
// import killed before it gave the register its name.
class TPausedImport {
public:
    TPausedImport(const QString& source, const QString& folder) {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            try {
                ImportRegister(source, folder, [&](qint64 written, qint64 total) {
                    if (written != total) return;
                    char byte = 'r';
                    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
                    // Until it is killed; should the test end first, the pipe's end ends it.
                    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
                    }
                    ::_exit(3);
                });
            } catch (...) {
            }
            ::_exit(2);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        FHold = hold[1];
        char byte = 0;
        FPaused = FPid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~TPausedImport() {
        Kill();
        if (FHold >= 0) ::close(FHold);
    }
    TPausedImport(const TPausedImport&) = delete;
    TPausedImport& operator=(const TPausedImport&) = delete;

    // It stopped with its temporary register written.
    bool Paused() const { return FPaused; }

    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FHold = -1;
    bool FPaused = false;
};

class ImportFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        // The mode a file gets by default here; a register that kept it would be readable by all.
        FUmask.emplace(022);
    }
    void TearDown() override { FUmask.reset(); }

    // An SQLite register with two bags.
    QString Source(const QString& name = QStringLiteral("source.mdb")) {
        const QString path = FDir.filePath(name);
        WriteRegister(path, {Bag("105", 77, "ООО Ромашка"), Bag("106", 78, "АО Лютик")});
        return path;
    }
    QString Folder(const QString& name) {
        const QString folder = FDir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }

    QTemporaryDir FDir;
    std::optional<TUmask> FUmask;
};

// ---------------------------------------------------------------------------------------------
// Left-over temporary registers

TEST_F(ImportFilesTest, TheFileOfAKilledImportIsRemovedByTheNextImportIntoItsFolder) {
    const QString source = Source();
    const QString folder = Folder(QStringLiteral("target"));
    {
        TPausedImport killed(source, folder);
        ASSERT_TRUE(killed.Paused());
        killed.Kill();
    }
    const QStringList left = TemporaryNames(folder);
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    // A journal beside it, as SQLite names one.
    WriteBytes(QDir(folder).filePath(left[0] + "-journal"), "journal");

    // Names of other files, which stay whatever they are.
    const QString victim = FDir.filePath(QStringLiteral("victim"));
    WriteBytes(victim, "a file of the operator's");
    const QStringList others = {".db.mdb.import-0123abc",  ".db.mdb.import-0123abcd.bak",
                                "db.mdb.import-0123abcd",  ".db.mdb.import-11111111",
                                ".db.mdb.import-22222222", ".db.mdb.import-33333333"};
    for (const char* name :
         {".db.mdb.import-0123abc", ".db.mdb.import-0123abcd.bak", "db.mdb.import-0123abcd"})
        WriteBytes(QDir(folder).filePath(name), "another file");
    // A link to a file elsewhere, a FIFO and a folder of the temporary registers' names.
    ASSERT_TRUE(QFile::link(victim, QDir(folder).filePath(".db.mdb.import-11111111")));
    ASSERT_EQ(::mkfifo(Native(QDir(folder).filePath(".db.mdb.import-22222222")).constData(), 0600),
              0);
    ASSERT_TRUE(QDir(folder).mkdir(".db.mdb.import-33333333"));

    ImportRegister(source, folder);
    QStringList expected = others;
    expected << "db.mdb";
    expected.sort();
    EXPECT_EQ(Names(folder), expected);
    EXPECT_EQ(Peer(QDir(folder).filePath("db.mdb")).Rows().size(), 2u);
    EXPECT_EQ(ReadFileBytes(victim), QByteArray("a file of the operator's"));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(".db.mdb.import-11111111")).isSymLink());
}

TEST_F(ImportFilesTest, TheFileOfARunningImportIsLeftAloneUntilThatImportEnds) {
    const QString source = Source();
    const QString folder = Folder(QStringLiteral("target"));
    TPausedImport running(source, folder);
    ASSERT_TRUE(running.Paused());
    const QStringList held = TemporaryNames(folder);
    ASSERT_EQ(held.size(), 1);
    const QString heldPath = QDir(folder).filePath(held[0]);
    const QByteArray heldBytes = ReadFileBytes(heldPath);
    ASSERT_FALSE(heldBytes.isEmpty());

    // Another import into the same folder leaves the running one's file as it is.
    ImportRegister(source, folder);
    EXPECT_EQ(ReadFileBytes(heldPath), heldBytes);
    EXPECT_EQ(Names(folder), QStringList({held[0], "db.mdb"}));

    // Ended, it has left its file over; the next import removes it.
    running.Kill();
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath("db.mdb")));
    ImportRegister(source, folder);
    EXPECT_EQ(Names(folder), QStringList{"db.mdb"});
}

// ---------------------------------------------------------------------------------------------
// The temporary register is the file the import made

TEST_F(ImportFilesTest, TheRegisterIsTheFileTheImportWroteWhateverItsNameCameToName) {
    const QString source = Source();
    const QString folder = Folder(QStringLiteral("target"));
    const QString moved = FDir.filePath(QStringLiteral("moved"));
    QString decoy;
    const auto swap = [&](qint64, qint64) {
        // Someone who may write in the folder moves the file away and puts another under its
        // name, an SQLite register of theirs.
        const QStringList names = TemporaryNames(folder);
        ASSERT_EQ(names.size(), 1);
        decoy = QDir(folder).filePath(names[0]);
        ASSERT_EQ(::rename(Native(decoy).constData(), Native(moved).constData()), 0);
        WriteRegister(decoy, {Bag("666", 1, "Чужой")});
    };
    const QByteArray decoyBytes = [&] {
        WriteRegister(FDir.filePath("decoy-copy"), {Bag("666", 1, "Чужой")});
        return ReadFileBytes(FDir.filePath("decoy-copy"));
    }();
    try {
        ImportRegister(source, folder, swap);
        ADD_FAILURE() << "imported";
    } catch (const EStoreError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Файл «%1», в который записывался реестр, "
                                                  "заменён другим. Реестр не перенесён. Папка "
                                                  "оставлена как была.")
                                       .arg(decoy));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("db.mdb")));
    // The other's file is neither taken nor removed; the bags went into the file moved away.
    EXPECT_EQ(Names(folder), QStringList{QFileInfo(decoy).fileName()});
    EXPECT_EQ(ReadFileBytes(decoy), decoyBytes);
    EXPECT_EQ(Peer(moved).Rows().size(), 2u);
}

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

TEST_F(ImportFilesTest, SQLiteWorksOnTheDescriptorsFileAndOpensNoFileByName) {
    const QString folder = Folder(QStringLiteral("folder"));
    const QString path = QDir(folder).filePath(QStringLiteral("register"));
    const QString moved = QDir(folder).filePath(QStringLiteral("moved"));
    const int fd = ::open(Native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The name is given to another file before SQLite is even asked to open it.
    ASSERT_EQ(::rename(Native(path).constData(), Native(moved).constData()), 0);
    WriteBytes(path, "another file");

    sqlite3* db = nullptr;
    ASSERT_EQ(OpenDescriptorDatabase(fd, Native(path), &db), SQLITE_OK);
    // Without a journal of its own: none can be opened.
    EXPECT_EQ(Exec(db, "CREATE TABLE t (x)"), SQLITE_CANTOPEN);
    ASSERT_EQ(Exec(db, "PRAGMA journal_mode = OFF"), SQLITE_OK);
    // Enough rows for an index's sort to spill into SQLite's unnamed temporary files.
    ASSERT_EQ(Exec(db, "PRAGMA cache_size = 10"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "CREATE TABLE t (x)"), SQLITE_OK);
    ASSERT_EQ(
        Exec(db,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
             "INSERT INTO t SELECT randomblob(100) FROM n"),
        SQLITE_OK);
    ASSERT_EQ(Exec(db, "CREATE INDEX t_x ON t (x)"), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    ::close(fd);

    EXPECT_EQ(ReadFileBytes(path), QByteArray("another file"));
    EXPECT_EQ(Names(folder), QStringList({"moved", "register"}));
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Native(moved).constData(), &check, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(check, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 20000);
    sqlite3_finalize(count);
    sqlite3_close(check);
}

// ---------------------------------------------------------------------------------------------
// Mode and group

// A group this test may give a file other than its own: any group as root, else one of its
// supplementary groups (its own when it has none).
gid_t AnotherGroup() {
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        return nobody != nullptr ? nobody->pw_gid : 65534;
    }
    std::vector<gid_t> groups(size_t(::getgroups(0, nullptr)));
    groups.resize(size_t(::getgroups(int(groups.size()), groups.data())));
    for (const gid_t group : groups)
        if (group != ::getegid()) return group;
    return ::getegid();
}

TEST_F(ImportFilesTest, TheNewRegisterHasTheModeAndGroupOfTheRegisterItComesFromOrReplaces) {
    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        mode_t expected;
    };
    const Case cases[] = {
        {"private to its owner", 0600, ::getegid(), 0600},
        {"read by its group", 0640, AnotherGroup(), 0640},
        {"without the special bits", 06660 | 01000, ::getegid(), 0660},
    };
    for (const Case& c : cases) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", imported"));
            const QString name = QStringLiteral("%1-%2").arg(c.mode, 0, 8).arg(int(inPlace));
            const QString folder = Folder(name);
            const QString source = Source(inPlace ? name + QStringLiteral("/db.mdb")
                                                  : QStringLiteral("source-%1.mdb").arg(name));
            ASSERT_EQ(::chown(Native(source).constData(), uid_t(-1), c.group), 0);
            ASSERT_EQ(::chmod(Native(source).constData(), c.mode), 0);
            const QString target = QDir(folder).filePath("db.mdb");
            if (inPlace)
                ConvertRegisterInPlace(target, KeptOriginalName(target));
            else
                ImportRegister(source, folder);
            const struct stat info = Status(target);
            EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << (info.st_mode & 07777);
            EXPECT_EQ(info.st_gid, c.group);
            EXPECT_EQ(Peer(target).Rows().size(), 2u);
        }
    }
}

// An ordinary user's import of a register whose group is not one of the user's: the register
// keeps the user's group, and the import goes through. As root the test is that user (nobody);
// as an ordinary user it is itself, with a register of its own group.
TEST_F(ImportFilesTest, AGroupTheUserMayNotGiveLeavesTheUsersGroup) {
    ASSERT_FALSE(ToolPath().isEmpty()) << "kvirt-register is not built";
    const QString source = Source();
    ASSERT_EQ(::chmod(Native(source).constData(), 0644), 0);
    const QString folder = Folder(QStringLiteral("target"));
    gid_t expectedGroup = ::getegid();
    QProcess tool;
    tool.setArguments({"import", source, folder});
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(Native(FDir.path()).constData(), 0755), 0);
    }
    const TUnprivilegedStart nobody(ToolPath(), {source, folder});
    if (::geteuid() == 0) {
        ASSERT_EQ(nobody.Problem(), QString());
        ASSERT_EQ(::chown(Native(source).constData(), 0, 0), 0);
        ASSERT_EQ(::chown(Native(folder).constData(), nobody.Uid(), nobody.Gid()), 0);
        expectedGroup = nobody.Gid();
        nobody.Prepare(tool);
    } else {
        tool.setProgram(ToolPath());
    }
    tool.start();
    const bool ended = tool.waitForFinished(60000);
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    ASSERT_EQ(nobody.StartFailure(tool, errors), QString());
    ASSERT_TRUE(ended);
    EXPECT_EQ(tool.exitCode(), 0) << errors.toStdString();
    const struct stat info = Status(QDir(folder).filePath("db.mdb"));
    EXPECT_EQ(info.st_gid, expectedGroup);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

}  // namespace
