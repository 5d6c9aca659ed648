// The day's backup of the register file made at start-up, after the main window is shown: made
// beside the register or where register.ini says, told once when it fails, not made of a
// register this desk may only read.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include "store/upkeep/RegisterBackup.h"
#include "tests/support/UnprivilegedRun.h"

#include "AppFixture.h"

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

class StartupBackup : public AppFixture {
protected:
    QString Db() const { return QDir(FDir.path()).filePath(QStringLiteral("db.mdb")); }
    QString Under(const QString& name) const { return QDir(FDir.path()).filePath(name); }
    QString Today() const {
        return QStringLiteral("db-%1.mdb").arg(QDate::currentDate().toString(Qt::ISODate));
    }
    void WriteSettings(const QByteArray& text) {
        QFile ini(Under(QStringLiteral("register.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
    }
    // Start-up (which waits for the backup's end), then the messages it sent.
    void StartAndWaitForBackup() {
        Start();
        QTest::qWait(50);
    }
    static qint64 Bags(const QString& path) {
        const QString name = QUuid::createUuid().toString();
        qint64 bags = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT count(*) FROM Clients")) && q.next())
                    bags = q.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return bags;
    }
    void StoreThreeBags() {
        StoreBags(
            {Bag("1", 10, "ООО «Ромашка»", "40702810338000012345", "7704512390", 2, "Кузнецова"),
             Bag("2", 11, "ООО «Север»", "40702810338000012346", "7704512391", 3, "Смирнов"),
             Bag("3", 12, "ИП Морозов", "40802810455000007788", "6670129834", {}, "Морозов")});
    }
};

TEST_F(StartupBackup, DueBackupIsMadeBesideTheRegisterWithoutAWord) {
    StoreThreeBags();
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    const QString backup = QDir(Under(QStringLiteral("backup"))).filePath(Today());
    EXPECT_EQ(Bags(backup), 3);
    // The window works on as before.
    EXPECT_EQ(FW->DBEdit1->text(), QStringLiteral("1"));

    // The next start the same day makes none.
    FProgram.reset();
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    EXPECT_EQ(BackupNames(Under(QStringLiteral("backup"))), QStringList{Today()});
}

TEST_F(StartupBackup, FolderOfRegisterIniAndKeepZero) {
    StoreThreeBags();
    WriteSettings("[backup]\r\nfolder=second disk/copies\r\nkeep=5\r\n");
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    EXPECT_EQ(Bags(QDir(Under(QStringLiteral("second disk/copies"))).filePath(Today())), 3);
    EXPECT_FALSE(QFileInfo::exists(Under(QStringLiteral("backup"))));

    FProgram.reset();
    ASSERT_TRUE(QDir(Under(QStringLiteral("second disk"))).removeRecursively());
    WriteSettings("[backup]\r\nkeep=0\r\n");
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(Under(QStringLiteral("backup"))));
}

TEST_F(StartupBackup, KeepNotUnderstoodIsToldAndTheBackupIsMade) {
    WriteSettings("[backup]\r\nkeep=много\r\n");
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(),
              QStringList{QStringLiteral("В файле «%1» в разделе [backup] значение keep=много не "
                                         "понято: нужно число хранимых копий от 0 до 10000 (0 — "
                                         "копии не делать). Копии делаются, хранятся 30 "
                                         "последних.")
                              .arg(Under(QStringLiteral("register.ini")))});
    EXPECT_EQ(Bags(QDir(Under(QStringLiteral("backup"))).filePath(Today())), 0);
}

TEST_F(StartupBackup, FailureIsToldOnceAfterTheWindowIsShownAndWorkGoesOn) {
    StoreThreeBags();
    QFile blocker(Under(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WriteSettings("[backup]\r\nfolder=blocker/copies\r\n");
    StartAndWaitForBackup();
    ASSERT_EQ(FBoxes.Entries.size(), 1u) << FBoxes.Texts().join(" | ").toStdString();
    const auto& entry = FBoxes.Entries[0];
    EXPECT_EQ(entry.Kind, "message");
    EXPECT_THAT(entry.Text.toStdString(),
                StartsWith(QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не "
                                          "сделана: не удалось создать папку (")
                               .arg(Db(), Under(QStringLiteral("blocker/copies")))
                               .toStdString()));
    EXPECT_THAT(entry.Text.toStdString(),
                EndsWith("\n\nРабота с реестром продолжается. Копию можно сделать командой "
                         "kvirt-register backup; программа попробует снова при следующем "
                         "запуске."));
    // It came up over the shown window, whose edit had the focus.
    EXPECT_FALSE(entry.FocusAtTheTime.isEmpty());
    EXPECT_TRUE(FW->isVisible());
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 3);
    QTest::qWait(100);
    EXPECT_EQ(FBoxes.Entries.size(), 1u);
}

TEST_F(StartupBackup, QuitWhileTheBackupRunsAbandonsItAtOnce) {
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(Db());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                "INSERT INTO Clients SELECT 100000 + i, i % 9000, 'ООО Предприятие № ' || i, "
                "'40702810900000' || i, '7700000000', 2, 'Иванов Иван Иванович' FROM n")));
        }
        QSqlDatabase::removeDatabase(name);
    }
    // The program as it is started and closed at once, without waiting for the backup.
    FProgram = std::make_unique<TProgram>();
    FProgram->FirmFolder = FDir.path();
    ASSERT_TRUE(FProgram->Start());
    QElapsedTimer quit;
    quit.start();
    FProgram.reset();
    EXPECT_LT(quit.elapsed(), 1000);
    QTest::qWait(20);
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    const QString folder = Under(QStringLiteral("backup"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());

    // The next start makes it.
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    EXPECT_EQ(Bags(QDir(folder).filePath(Today())), 200000);
}

TEST_F(StartupBackup, ReadOnlyBackupFolderIsTold) {
    if (RanAsUnprivilegedUser()) return;
    const QString folder = Under(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    StartAndWaitForBackup();
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_THAT(FBoxes.Entries[0].Text.toStdString(),
                StartsWith(QStringLiteral("Резервная копия реестра сумок «%1» в папке «%2» не "
                                          "сделана: нет права записи в папку «%2».")
                               .arg(Db(), folder)
                               .toStdString()));
    EXPECT_TRUE(FW->isVisible());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(StartupBackup, RegisterThisDeskMayOnlyReadIsNotBackedUpAndSaysNothing) {
    if (RanAsUnprivilegedUser()) return;
    StoreThreeBags();
    ASSERT_EQ(::chmod(QFile::encodeName(Db()).constData(), 0444), 0);
    StartAndWaitForBackup();
    EXPECT_EQ(FBoxes.Texts(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(Under(QStringLiteral("backup"))));
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 3);
    ::chmod(QFile::encodeName(Db()).constData(), 0644);
}

}  // namespace
