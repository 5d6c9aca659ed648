// The program started on a register that register.ini puts on a PostgreSQL server: the window on
// the server's bags, F5 showing another desk's bag, and a server that cannot be reached.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "AppFixture.h"
#include "store/server/PostgresConnection.h"
#include "store/server/ServerCreate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresServer.h"

namespace {

class ServerStartup : public AppFixture {
protected:
    void WriteSettings(const QString& connection) {
        QFile ini(QDir(FDir.path()).filePath("register.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[register]\r\nserver=" + connection + "\r\n").toUtf8());
    }
    // The one error message of a start-up that fails, up to its server's name; before it, the
    // questions the operator answered (Cancel, unless answers are queued).
    QString FailedStartMessage(int questions = 0) {
        FProgram = std::make_unique<TProgram>();
        FProgram->FirmFolder = FDir.path();
        EXPECT_FALSE(FProgram->Start());
        const size_t count = size_t(questions) + 1;
        if (FBoxes.Entries.size() != count || FBoxes.Entries.back().Kind != "error") {
            ADD_FAILURE() << FBoxes.Texts().join(" | ").toStdString();
            return QString();
        }
        for (int i = 0; i < questions; ++i) EXPECT_EQ(FBoxes.Entries[size_t(i)].Kind, "question");
        const QString text = FBoxes.Entries.back().Text;
        const qsizetype end = text.indexOf(QStringLiteral("): "));
        return text.startsWith(QStringLiteral("Не удалось подключиться")) && end > 0
                   ? text.left(end + 1)
                   : text;
    }
};

TEST_F(ServerStartup, TheWindowShowsTheServersBagsAndF5TheOtherDesksNewOne) {
    ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
    const QString database = Server().NewDatabase();
    CreateServerRegister(Server().TcpConnection(database));
    Server().Sql(database,
                 "INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\", \"Получатель\") "
                 "VALUES ('501', 5, 'ООО «Сервер»')");
    WriteSettings(Server().TcpConnection(database));
    TLogCapture log;
    Start();
    EXPECT_EQ(log.Texts("kvirt.window", QtInfoMsg),
              QStringList({QStringLiteral("Реестр сумок открыт: сервер (%1)")
                               .arg(DescribeServer(Server().TcpConnection(database)))}));
    EXPECT_EQ(FW->DBEdit1->text(), "501");
    EXPECT_EQ(FW->DBEdit2->text(), "ООО «Сервер»");
    EXPECT_TRUE(QString::fromStdU16String(FW->QRCode().Text()).startsWith("№ сумки:501;"));
    Server().Sql(database, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('502')");
    QTest::keyClick(FW, Qt::Key_F5);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 2);
    EXPECT_EQ(FW->DBEdit1->text(), "501");
    // The local register file beside it is not the register now, and the program makes no
    // backup of either: the server's own dumps are its copies.
    EXPECT_EQ(StoredRows().size(), 0u);
    EXPECT_FALSE(QFileInfo::exists(QDir(FDir.path()).filePath(QStringLiteral("backup"))));
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// Offered to work without it, and answered Cancel: the start-up ends as it did before the desks
// could work without their server.
TEST_F(ServerStartup, AServerThatCannotBeReachedEndsTheStartUpWithItsNameOnCancel) {
    WriteSettings("host=127.0.0.1 port=1 dbname=kvirt user=desk connect_timeout=3");
    TLogCapture log;
    EXPECT_EQ(FailedStartMessage(1),
              "Не удалось подключиться к серверу реестра (сервер 127.0.0.1, порт 1, база kvirt)");
    ASSERT_FALSE(FBoxes.Entries.empty());
    EXPECT_TRUE(
        FBoxes.Entries[0].Text.startsWith("Не удалось подключиться к серверу реестра "
                                          "(сервер 127.0.0.1, порт 1, база kvirt)"));
    EXPECT_TRUE(FBoxes.Entries[0].Text.contains("Работать без сервера?"));
    // The administrator reads what the operator was told, and that the program ended.
    const QStringList server = log.Texts("kvirt.server", QtWarningMsg);
    ASSERT_EQ(server.size(), 1) << log.All().toStdString();
    EXPECT_TRUE(
        server[0].startsWith("Сервер реестра (сервер 127.0.0.1, порт 1, база kvirt) не "
                             "ответил: "))
        << server[0].toStdString();
    EXPECT_EQ(log.Texts("kvirt.window", QtWarningMsg),
              QStringList({"Реестр сумок не открыт, программа завершается: причина показана "
                           "оператору"}));
}

// What register.ini may not hold: a password (it belongs in ~/.pgpass), or a string libpq cannot
// read, whose libpq message would quote the text around the fault.
TEST_F(ServerStartup, ASettingsFileWithAPasswordOrAnUnreadableStringIsRefusedNamingTheFile) {
    const QString ini = QDir(FDir.path()).filePath("register.ini");
    const struct {
        const char* Connection;
        QString Start;
    } cases[] = {
        {"host=127.0.0.1 port=1 dbname=kvirt user=desk password=sekret-77",
         QStringLiteral("В файле «%1» указан пароль сервера реестра").arg(ini)},
        {"postgresql://desk:sekret-77@127.0.0.1:1/kvirt",
         QStringLiteral("В файле «%1» указан пароль сервера реестра").arg(ini)},
        {"host=127.0.0.1 user=desk sekret-77 dbname=kvirt",
         QStringLiteral("Не удалось прочитать строку подключения к серверу реестра в файле «%1»")
             .arg(ini)},
        {"host=127.0.0.1 pasword=sekret-77", QStringLiteral("Не удалось прочитать строку "
                                                            "подключения к серверу реестра в "
                                                            "файле «%1»")
                                                 .arg(ini)},
        {"postgresql://desk:sekret-77@[127.0.0.1/kvirt",
         QStringLiteral("Не удалось прочитать строку подключения к серверу реестра в файле «%1»")
             .arg(ini)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Connection);
        FBoxes.Entries.clear();
        WriteSettings(c.Connection);
        const QString message = FailedStartMessage();
        EXPECT_TRUE(message.startsWith(c.Start)) << message.toStdString();
        EXPECT_FALSE(message.contains("sekret")) << message.toStdString();
        if (message.contains("пароль")) {
            EXPECT_TRUE(message.contains("~/.pgpass"));
        }
    }
}

// register.ini naming the server by a name of another machine: the program reaches it over TLS
// only, with the branch's authority in ~/.postgresql/root.crt, and says where that file goes
// when it is missing.
TEST_F(ServerStartup, AServerOnAnotherMachineOpensOnlyWithTheBranchesAuthority) {
    ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
    const QTemporaryDir home;
    // The operator's home, where libpq looks for root.crt, for this test only.
    const TEnvironmentVariable homeVariable("HOME", home.path().toLocal8Bit());
    const QString database = Server().NewDatabase();
    CreateServerRegister(Server().TcpConnection(database));
    Server().Sql(database, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('по TLS')");
    WriteSettings(QStringLiteral("host=kassa.branch.test hostaddr=127.0.0.1 port=%1 dbname=%2 "
                                 "user=kvirt connect_timeout=5")
                      .arg(Server().Port())
                      .arg(database));
    const QString root = QDir(home.path()).filePath(".postgresql/root.crt");
    EXPECT_EQ(FailedStartMessage(),
              QStringLiteral("Не удалось подключиться к серверу реестра (сервер kassa.branch.test, "
                             "порт %1, база %2)")
                  .arg(Server().Port())
                  .arg(database));
    EXPECT_TRUE(FBoxes.Entries.size() == 1 &&
                FBoxes.Entries[0].Text.contains(
                    QStringLiteral("нет сертификата центра сертификации филиала «%1»").arg(root)))
        << FBoxes.Texts().join(" | ").toStdString();

    FBoxes.Entries.clear();
    FProgram.reset();
    QDir().mkpath(QFileInfo(root).path());
    QFile::copy(Server().AuthorityCertificate(), root);
    Start();
    EXPECT_EQ(FW->DBEdit1->text(), "по TLS");
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

}  // namespace
