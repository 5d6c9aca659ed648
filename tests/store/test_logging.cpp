// What the store tells an administrator through Qt's logging: one category a module, warnings on
// and debug lines off until the rules enable them; a reconnect, a refused backup and a backup
// made each leave their line, and no line holds the connection's password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>

#include "store/StoreError.h"
#include "store/StoreLog.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresConnection.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/upkeep/RegisterBackup.h"
#include "support/StoreTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(StoreLogging, EachModuleHasItsCategoryWithDebugLinesOffUntilTheRulesEnableThem) {
    const struct {
        const QLoggingCategory& Category;
        const char* Name;
    } categories[] = {
        {LogStore(), "kvirt.store"},
        {LogServer(), "kvirt.server"},
        {LogImport(), "kvirt.import"},
        {LogBackup(), "kvirt.backup"},
    };
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    for (const auto& c : categories) {
        SCOPED_TRACE(c.Name);
        EXPECT_STREQ(c.Category.categoryName(), c.Name);
        EXPECT_FALSE(c.Category.isDebugEnabled());
        EXPECT_TRUE(c.Category.isInfoEnabled());
        EXPECT_TRUE(c.Category.isWarningEnabled());
    }
    // As QT_LOGGING_RULES="kvirt.*.debug=true" sets them.
    QLoggingCategory::setFilterRules(QStringLiteral("kvirt.*.debug=true"));
    for (const auto& c : categories) EXPECT_TRUE(c.Category.isDebugEnabled()) << c.Name;
    QLoggingCategory::setFilterRules(QStringLiteral("kvirt.backup.warning=false"));
    EXPECT_FALSE(LogBackup().isWarningEnabled());
    EXPECT_TRUE(LogServer().isWarningEnabled());
}

TEST(StoreLogging, ABackupMadeAndABackupRefusedEachLeaveTheirLine) {
    QTemporaryDir folder;
    WriteRegister(folder.filePath(QStringLiteral("db.mdb")), {Bag("1", 1), Bag("2", 2)});
    const QDateTime now(QDate(2027, 1, 5), QTime(9, 0));
    TLogCapture log;
    const QString backups = folder.filePath(QStringLiteral("backup"));
    const TBackupReport made = BackupRegister(folder.filePath(QStringLiteral("db.mdb")), backups,
                                              now, 30, TBackupNaming::DayOnce);
    EXPECT_EQ(
        log.Texts(QStringLiteral("kvirt.backup"), QtInfoMsg),
        QStringList({QStringLiteral("Резервная копия «%1» сделана: 2 сумки").arg(made.Path)}));

    // The folder for the backups is a file.
    const QString notFolder = folder.filePath(QStringLiteral("not-a-folder"));
    QFile file(notFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QString message;
    try {
        BackupRegister(folder.filePath(QStringLiteral("db.mdb")), notFolder, now, 30,
                       TBackupNaming::DayOnce);
        ADD_FAILURE() << "a backup into a file was made";
    } catch (const EStoreError& error) {
        message = error.Message();
    }
    EXPECT_EQ(log.Texts(QStringLiteral("kvirt.backup"), QtWarningMsg), QStringList({message}));
    EXPECT_THAT(message.toStdString(), HasSubstr(notFolder.toStdString()));
}

// A desk whose connection the server cut: the reconnect is told as a warning, its success as
// information, the engine's open only with the debug lines on; the password of the connection
// string is in none of them.
TEST(StoreLogging, AReconnectIsToldWithoutThePassword) {
    ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
    const QString database = Server().NewDatabase();
    CreateServerRegister(Server().SocketConnection(database));
    const QString secret = QStringLiteral("Sekret-42-пароль");
    TEngineTable table{RegisterTableName(), {}};
    for (const QString& column : RegisterColumns()) table.Columns.push_back({column});
    const QString connection =
        Server().SocketConnection(database) + QStringLiteral(" password='%1'").arg(secret);
    const QString server = DescribeServer(connection);

    TLogCapture log;
    {
        TPostgresEngine quiet(connection);
        quiet.Open(table);
    }
    EXPECT_THAT(log.Texts(QStringLiteral("kvirt.server"), QtDebugMsg), IsEmpty());
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QLoggingCategory::setFilterRules(QStringLiteral("kvirt.server.debug=true"));

    TPostgresEngine engine(connection);
    engine.Open(table);
    EXPECT_THAT(
        log.Texts(QStringLiteral("kvirt.server"), QtDebugMsg).join('\n').toStdString(),
        HasSubstr(QStringLiteral("Реестр на сервере (%1) открыт").arg(server).toStdString()));
    Server().Sql(database,
                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                 "datname = current_database() AND pid <> pg_backend_pid()");
    EXPECT_THROW(engine.RowExists(1, TWriteKind::Delete), EStoreError);
    EXPECT_FALSE(engine.RowExists(1, TWriteKind::Post));
    EXPECT_EQ(log.Texts(QStringLiteral("kvirt.server"), QtWarningMsg),
              QStringList({QStringLiteral("Связь с сервером реестра (%1) потеряна: подключение "
                                          "заново")
                               .arg(server)}));
    EXPECT_EQ(log.Texts(QStringLiteral("kvirt.server"), QtInfoMsg),
              QStringList({QStringLiteral("Сервер реестра (%1): подключено заново").arg(server)}));
    EXPECT_THAT(log.All().toStdString(), Not(HasSubstr(secret.toStdString())));
    EXPECT_THAT(log.All().toStdString(), Not(HasSubstr("password")));
}

}  // namespace
