// The schema's version of a register file (PRAGMA user_version) and of a register on a server
// (the one row of "ClientsVersion"): a register made now records its version, one made before
// gets it from what it holds at its first write or upgrade, the upgrade steps run in order from
// the stored version, and a register newer than the program is refused with both versions named
// and nothing changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include "store/DataModuleUnit.h"
#include "store/StoreError.h"
#include "store/schema/FileVersion.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/ServerSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/server/ServerUpgrade.h"
#include "store/sqlite/RegisterFile.h"
#include "store/upkeep/RegisterBackup.h"
#include "store/upkeep/RegisterImport.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::AllOf;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// A register file

class FileVersions : public StoreTest {
protected:
    // The file's recorded version and whether it has the history's table, read by another
    // program.
    QString State() {
        Peer peer(Path());
        const std::vector<QStringList> rows =
            peer.Select(QStringLiteral("SELECT (SELECT user_version FROM pragma_user_version), "
                                       "EXISTS (SELECT 1 FROM sqlite_master WHERE name = "
                                       "'ClientsHistory')"));
        return rows.at(0).join(QLatin1Char('/'));
    }
    void PostOneBag(const QString& number) {
        Table().Insert();
        Form().ADOTable1WideStringField->SetAsString(number);
        Table().Post();
    }
};

TEST_F(FileVersions, AFileGetsTheProgramsVersionAtItsFirstWriteWhateverItWasMadeWith) {
    const struct {
        const char* What;
        QStringList Make;    // run by another program on an empty file
        const char* Before;  // version / history table, before the first write
    } cases[] = {
        {"made by the program", RegisterSchemaStatements(), "1/0"},
        {"made by another program: no version recorded",
         {RegisterTableStatement(), RegisterIndexStatement()},
         "0/0"},
        // The history's table without a version: a file of the program from before the version
        // was recorded, its history kept.
        {"made before the version was recorded, with its history",
         {RegisterTableStatement(), RegisterIndexStatement(),
          QStringLiteral("CREATE TABLE \"ClientsHistory\" (id INTEGER PRIMARY KEY, \"when\" text "
                         "NOT NULL, desk text NOT NULL, who text NOT NULL, what text NOT NULL, "
                         "\"key\" integer, source text, \"count\" integer, before text, after "
                         "text)"),
          QStringLiteral("INSERT INTO \"ClientsHistory\" (\"when\", desk, who, what) VALUES "
                         "('2026-01-01T00:00:00.000Z', 'old', 'old', 'import')")},
         "0/1"},
        // A file whose version says it has the history, but whose table another program
        // dropped: the table is made again.
        {"of the program's version without its history's table",
         {RegisterTableStatement(), RegisterIndexStatement(),
          QStringLiteral("PRAGMA user_version = 2")},
         "2/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(Path());
        {
            Peer peer(Path());
            for (const QString& statement : c.Make) peer.Exec(statement);
        }
        EXPECT_EQ(State(), QString::fromLatin1(c.Before));
        LoadExisting();
        // Reading changes nothing.
        EXPECT_EQ(State(), QString::fromLatin1(c.Before));
        PostOneBag(QStringLiteral("1"));
        EXPECT_EQ(State(), QStringLiteral("%1/1").arg(kRegisterFileVersion));
        Peer peer(Path());
        EXPECT_EQ(
            peer.Select(QStringLiteral("SELECT what FROM \"ClientsHistory\" ORDER BY id")).back(),
            QStringList({QStringLiteral("insert")}));
        FForm.reset();
    }
}

TEST_F(FileVersions, ARegisterBroughtOverIsOfTheProgramsVersion) {
    WriteRegister(FDir.filePath(QStringLiteral("old.mdb")), {Bag("1", 1), Bag("2", 2)});
    const QString target = FDir.filePath(QStringLiteral("new"));
    ASSERT_TRUE(QDir().mkpath(target));
    ImportRegister(FDir.filePath(QStringLiteral("old.mdb")), target);
    Peer peer(QDir(target).filePath(QStringLiteral("db.mdb")));
    EXPECT_EQ(peer.Select(QStringLiteral("SELECT user_version FROM pragma_user_version")),
              std::vector<QStringList>({{QString::number(kRegisterFileVersion)}}));
}

// A file a newer program made or upgraded: refused at the open, at a write when the newer program
// changed it since the open, and as a backup to restore; its bytes untouched every time.
TEST_F(FileVersions, AFileNewerThanTheProgramIsRefusedAndLeftAsItIs) {
    const int newer = kRegisterFileVersion + 1;
    const auto named =
        AllOf(HasSubstr(QStringLiteral("версии %1").arg(newer).toStdString()),
              HasSubstr(QStringLiteral("до %1").arg(kRegisterFileVersion).toStdString()));
    WriteRegister(Path(), {Bag("1", 1)});
    Peer(Path()).Exec(QStringLiteral("PRAGMA user_version = %1").arg(newer));
    const FileSnapshot before = FileSnapshot::Of(Path());
    try {
        LoadExisting();
        ADD_FAILURE() << "opened a register of a newer version";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), named);
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Реестр не открыт"));
    }
    EXPECT_TRUE(FileSnapshot::Of(Path()) == before);

    // Opened while it was of the program's version; then a newer program upgraded it.
    FForm.reset();
    Peer(Path()).Exec(QStringLiteral("PRAGMA user_version = 0"));
    LoadExisting();
    Peer(Path()).Exec(QStringLiteral("PRAGMA user_version = %1").arg(newer));
    const std::vector<Values> stored = Stored();
    try {
        PostOneBag(QStringLiteral("2"));
        ADD_FAILURE() << "wrote a register of a newer version";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), named);
    }
    Table().Cancel();
    EXPECT_EQ(Stored(), stored);
    FForm.reset();

    // A backup of it is not restored over a register the program opens.
    const QString backup = FDir.filePath(QStringLiteral("copy.mdb"));
    ASSERT_TRUE(QFile::copy(Path(), backup));
    const QString current = FDir.filePath(QStringLiteral("current"));
    ASSERT_TRUE(QDir().mkpath(current));
    WriteRegister(QDir(current).filePath(QStringLiteral("db.mdb")), {Bag("9", 9)});
    const FileSnapshot kept = FileSnapshot::Of(QDir(current).filePath(QStringLiteral("db.mdb")));
    try {
        RestoreRegister(backup, current, QDateTime(QDate(2027, 1, 5), QTime(9, 0)));
        ADD_FAILURE() << "restored a backup of a newer version";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), named);
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Восстановление не выполнено"));
    }
    EXPECT_TRUE(FileSnapshot::Of(QDir(current).filePath(QStringLiteral("db.mdb"))) == kept);
}

// ---------------------------------------------------------------------------------------------
// A register on a server

class ServerVersions : public ServerRegisterTest {
protected:
    QStringList Version() const { return Sql("SELECT version FROM \"ClientsVersion\""); }
    // What the register holds, to show an upgrade refused or done twice changed nothing.
    QStringList Parts() const {
        return Sql(
            "SELECT (SELECT count(*) FROM pg_class WHERE relnamespace = "
            "'public'::regnamespace), (SELECT count(*) FROM pg_proc WHERE pronamespace = "
            "'public'::regnamespace), (SELECT count(*) FROM pg_trigger WHERE tgrelid = "
            "'\"Clients\"'::regclass), (SELECT count(*) FROM pg_constraint WHERE conrelid "
            "= '\"Clients\"'::regclass), (SELECT count(*) FROM pg_attribute WHERE "
            "attrelid = '\"ClientsPaging\"'::regclass AND attnum > 0 AND NOT "
            "attisdropped)");
    }
};

constexpr char kDropHistory[] =
    "DROP TRIGGER \"ClientsHistoryWrite\" ON \"Clients\"; DROP FUNCTION "
    "\"ClientsHistoryWrite\"(); DROP TABLE \"ClientsHistory\"";
constexpr char kDropSystem[] = "ALTER TABLE \"ClientsPaging\" DROP COLUMN system";
// The writes sent once: their table and the three functions whose first argument is the id.
constexpr char kDropSentOnce[] =
    "DO $drop$ DECLARE f regprocedure; BEGIN FOR f IN SELECT oid FROM pg_proc WHERE "
    "pronamespace = 'public'::regnamespace AND proname IN ('ClientsAdd', 'ClientsChange', "
    "'ClientsRemove') AND proargtypes[0] = 'uuid'::regtype LOOP EXECUTE 'DROP FUNCTION ' || f; "
    "END LOOP; END $drop$; DROP TABLE \"ClientsSent\"";
// The writes of version 5, and with them those sent once, which call them.
const QString kDropWrites =
    QString::fromLatin1(kDropSentOnce) +
    "; DO $drop$ DECLARE f regprocedure; BEGIN FOR f IN SELECT oid FROM pg_proc WHERE "
    "pronamespace = 'public'::regnamespace AND proname IN ('ClientsAdd', 'ClientsChange', "
    "'ClientsRemove', 'ClientsNumberFree') LOOP EXECUTE 'DROP FUNCTION ' || f; END LOOP; END "
    "$drop$; ALTER TABLE \"Clients\" DROP CONSTRAINT \"Clients_id_positive\"";

TEST_F(ServerVersions, EachVersionIsUpgradedByTheStepsFromItsOwnAndASecondUpgradeDoesNothing) {
    const QStringList made = Parts();
    EXPECT_EQ(Version(), QStringList({QString::number(kServerRegisterVersion)}));
    const struct {
        const char* What;
        QStringList Make;  // from a register made now
        int From;
        bool History, Writes;
    } cases[] = {
        {"version 2, stored",
         {kDropHistory, kDropSystem, kDropWrites, "UPDATE \"ClientsVersion\" SET version = 2"},
         2,
         true,
         true},
        {"version 4, stored",
         {kDropWrites, "UPDATE \"ClientsVersion\" SET version = 4"},
         4,
         false,
         true},
        {"version 5, stored",
         {kDropSentOnce, "UPDATE \"ClientsVersion\" SET version = 5"},
         5,
         false,
         false},
        // Made before the version table: the version told from what the register holds.
        {"version 2, told", {"DROP TABLE \"ClientsVersion\"", kDropHistory}, 2, true, false},
        {"version 3, told", {"DROP TABLE \"ClientsVersion\"", kDropSystem}, 3, false, false},
        {"version 4, told", {"DROP TABLE \"ClientsVersion\"", kDropWrites}, 4, false, true},
        {"version 5, told", {"DROP TABLE \"ClientsVersion\"", kDropSentOnce}, 5, false, false},
        {"version 6, told", {"DROP TABLE \"ClientsVersion\""}, 6, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Connection());
        for (const QString& statement : c.Make) Done(statement);
        const TServerUpgrade upgrade = UpgradeServerRegister(Connection());
        EXPECT_TRUE(upgrade.Upgraded);
        EXPECT_EQ(upgrade.FromVersion, c.From);
        EXPECT_EQ(upgrade.ToVersion, kServerRegisterVersion);
        EXPECT_FALSE(upgrade.PagingAdded);
        EXPECT_EQ(upgrade.HistoryAdded, c.History);
        EXPECT_EQ(upgrade.WritesAdded, c.Writes);
        EXPECT_EQ(Version(), QStringList({QString::number(kServerRegisterVersion)}));
        EXPECT_EQ(Parts(), made);
        const TServerUpgrade again = UpgradeServerRegister(Connection());
        EXPECT_FALSE(again.Upgraded);
        EXPECT_EQ(again.FromVersion, kServerRegisterVersion);
    }
}

TEST_F(ServerVersions, ARegisterWithoutWhatItsVersionHoldsIsRefusedAndLeftAsItIs) {
    Done(kDropSentOnce);
    const QStringList parts = Parts();
    try {
        UpgradeServerRegister(Connection());
        ADD_FAILURE() << "upgraded a register without what its version holds";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    AllOf(HasSubstr("не обновлён, ничего не изменено"),
                          HasSubstr(QStringLiteral("реестр версии %1 не держит всего, что есть в "
                                                   "версии %1")
                                        .arg(kServerRegisterVersion)
                                        .toStdString())));
    }
    EXPECT_EQ(Parts(), parts);
}

// A register a newer program upgraded: the upgrade and a desk's open refuse it, naming both
// versions, and change nothing.
TEST_F(ServerVersions, ARegisterNewerThanTheProgramIsRefusedByTheUpgradeAndTheDesk) {
    const int newer = kServerRegisterVersion + 1;
    Done(QStringLiteral("UPDATE \"ClientsVersion\" SET version = %1").arg(newer));
    const auto named =
        AllOf(HasSubstr(QStringLiteral("версии %1").arg(newer).toStdString()),
              HasSubstr(QStringLiteral("до %1").arg(kServerRegisterVersion).toStdString()));
    const QStringList parts = Parts();
    try {
        UpgradeServerRegister(Connection());
        ADD_FAILURE() << "upgraded a register of a newer version";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), named);
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("не обновлён"));
    }
    EXPECT_EQ(Parts(), parts);
    EXPECT_EQ(Version(), QStringList({QString::number(newer)}));

    TPostgresEngine engine(Connection());
    TEngineTable table{QString::fromLatin1(kRegisterTable), {}};
    for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
    try {
        engine.Open(table);
        ADD_FAILURE() << "a desk opened a register of a newer version";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), named);
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("Реестр не открыт"));
    }
    EXPECT_FALSE(engine.Opened());
}

}  // namespace
