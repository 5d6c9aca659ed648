// Backups of a register file on real files: a consistent copy while another connection writes,
// a backup killed half-way and the next one, the newest kept, the folders that refuse it, and
// the restore with its refusals.
#include <gmock/gmock.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <thread>

#include "settings/ProfileFile.h"
#include "store/sqlite/RegisterFile.h"
#include "store/sqlite/SqliteStatement.h"
#include "store/upkeep/RegisterBackup.h"
#include "tests/support/UnprivilegedRun.h"

#include "support/StoreTestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace storetest;

// A connection of the test's own to `path`, which waits up to ten seconds for another's lock.
class TConnection {
public:
    explicit TConnection(const QString& path) {
        if (FDatabase.Open(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) !=
            SQLITE_OK)
            throw std::runtime_error("open: " + FDatabase.Error().Text.toStdString());
        sqlite3_busy_timeout(FDatabase.Get(), 10000);
    }
    void Exec(const QByteArray& sql) {
        if (FDatabase.Exec(sql) != SQLITE_OK)
            throw std::runtime_error(sql.toStdString() + ": " +
                                     FDatabase.Error().Text.toStdString());
    }
    QString Text(const QByteArray& sql) {
        TSqliteStatement query(FDatabase.Get(), sql);
        if (!query.Ok() || query.Step() != SQLITE_ROW)
            return QStringLiteral("(failed: %1)").arg(FDatabase.Error().Text);
        return query.Text(0);
    }
    qint64 Count() { return Text("SELECT count(*) FROM Clients").toLongLong(); }

private:
    TSqliteDatabase FDatabase;
};

// A register of `bags` bags numbered 1, 2, ... at `folder`/db.mdb.
void MakeRegister(const QString& folder, qint64 bags) {
    CreateRegister(folder);
    // The recursion's first SELECT gives its row before any limit is tested, so with 0 bags the
    // statement below would still insert one.
    if (bags == 0) return;
    TConnection db(QDir(folder).filePath(QStringLiteral("db.mdb")));
    // One statement is one transaction, which keeps even 100000 bags quick to make. The limit is
    // tested on the previous number: with 3 bags, 1 gives 2, 2 gives 3, and 3 < 3 stops it. The
    // values carry no column names, so they must stay in the order of the table's columns.
    db.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < %1) INSERT INTO Clients SELECT i, 4400000 + i, 'ООО «Получатель "
                           "' || i || '»', '4070281033800001' || i, '7704512390', i % 40, "
                           "'Кузнецова Ольга Петровна' FROM n")
                .arg(bags)
                .toUtf8());
}

// Backup names are made from the moment passed in, so a fixed one makes them predictable:
// Day(2027, 1, 31, 14) gives the time part 140000.
QDateTime Day(int year, int month, int day, int hour = 9) {
    return QDateTime(QDate(year, month, day), QTime(hour, 0, 0));
}

QStringList Names(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The names in `folder` of the temporary files of backups.
QStringList Temporaries(const QString& folder) {
    // The names start with a dot, so without QDir::Hidden the list would be empty whatever was
    // left behind, and the checks for left-overs would prove nothing.
    return QDir(folder).entryList({QStringLiteral(".db.mdb.backup-*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// Runs kvirt-register with `args`; "exitCode|stdout|stderr" for the messages.
ToolRun Tool(const QStringList& args, const QString& folder) {
    return RunTool(args, folder);
}

// Each test gets a fixture, and so a temporary folder, of its own. The register is db.mdb in it,
// and Backups() is the folder the tool itself uses when register.ini names no other; the test that
// kills the tool looks for its temporary file there.
class RegisterBackup : public ::testing::Test {
protected:
    QString Folder() const { return FDir.path(); }
    QString Db() const { return QDir(FDir.path()).filePath(QStringLiteral("db.mdb")); }
    QString Backups() const { return QDir(FDir.path()).filePath(QStringLiteral("backup")); }
    QTemporaryDir FDir;
};

// Another program writing: the sqlite3 shell, each bag in a transaction of its own. The shell is
// fed bags for as long as the copy runs and a hundred more after it, so the copy is taken in the
// middle of the writes whatever the machine's speed. Like any program that writes and does other
// work, it leaves the file free for a moment between its batches: a shell fed faster than it
// writes would hold the file without a pause, and a reader could then be refused as busy.
TEST_F(RegisterBackup, CopyTakenWhileAnotherProgramWritesHoldsAConsistentPrefix) {
    MakeRegister(Folder(), 0);
    QProcess writer;
    writer.start(QStringLiteral("sqlite3"), {Db()});
    ASSERT_TRUE(writer.waitForStarted())
        << "the sqlite3 shell could not be started (package sqlite3, scripts/install-deps.sh)";
    int written = 0;
    const auto write = [&](int bags) {
        QByteArray script = written == 0 ? QByteArray(".timeout 10000\n.bail on\n") : QByteArray();
        for (int i = 0; i < bags; ++i) {
            ++written;
            script += QStringLiteral(
                          "INSERT INTO Clients (\"Номер сумки\", \"Номер пакета\") "
                          "VALUES ('%1', %1);\n")
                          .arg(written)
                          .toUtf8();
        }
        // The shell answers the batch's last line once it has written the batch.
        const QByteArray done = "written " + QByteArray::number(written);
        script += "SELECT '" + done + "';\n";
        writer.write(script);
        while (writer.bytesToWrite() > 0 && writer.waitForBytesWritten(10000)) {
        }
        QByteArray answered;
        while (!answered.contains(done) && writer.waitForReadyRead(30000))
            answered += writer.readAllStandardOutput();
        QThread::msleep(2);
    };
    write(200);
    TConnection reader(Db());
    QElapsedTimer waited;
    waited.start();
    while (reader.Count() < 100 && waited.elapsed() < 30000) QThread::msleep(1);

    TBackupReport report;
    std::atomic<bool> copied{false};
    std::thread copier([&] {
        EXPECT_NO_THROW(
            report = BackupRegister(Db(), Backups(), Day(2027, 1, 5), 30, TBackupNaming::DayOnce));
        copied = true;
    });
    // Bounded: a copy that never ends fails the test instead of filling the disk.
    while (!copied && written < 200000) write(20);
    copier.join();
    const qint64 countAfter = reader.Count();
    write(100);
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ASSERT_TRUE(copied.load());
    EXPECT_EQ(report.Path, QDir(Backups()).filePath(QStringLiteral("db-2027-01-05.mdb")));
    EXPECT_GE(report.Bags, 100);
    EXPECT_LE(report.Bags, countAfter);
    // Taken in the middle of the writes, not after them.
    EXPECT_LT(report.Bags, written);

    TConnection copy(report.Path);
    EXPECT_EQ(copy.Text("PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(copy.Count(), report.Bags);
    // One moment of the register: exactly the first bags written, none missing.
    EXPECT_EQ(copy.Text("SELECT max(CAST(\"Номер сумки\" AS integer)) FROM Clients").toLongLong(),
              report.Bags);
    EXPECT_EQ(copy.Text("SELECT count(DISTINCT \"Номер пакета\") FROM Clients").toLongLong(),
              report.Bags);
    EXPECT_EQ(TConnection(Db()).Count(), written);
    EXPECT_EQ(Temporaries(Backups()), QStringList());
}

TEST_F(RegisterBackup, KilledBackupLeavesNoFinalNameAndTheNextOneIsMade) {
    MakeRegister(Folder(), 50000);
    // Another program holds the register while the backup starts: the backup has made its
    // temporary file and waits for the read lock when it is killed.
    auto holder = std::make_unique<TConnection>(Db());
    // An exclusive transaction keeps readers out as well; a plain write transaction could still
    // let the backup start reading.
    holder->Exec("BEGIN EXCLUSIVE");
    QProcess backup;
    backup.setWorkingDirectory(Folder());
    // The backup runs as a separate process because SIGKILL ends a whole process, and gives it no
    // chance to clean up after itself.
    backup.start(ToolPath(), {QStringLiteral("backup"), Folder()});
    ASSERT_TRUE(backup.waitForStarted());
    // The limit of the wait is below the 3 seconds after which a backup gives up on a held
    // register and removes its temporary file, so the kill lands while the file is still there.
    QElapsedTimer waited;
    waited.start();
    while (Temporaries(Backups()).isEmpty() && waited.elapsed() < 2500) QThread::usleep(500);
    ASSERT_EQ(Temporaries(Backups()).size(), 1) << "the backup made no temporary file in time";
    ASSERT_EQ(::kill(pid_t(backup.processId()), SIGKILL), 0);
    ASSERT_TRUE(backup.waitForFinished());
    // The lock is released only after the killed process is gone. Released earlier, it would let
    // the backup carry on and perhaps finish.
    holder.reset();
    EXPECT_EQ(BackupNames(Backups()), QStringList());
    // The tool took its date from the clock, so today is the day to ask about. A temporary file
    // does not count as the day's copy.
    EXPECT_TRUE(BackupDue(Backups(), QDate::currentDate()));

    // The next start's backup: the left-over file removed, the day's copy made.
    const TBackupReport report =
        BackupRegister(Db(), Backups(), Day(2027, 3, 1), 30, TBackupNaming::DayOnce);
    EXPECT_EQ(report.Bags, 50000);
    // Names() lists hidden files too, so this one name also shows that the killed run's temporary
    // file was removed.
    EXPECT_EQ(Names(Backups()), QStringList{QStringLiteral("db-2027-03-01.mdb")});
    EXPECT_EQ(TConnection(report.Path).Text("PRAGMA integrity_check"), QStringLiteral("ok"));
}

TEST_F(RegisterBackup, RegisterHeldLongerThanTheWaitIsTold) {
    MakeRegister(Folder(), 10);
    TConnection holder(Db());
    holder.Exec("BEGIN EXCLUSIVE");
    try {
        BackupRegister(Db(), Backups(), Day(2027, 1, 1), 30, TBackupNaming::DayOnce);
        ADD_FAILURE() << "no refusal";
    } catch (const EStoreError& error) {
        // The two-argument arg() fills every %1 and %2 in one pass, so the path can stand in the
        // message twice and is not searched for markers itself.
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не сделана: "
                                 "база данных «%1» занята другой программой: её не удалось "
                                 "прочитать за 3 с.")
                      .arg(Db(), Backups()));
    }
    holder.Exec("COMMIT");
    // The backup that gave up has removed its temporary file as well.
    EXPECT_EQ(Names(Backups()), QStringList());
}

TEST_F(RegisterBackup, TheThirtyFirstDayRemovesTheOldestAndOnlyBackups) {
    MakeRegister(Folder(), 3);
    ASSERT_TRUE(QDir().mkpath(Backups()));
    // Files that only look like backups, and a folder named like one: never removed.
    const QStringList foreign = {QStringLiteral("db-2026-12-01.mdb.old"),
                                 QStringLiteral("db-2026-02-30.mdb"), QStringLiteral("notes.txt"),
                                 QStringLiteral("db-2026-12-02-250000.mdb"),
                                 QStringLiteral("db.mdb")};
    // Each name misses the pattern in one way: a further suffix, a 30th of February, no date at
    // all, an hour of 25. The removal of old copies must check that date and time are real, not
    // just count digits.
    for (const QString& name : foreign) {
        QFile file(QDir(Backups()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not mine");
    }
    // Its name is a valid one and older than all the copies made below. If folders were counted,
    // it would be the first chosen for removal and would use up one of the 30 places.
    ASSERT_TRUE(QDir(Backups()).mkdir(QStringLiteral("db-2026-12-03.mdb")));

    // Days 1 to 30 just fill the limit of 30, so nothing may be removed yet. Each day is due
    // before its copy and no longer due after it.
    for (int day = 1; day <= 30; ++day) {
        ASSERT_TRUE(BackupDue(Backups(), QDate(2027, 1, day)));
        const TBackupReport report =
            BackupRegister(Db(), Backups(), Day(2027, 1, day), 30, TBackupNaming::DayOnce);
        ASSERT_EQ(report.Removed, QStringList()) << day;
        ASSERT_FALSE(BackupDue(Backups(), QDate(2027, 1, day)));
    }
    EXPECT_EQ(BackupNames(Backups()).size(), 30);
    // The 31st copy is one over the limit, so exactly one goes: the oldest by the date in its
    // name, 1 January.
    const TBackupReport last =
        BackupRegister(Db(), Backups(), Day(2027, 1, 31), 30, TBackupNaming::DayOnce);
    EXPECT_EQ(last.Removed,
              QStringList{QDir(Backups()).filePath(QStringLiteral("db-2027-01-01.mdb"))});
    const QStringList kept = BackupNames(Backups());
    ASSERT_EQ(kept.size(), 30);
    EXPECT_EQ(kept.first(), QStringLiteral("db-2027-01-02.mdb"));
    EXPECT_EQ(kept.last(), QStringLiteral("db-2027-01-31.mdb"));
    for (const QString& name : foreign)
        EXPECT_TRUE(QFileInfo::exists(QDir(Backups()).filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(QDir(Backups()).filePath(QStringLiteral("db-2026-12-03.mdb"))).isDir());

    // One made by hand the same day takes the time; the day's own is made once.
    const TBackupReport again =
        BackupRegister(Db(), Backups(), Day(2027, 1, 31, 14), 3, TBackupNaming::DayOnce);
    // -1 says that no copy was made because the day already has one; a real copy of this register
    // reports 3.
    EXPECT_EQ(again.Bags, -1);
    const TBackupReport byHand =
        BackupRegister(Db(), Backups(), Day(2027, 1, 31, 14), 3, TBackupNaming::TimeWhenTaken);
    EXPECT_EQ(byHand.Path, QDir(Backups()).filePath(QStringLiteral("db-2027-01-31-140000.mdb")));
    EXPECT_EQ(byHand.Bags, 3);
    // Copies made by hand count towards the limit: of 31 names the newest 3 stay. The order is by
    // time, not by plain text, where '-' sorts before '.' and the copy of 14:00 would come ahead
    // of the day's own.
    EXPECT_THAT(BackupNames(Backups()),
                ElementsAre("db-2027-01-30.mdb", "db-2027-01-31.mdb", "db-2027-01-31-140000.mdb"));
}

TEST_F(RegisterBackup, SettingsOfRegisterIni) {
    const QString ini = QStringLiteral("/desk/register.ini");
    struct Case {
        const char* Folder;
        const char* Keep;
        const char* ExpectedFolder;
        int ExpectedKeep;
        bool Problem;
    } cases[] = {
        {"", "", "/desk/db/backup", 30, false},
        {"copies", "7", "/desk/db/copies", 7, false},
        {"../other", "0", "/desk/other", 0, false},
        {"/mnt/second", "10000", "/mnt/second", 10000, false},
        {"", "-1", "/desk/db/backup", 30, true},
        {"", "10001", "/desk/db/backup", 30, true},
        {"", "тридцать", "/desk/db/backup", 30, true},
        {"", "99999999999999999999", "/desk/db/backup", 30, true},
    };
    // A relative folder is taken from the register's folder, not from that of register.ini:
    // "../other" with /desk/db gives /desk/other. Both ends of the range, 0 and 10000, are
    // accepted. A value just outside it, a word, or a number too long for 64 bits falls back to 30
    // and sets Problem, so copies are still made.
    for (const Case& c : cases) {
        const TBackupSettings settings =
            BackupSettings(QString::fromUtf8(c.Folder), QString::fromUtf8(c.Keep), ini,
                           QStringLiteral("/desk/db"));
        EXPECT_EQ(settings.Folder, QString::fromUtf8(c.ExpectedFolder)) << c.Folder;
        EXPECT_EQ(settings.Keep, c.ExpectedKeep) << c.Keep;
        EXPECT_EQ(!settings.Problem.isEmpty(), c.Problem) << c.Keep;
    }
    EXPECT_EQ(BackupSettings({}, QStringLiteral("abc"), ini, QStringLiteral("/desk/db")).Problem,
              QStringLiteral("В файле «/desk/register.ini» в разделе [backup] значение keep=abc "
                             "не понято: нужно число хранимых копий от 0 до 10000 (0 — копии не "
                             "делать). Копии делаются, хранятся 30 последних."));
}

TEST_F(RegisterBackup, FolderThatCannotBeMadeIsToldAndTheRegisterIsUntouched) {
    MakeRegister(Folder(), 3);
    const FileSnapshot before = FileSnapshot::Of(Db());
    // A plain file stands where a parent folder is needed, so creating the folder fails for root
    // too, which a test by permissions could not achieve.
    QFile blocker(QDir(Folder()).filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = QDir(Folder()).filePath(QStringLiteral("blocker/backup"));
    try {
        BackupRegister(Db(), folder, Day(2027, 1, 1), 30, TBackupNaming::DayOnce);
        ADD_FAILURE() << "no refusal";
    } catch (const EStoreError& error) {
        // Only the beginning is compared, because the reason in the brackets comes from the failed
        // creation and is not fixed here.
        EXPECT_THAT(error.Message().toStdString(),
                    StartsWith(QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не "
                                              "сделана: не удалось создать папку (")
                                   .arg(Db(), folder)
                                   .toStdString()));
    }
    EXPECT_EQ(FileSnapshot::Of(Db()), before);
}

TEST_F(RegisterBackup, ReadOnlyFolderIsToldAndTheRegisterIsUntouched) {
    // Root can write to a folder whatever its mode, so the refusal can be seen only as an ordinary
    // user. When the helper returns true, nothing is left to do in this process.
    if (RanAsUnprivilegedUser()) return;
    MakeRegister(Folder(), 3);
    ASSERT_TRUE(QDir().mkpath(Backups()));
    // Reading and entering stay allowed and only writing is taken away, so Names() below can still
    // list the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(Backups()).constData(), 0555), 0);
    const FileSnapshot before = FileSnapshot::Of(Db());
    try {
        BackupRegister(Db(), Backups(), Day(2027, 1, 1), 30, TBackupNaming::DayOnce);
        ADD_FAILURE() << "no refusal";
    } catch (const EStoreError& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не сделана: нет "
                                 "права записи в папку «%2».")
                      .arg(Db(), Backups()));
    }
    EXPECT_EQ(FileSnapshot::Of(Db()), before);
    EXPECT_EQ(Names(Backups()), QStringList());
    ::chmod(QFile::encodeName(Backups()).constData(), 0755);
}

// The README's example of the section [backup], as written, is read as the README says: its
// comments are no part of the values.
TEST(RegisterBackupSettings, TheReadmesExampleIsReadAsItSays) {
    QFile readme(QStringLiteral(KVIRT_STORE_TEST_DATA "/../../../README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("```ini\n[backup]\n"));
    ASSERT_GE(start, 0) << "no [backup] example in the README";
    const qsizetype end = text.indexOf(QStringLiteral("```"), start + 6);
    const QString example = text.mid(start + 7, end - start - 7);
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("register.ini"));
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(example.toUtf8());
    }
    const ProfileFile settings(ini);
    const TBackupSettings read = BackupSettings(
        settings.ReadString(QStringLiteral("backup"), QStringLiteral("folder"), QString()),
        settings.ReadString(QStringLiteral("backup"), QStringLiteral("keep"), QString()), ini,
        folder.path());
    EXPECT_EQ(read.Folder, QStringLiteral("/mnt/copies/kassa"));
    EXPECT_EQ(read.Keep, 30);
    EXPECT_EQ(read.Problem, QString());
}

TEST_F(RegisterBackup, DamagedRegisterIsToldAndGetsNoBackupName) {
    MakeRegister(Folder(), 3000);
    {
        QFile broken(Db());
        ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
        ASSERT_GT(broken.size(), 8 * 4096);
        broken.seek(4 * 4096);
        broken.write(QByteArray(4 * 4096, '\x5a'));
    }
    try {
        BackupRegister(Db(), Backups(), Day(2027, 1, 1), 30, TBackupNaming::DayOnce);
        ADD_FAILURE() << "no refusal";
    } catch (const EStoreError& error) {
        const QString start =
            QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не сделана: ")
                .arg(Db(), Backups());
        EXPECT_THAT(error.Message().toStdString(), StartsWith(start.toStdString()));
        const QString why = error.Message().mid(start.size());
        EXPECT_TRUE(
            why.startsWith(QStringLiteral("копия не прошла проверку (PRAGMA quick_check: ")) ||
            why.startsWith(QStringLiteral("реестр повреждён")))
            << why.toStdString();
    }
    EXPECT_EQ(Names(Backups()), QStringList());
}

// A full disk: the backup run with a file size limit (RLIMIT_FSIZE, set by the shell's ulimit,
// SIGXFSZ ignored), so that its writes fail as on a full disk, as root and as any user.
TEST_F(RegisterBackup, FullDiskIsToldAndLeavesNothingBehind) {
    MakeRegister(Folder(), 5000);
    ASSERT_GT(QFileInfo(Db()).size(), 256 * 1024);
    const FileSnapshot before = FileSnapshot::Of(Db());
    QProcess backup;
    backup.setWorkingDirectory(Folder());
    backup.start(QStringLiteral("/bin/bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("trap '' XFSZ; ulimit -f 128; exec \"$0\" "
                                 "backup \"$1\""),
                  ToolPath(), Folder()});
    const ToolRun run = FinishRun(backup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.trimmed(),
              QStringLiteral("kvirt-register: Резервная копия реестра сумок «%1» в папке «%2» не "
                             "сделана: нет места на диске в папке «%2».")
                  .arg(Db(), Backups()));
    EXPECT_EQ(Names(Backups()), QStringList());
    EXPECT_EQ(FileSnapshot::Of(Db()), before);
}

TEST_F(RegisterBackup, AbandonedWhenTheProgramEnds) {
    MakeRegister(Folder(), 100000);
    const std::atomic<bool> ending{true};
    EXPECT_THROW(
        BackupRegister(Db(), Backups(), Day(2027, 1, 1), 30, TBackupNaming::DayOnce, &ending),
        EBackupCancelled);
    EXPECT_EQ(Names(Backups()), QStringList());

    // The start-up's job freed at once, as at a quit: nothing named, nothing left, no wait.
    QString told;
    QElapsedTimer freed;
    {
        TBackgroundBackup job(Db(), BackupSettings({}, {}, {}, Folder()), Day(2027, 1, 2),
                              [&](const QString& text) { told = text; });
        freed.start();
    }
    EXPECT_LT(freed.elapsed(), 2000);
    EXPECT_EQ(told, QString());
    EXPECT_EQ(BackupNames(Backups()), QStringList());
    EXPECT_EQ(Temporaries(Backups()), QStringList());

    // Left to run, it makes the day's copy; with keep=0 it makes none.
    TBackgroundBackup(Db(), BackupSettings({}, QStringLiteral("0"), {}, Folder()), Day(2027, 1, 3),
                      {})
        .Wait();
    EXPECT_EQ(BackupNames(Backups()), QStringList());
    {
        TBackgroundBackup job(Db(), BackupSettings({}, {}, {}, Folder()), Day(2027, 1, 3),
                              [&](const QString& text) { told = text; });
        job.Wait();
    }
    EXPECT_EQ(told, QString());
    EXPECT_EQ(BackupNames(Backups()), QStringList{QStringLiteral("db-2027-01-03.mdb")});
}

// The backups to restore from are made in a second temporary folder, so that they do not appear
// among the files of the folder being restored.
class RegisterRestore : public RegisterBackup {
protected:
    // A backup of a register of `bags` bags, made in a folder of its own.
    QString MakeBackup(qint64 bags) {
        // The folder is named by the number of bags, so within one test each call needs a
        // different number; a repeated one would meet the register and the day's copy already
        // there.
        const QString folder = QDir(FSource.path()).filePath(QString::number(bags));
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so a failure here is recorded and the code goes on.
        EXPECT_TRUE(QDir().mkpath(folder));
        MakeRegister(folder, bags);
        return BackupRegister(QDir(folder).filePath(QStringLiteral("db.mdb")),
                              QDir(folder).filePath(QStringLiteral("backup")), Day(2027, 1, 1), 30,
                              TBackupNaming::DayOnce)
            .Path;
    }
    QTemporaryDir FSource;
};

TEST_F(RegisterRestore, PutsTheBackupInPlaceAndKeepsTheRegisterItReplaces) {
    MakeRegister(Folder(), 7);
    const QByteArray current = FileSnapshot::Of(Db()).Bytes;
    const QString backup = MakeBackup(1200);
    const ToolRun run = Tool({QStringLiteral("restore"), backup, Folder()}, Folder());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    EXPECT_EQ(
        lines[0],
        QStringLiteral("Реестр «%1» восстановлен из копии «%2»: 1200 сумок.").arg(Db(), backup));
    const QStringList kept = QDir(Folder()).entryList({QStringLiteral("db-before-restore-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_THAT(
        kept[0].toStdString(),
        ::testing::MatchesRegex("db-before-restore-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.mdb"));
    EXPECT_EQ(lines[1], QStringLiteral("Прежний файл реестра сохранён как «%1».")
                            .arg(QDir(Folder()).filePath(kept[0])));
    EXPECT_EQ(FileSnapshot::Of(QDir(Folder()).filePath(kept[0])).Bytes, current);
    EXPECT_EQ(TConnection(Db()).Count(), 1200);
    EXPECT_EQ(TConnection(Db()).Text("PRAGMA integrity_check"), QStringLiteral("ok"));

    // Twice in the same second: the first kept file is not overwritten.
    const QDateTime now = Day(2027, 2, 1, 10);
    const TRestoreReport first = RestoreRegister(MakeBackup(3), Folder(), now);
    const TRestoreReport second = RestoreRegister(backup, Folder(), now);
    EXPECT_EQ(first.Kept,
              QDir(Folder()).filePath(QStringLiteral("db-before-restore-2027-02-01-100000.mdb")));
    EXPECT_EQ(second.Kept,
              QDir(Folder()).filePath(QStringLiteral("db-before-restore-2027-02-01-100000-2.mdb")));
    EXPECT_EQ(TConnection(first.Kept).Count(), 1200);
    EXPECT_EQ(TConnection(second.Kept).Count(), 3);
    EXPECT_EQ(TConnection(Db()).Count(), 1200);
    EXPECT_EQ(QDir(Folder()).entryList({QStringLiteral(".db.mdb.*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// The register given as its own backup (by its path, a link to it or a hard link) is told as
// such, not as a register another program holds; nothing changes.
TEST_F(RegisterRestore, TheRegisterItselfIsNoBackupOfIt) {
    MakeRegister(Folder(), 7);
    const FileSnapshot before = FileSnapshot::Of(Db());
    const QString link = QDir(FSource.path()).filePath(QStringLiteral("link.mdb"));
    const QString hard = QDir(FSource.path()).filePath(QStringLiteral("hard.mdb"));
    ASSERT_TRUE(QFile::link(Db(), link));
    ASSERT_EQ(::link(QFile::encodeName(Db()).constData(), QFile::encodeName(hard).constData()), 0);
    for (const QString& backup : {Db(), link, hard}) {
        SCOPED_TRACE(backup.toStdString());
        try {
            RestoreRegister(backup, Folder(), Day(2027, 2, 1, 10));
            ADD_FAILURE() << "restored";
        } catch (const EStoreError& error) {
            EXPECT_EQ(error.Message(),
                      QStringLiteral("«%1» — это сам реестр «%2», а не его копия. Восстановление "
                                     "не выполнено, реестр не изменён.")
                          .arg(backup, Db()));
        }
    }
    EXPECT_EQ(FileSnapshot::Of(Db()), before);
    EXPECT_EQ(QDir(Folder()).entryList({QStringLiteral("db-before-restore-*")}), QStringList());
}

TEST_F(RegisterRestore, RefusesWhatIsNotASoundRegisterAndAWriterHoldingTheRegister) {
    MakeRegister(Folder(), 7);
    const QString sources = FSource.path();
    const auto file = [&](const QString& name, const QByteArray& bytes) {
        const QString path = QDir(sources).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    };
    const QString text =
        file(QStringLiteral("notes.mdb"), QByteArray("just some notes\n").repeated(400));
    const QString foreign = QDir(sources).filePath(QStringLiteral("foreign.mdb"));
    TConnection(foreign).Exec("CREATE TABLE Orders (id integer)");
    const QString narrow = QDir(sources).filePath(QStringLiteral("narrow.mdb"));
    TConnection(narrow).Exec(
        "CREATE TABLE Clients (\"Номер сумки\" text, \"Номер пакета\" integer, \"Получатель\" "
        "text, \"Счет\" text, \"Инн\" text, \"Символ\" integer)");
    // A sound backup whose table's pages are overwritten.
    const QString damaged = MakeBackup(3000);
    {
        QFile broken(damaged);
        ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
        ASSERT_GT(broken.size(), 8 * 4096);
        broken.seek(4 * 4096);
        broken.write(QByteArray(4 * 4096, '\x5a'));
    }
    const QString target = Db();
    const QString tail =
        QStringLiteral(" Восстановление не выполнено, реестр «%1» не изменён.").arg(target);
    struct Case {
        QString Backup;
        QString Message;
    };
    const std::vector<Case> cases = {
        {QDir(sources).filePath(QStringLiteral("missing.mdb")),
         QStringLiteral("Не найден файл копии «%1».").arg(QDir(sources).filePath("missing.mdb"))},
        {text, QStringLiteral("Файл «%1» — не реестр сумок: это не база данных SQLite.").arg(text)},
        {foreign, QStringLiteral("В файле «%1» нет таблицы Clients со столбцами реестра сумок (нет "
                                 "столбца «Номер сумки»): это не реестр сумок.")
                      .arg(foreign)},
        {narrow, QStringLiteral("В файле «%1» нет таблицы Clients со столбцами реестра сумок (нет "
                                "столбца «ФИО»): это не реестр сумок.")
                     .arg(narrow)},
    };
    const auto contents = Contents(Folder());
    for (const Case& c : cases) {
        const ToolRun run = Tool({QStringLiteral("restore"), c.Backup, Folder()}, Folder());
        EXPECT_EQ(run.exitCode, 1) << c.Backup.toStdString();
        EXPECT_EQ(run.err.trimmed(), QStringLiteral("kvirt-register: ") + c.Message + tail);
        EXPECT_EQ(Contents(Folder()), contents) << c.Backup.toStdString();
    }
    {
        const ToolRun run = Tool({QStringLiteral("restore"), damaged, Folder()}, Folder());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err.toStdString(),
                    StartsWith(QStringLiteral("kvirt-register: Файл «%1» повреждён (PRAGMA "
                                              "quick_check: ")
                                   .arg(damaged)
                                   .toStdString()));
        EXPECT_THAT(run.err.toStdString(), HasSubstr(tail.toStdString()));
        EXPECT_EQ(Contents(Folder()), contents);
    }

    // Another program in the middle of a write: the register is not taken from under it.
    const QString sound = MakeBackup(5);
    TConnection writer(Db());
    writer.Exec("BEGIN IMMEDIATE");
    writer.Exec("INSERT INTO Clients (\"Номер сумки\") VALUES ('8')");
    const ToolRun run = Tool({QStringLiteral("restore"), sound, Folder()}, Folder());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.trimmed(),
              QStringLiteral("kvirt-register: Реестр «%1» сейчас занят другой программой, которая "
                             "его читает или записывает. Закройте программу на всех рабочих "
                             "местах и повторите.")
                      .arg(target) +
                  tail);
    writer.Exec("COMMIT");
    EXPECT_EQ(TConnection(Db()).Count(), 8);
    EXPECT_EQ(QDir(Folder()).entryList({QStringLiteral("db-before-restore-*")}), QStringList());
}

TEST_F(RegisterBackup, ToolNamesTheBackupWithTheTimeWhenTheDaysExists) {
    MakeRegister(Folder(), 4);
    {
        QFile ini(QDir(Folder()).filePath(QStringLiteral("register.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[backup]\r\nfolder=copies\r\n");
    }
    const QString copies = QDir(Folder()).filePath(QStringLiteral("copies"));
    const ToolRun first = Tool({QStringLiteral("backup"), Folder()}, Folder());
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(first.out.trimmed(),
              QDir(copies).filePath(
                  QStringLiteral("db-%1.mdb").arg(QDate::currentDate().toString(Qt::ISODate))));
    const ToolRun second = Tool({QStringLiteral("backup"), Folder()}, Folder());
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_THAT(second.out.trimmed().toStdString(),
                ::testing::MatchesRegex(".*/copies/db-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.mdb"));
    EXPECT_EQ(TConnection(second.out.trimmed()).Count(), 4);
    EXPECT_EQ(BackupNames(copies).size(), 2);

    // A folder whose register is on a server: no copy of the file beside it.
    {
        QFile ini(QDir(Folder()).filePath(QStringLiteral("register.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[register]\r\nserver=host=kassa dbname=kvirt\r\n[backup]\r\nfolder=copies\r\n");
    }
    const ToolRun server = Tool({QStringLiteral("backup"), Folder()}, Folder());
    EXPECT_EQ(server.exitCode, 1);
    EXPECT_EQ(server.err.trimmed(),
              QStringLiteral("kvirt-register: Реестр папки «%1» — на сервере (раздел [register] "
                             "файла «%2»): его копии делает сервер (pg_dump), копия не сделана.")
                  .arg(Folder(), QDir(Folder()).filePath(QStringLiteral("register.ini"))));
    EXPECT_EQ(BackupNames(copies).size(), 2);
}

}  // namespace
