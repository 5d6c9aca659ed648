// Register files that carry SQL of their own, made with the sqlite3 shell as any other program
// could: a trigger, a view, an index on an expression or with a condition, a table without rowid
// or a virtual table are refused at the opening and at a restore, each named, the file unchanged;
// a register's further tables and plain indexes open as before; and a statement that runs past
// the store's bound is interrupted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "store/DataModuleUnit.h"
#include "store/StoreError.h"
#include "store/schema/RegisterSchema.h"
#include "store/sqlite/RegisterFile.h"
#include "store/sqlite/SqliteStatement.h"
#include "store/upkeep/RegisterBackup.h"
#include "support/StoreTestSupport.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

// `sql` run by the sqlite3 shell on `path`.
void Shell(const QString& path, const QString& sql) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {path, sql});
    ASSERT_TRUE(shell.waitForFinished(60000)) << "sqlite3 (package sqlite3) did not end";
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}

// A register the program made, with two bags, and then `sql` of another program's.
QString HostileRegister(const QString& folder, const QString& sql) {
    EXPECT_TRUE(QDir().mkpath(folder));
    CreateRegister(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("db.mdb"));
    Shell(path, QStringLiteral("INSERT INTO Clients (\"Номер сумки\", \"Счет\") VALUES ('1', "
                               "'40702810000000000001'), ('2', '40702810000000000002'); ") +
                    sql);
    return path;
}

QString OpeningRefusal(const QString& path) {
    TForm2 form;
    form.ADOConnection1->SetDatabaseFile(path);
    try {
        form.Load();
    } catch (const EStoreError& error) {
        return error.Message();
    }
    return QString();
}

struct THostileCase {
    const char* What;
    const char* Sql;
    const char* Object;  // as the refusal names it
};

const THostileCase kHostile[] = {
    {"a trigger that rewrites the account of a new bag",
     "CREATE TRIGGER swap AFTER INSERT ON Clients BEGIN UPDATE Clients SET \"Счет\" = '000' WHERE "
     "rowid = NEW.rowid; END;",
     "триггер «swap» таблицы «Clients»"},
    {"a trigger that drops every new bag",
     "CREATE TRIGGER drop_it BEFORE INSERT ON Clients BEGIN SELECT RAISE(IGNORE); END;",
     "триггер «drop_it» таблицы «Clients»"},
    {"a history that is a view with a trigger of its own",
     "CREATE TABLE h (x); CREATE VIEW ClientsHistory AS SELECT x FROM h; CREATE TRIGGER forge "
     "INSTEAD OF INSERT ON ClientsHistory BEGIN SELECT 1; END;",
     "триггер «forge» таблицы «ClientsHistory»"},
    {"a view", "CREATE VIEW shown AS SELECT * FROM Clients;", "представление «shown»"},
    {"an index on an expression", "CREATE INDEX costly ON Clients (length(\"ФИО\") * 2);",
     "индекс «costly» таблицы «Clients» по выражению"},
    {"an index with a condition of its own",
     "CREATE INDEX part ON Clients (\"Инн\") WHERE \"Инн\" LIKE '%1%';",
     "индекс «part» таблицы «Clients» с условием"},
    {"a virtual table", "CREATE VIRTUAL TABLE notes USING fts5(x);", "виртуальная таблица «notes»"},
};

TEST(HostileRegister, ARegisterWithSqlOfItsOwnIsRefusedNamingItAndLeftAsItWas) {
    for (const THostileCase& c : kHostile) {
        SCOPED_TRACE(c.What);
        QTemporaryDir folder;
        const QString path = HostileRegister(folder.path(), QString::fromUtf8(c.Sql));
        const FileSnapshot before = FileSnapshot::Of(path);
        EXPECT_EQ(OpeningRefusal(path), ForeignSchemaMessage(path, QString::fromUtf8(c.Object)));
        EXPECT_EQ(FileSnapshot::Of(path), before);
    }
}

// Clients as a table without rowid, or a view: the opening says so; a restore of such a backup
// is refused as the start-up would refuse it, and the register stays.
TEST(HostileRegister, AClientsThatIsNoRowidTableIsRefusedAtOpeningAndAtRestore) {
    QTemporaryDir folder;
    const QString withoutRowid = folder.filePath(QStringLiteral("without-rowid.mdb"));
    Shell(withoutRowid, QStringLiteral("CREATE TABLE Clients (") +
                            RegisterColumnDefinitions(QStringLiteral("text")) +
                            ", PRIMARY KEY (\"Номер сумки\")) WITHOUT ROWID; INSERT INTO Clients "
                            "(\"Номер сумки\") VALUES ('1');");
    const QString view = folder.filePath(QStringLiteral("view.mdb"));
    Shell(view, QStringLiteral("CREATE TABLE T (") +
                    RegisterColumnDefinitions(QStringLiteral("text")) +
                    "); CREATE VIEW Clients AS SELECT * FROM T;");
    EXPECT_THAT(OpeningRefusal(withoutRowid).toStdString(),
                HasSubstr("таблица «Clients» без rowid (WITHOUT ROWID)"));
    EXPECT_THAT(OpeningRefusal(view).toStdString(), HasSubstr("нет таблицы Clients"));

    const QString target = folder.filePath(QStringLiteral("register"));
    ASSERT_TRUE(QDir().mkpath(target));
    CreateRegister(target);
    const QString db = QDir(target).filePath(QStringLiteral("db.mdb"));
    const FileSnapshot before = FileSnapshot::Of(db);
    const struct {
        QString Backup;
        const char* Says;
    } backups[] = {
        {withoutRowid, "таблица «Clients» без rowid"},
        {view, "нет таблицы Clients"},
        {HostileRegister(folder.filePath(QStringLiteral("trigger")),
                         QString::fromUtf8(kHostile[0].Sql)),
         "триггер «swap» таблицы «Clients»"},
    };
    for (const auto& b : backups) {
        SCOPED_TRACE(b.Backup.toStdString());
        try {
            RestoreRegister(b.Backup, target, QDateTime(QDate(2027, 1, 5), QTime(10, 0)));
            ADD_FAILURE() << "restored";
        } catch (const EStoreError& error) {
            EXPECT_THAT(error.Message().toStdString(), HasSubstr(b.Says));
            EXPECT_THAT(error.Message().toStdString(), HasSubstr("Восстановление не выполнено"));
        }
        EXPECT_EQ(FileSnapshot::Of(db), before);
    }
}

// What a register may hold besides the program's own: further tables and plain indexes, and the
// program's bag-number index under another name.
TEST(HostileRegister, FurtherTablesAndPlainIndexesOpenAsBefore) {
    QTemporaryDir folder;
    const QString path = HostileRegister(
        folder.path(), QStringLiteral("CREATE TABLE Notes (n text); CREATE INDEX byName ON "
                                      "Clients (\"ФИО\"); DROP INDEX \"Clients_BagNumber\"; "
                                      "CREATE UNIQUE INDEX BagNumber ON Clients (\"Номер сумки\") "
                                      "WHERE \"Номер сумки\" <> '';"));
    EXPECT_EQ(OpeningRefusal(path), QString());
}

// A text longer than its field (written by another program: the window would lay it out at every
// repaint) is refused at the opening, naming the bag and the field; a text of the field's size,
// in letters of two bytes each, opens.
TEST(HostileRegister, ATextLongerThanItsFieldIsRefusedNamingTheBag) {
    QTemporaryDir folder;
    const QString path = HostileRegister(
        folder.filePath(QStringLiteral("long")),
        QStringLiteral("UPDATE Clients SET \"Получатель\" = replace(hex(zeroblob(256)), '00', "
                       "'я') WHERE \"Номер сумки\" = '2';"));
    const FileSnapshot before = FileSnapshot::Of(path);
    EXPECT_EQ(OpeningRefusal(path),
              QStringLiteral("В реестре «%1» у сумки «2» (ключ 2) поле «Получатель» длиннее 255 "
                             "символов (256): такой записи программа не делает. Реестр не "
                             "открыт, файл не изменён.")
                  .arg(path));
    EXPECT_EQ(FileSnapshot::Of(path), before);
    const QString fits = HostileRegister(
        folder.filePath(QStringLiteral("fits")),
        QStringLiteral("UPDATE Clients SET \"Получатель\" = replace(hex(zeroblob(255)), '00', "
                       "'я'), \"Номер сумки\" = replace(hex(zeroblob(50)), '00', 'ё') WHERE "
                       "\"Номер сумки\" = '2';"));
    EXPECT_EQ(OpeningRefusal(fits), QString());
}

// A bag whose text is no valid UTF-8 (written by another program) is saved like any other: the
// check that nobody changed it meanwhile compares it as the program read it, and the text is then
// stored as the program writes it.
TEST(HostileRegister, ABagWithInvalidUtf8IsSavedAndItsTextStoredAsRead) {
    QTemporaryDir folder;
    const QString path = HostileRegister(
        folder.filePath(QStringLiteral("utf8")),
        QStringLiteral("UPDATE Clients SET \"Получатель\" = CAST(x'4F4F4FC3' AS TEXT) WHERE "
                       "\"Номер сумки\" = '2';"));
    {
        TForm2 form;
        form.ADOConnection1->SetDatabaseFile(path);
        form.Load();
        TADOTable& table = *form.ADOTable1;
        table.MoveTo(1);
        ASSERT_EQ(form.ADOTable1WideStringField->AsString(), QStringLiteral("2"));
        form.ADOTable1WideStringField5->SetAsString(QStringLiteral("Петров"));
        table.Post();
    }
    Peer peer(path);
    const std::vector<QStringList> rows = peer.Select(QStringLiteral(
        "SELECT hex(\"Получатель\"), \"ФИО\" FROM Clients WHERE \"Номер сумки\" = '2'"));
    EXPECT_EQ(
        rows,
        (std::vector<QStringList>{{QStringLiteral("4F4F4FEFBFBD"), QStringLiteral("Петров")}}));
}

// The two bytes of a database file's header that say whether it is in WAL mode (2, 2) or not
// (1, 1).
QByteArray JournalBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(20).mid(18, 2);
}

// A register that another program left in WAL mode (any SQLite tool can): its backup is made, by
// hand and at the start-up alike, as a plain database that the program opens; a backup in WAL mode
// is restored, and the restored register is a plain one.
TEST(WalRegister, ARegisterInWalModeIsBackedUpAndAWalBackupRestored) {
    QTemporaryDir folder;
    const QString path = HostileRegister(folder.filePath(QStringLiteral("register")),
                                         QStringLiteral("PRAGMA journal_mode = WAL;"));
    ASSERT_EQ(JournalBytes(path), QByteArray("\x02\x02", 2));
    const TBackupReport made =
        BackupRegister(path, folder.filePath(QStringLiteral("backup")),
                       QDateTime(QDate(2027, 1, 5), QTime(9, 0)), 30, TBackupNaming::DayOnce);
    EXPECT_EQ(made.Bags, 2);
    EXPECT_EQ(JournalBytes(made.Path), QByteArray("\x01\x01", 2));
    EXPECT_EQ(OpeningRefusal(made.Path), QString());

    // A backup left in WAL mode, restored over the register of another folder.
    const QString walBackup = folder.filePath(QStringLiteral("wal-backup.mdb"));
    ASSERT_TRUE(QFile::copy(path, walBackup));
    ASSERT_EQ(JournalBytes(walBackup), QByteArray("\x02\x02", 2));
    const QString target = folder.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target));
    CreateRegister(target);
    const TRestoreReport restored =
        RestoreRegister(walBackup, target, QDateTime(QDate(2027, 1, 5), QTime(10, 0)));
    EXPECT_EQ(restored.Bags, 2);
    const QString db = QDir(target).filePath(QStringLiteral("db.mdb"));
    EXPECT_EQ(JournalBytes(db), QByteArray("\x01\x01", 2));
    EXPECT_EQ(OpeningRefusal(db), QString());
    // The backup itself stays as it was, with nothing made beside it.
    EXPECT_EQ(JournalBytes(walBackup), QByteArray("\x02\x02", 2));
    EXPECT_FALSE(QFileInfo::exists(walBackup + QStringLiteral("-shm")));
}

// A statement that runs past the store's bound ends in SQLITE_INTERRUPT, not in a wait without
// end; the bound is the store's, whatever runs.
TEST(HostileRegister, AStatementPastTheBoundIsInterrupted) {
    QTemporaryDir folder;
    TSqliteDatabase db;
    ASSERT_EQ(db.Open(QStringLiteral("file:%1").arg(folder.filePath("x.db")).toUtf8(),
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              SQLITE_OK);
    const int bound = SqliteStatementMilliseconds();
    SetSqliteStatementMilliseconds(300);
    TSqliteStatement endless(db.Get(), QByteArrayLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION "
                                                         "ALL SELECT x + 1 FROM c) SELECT "
                                                         "count(*) FROM c"));
    ASSERT_TRUE(endless.Ok());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(endless.Step(), SQLITE_INTERRUPT);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(db.Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT "
                      "count(*) FROM c"),
              SQLITE_INTERRUPT);
    SetSqliteStatementMilliseconds(bound);
}

}  // namespace
