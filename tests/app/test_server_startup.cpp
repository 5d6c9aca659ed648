// The program started on a register that register.ini puts on a PostgreSQL server: the window on
// the server's bags, F5 showing another desk's bag, and a server that cannot be reached.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "AppFixture.h"
#include "store/PostgresEngine.h"
#include "tests/support/PostgresServer.h"

namespace {

TPostgresServer& Server() {
    static TPostgresServer server;
    return server;
}

class ServerStartup : public AppFixture {
protected:
    void WriteSettings(const QString& connection) {
        QFile ini(QDir(FDir.path()).filePath("register.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[register]\r\nserver=" + connection + "\r\n").toUtf8());
    }
};

TEST_F(ServerStartup, TheWindowShowsTheServersBagsAndF5TheOtherDesksNewOne) {
    if (!Server().Ok()) GTEST_SKIP() << Server().Problem().toStdString();
    const QString database = Server().NewDatabase();
    CreateServerRegister(Server().TcpConnection(database));
    Server().Sql(database,
                 "INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\", \"Получатель\") "
                 "VALUES ('501', 5, 'ООО «Сервер»')");
    WriteSettings(Server().TcpConnection(database));
    Start();
    EXPECT_EQ(FW->DBEdit1->text(), "501");
    EXPECT_EQ(FW->DBEdit2->text(), "ООО «Сервер»");
    EXPECT_TRUE(QString::fromStdU16String(FW->QRCode().Text()).startsWith("№ сумки:501;"));
    Server().Sql(database, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('502')");
    QTest::keyClick(FW, Qt::Key_F5);
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 2);
    EXPECT_EQ(FW->DBEdit1->text(), "501");
    // The local register file beside it is not the register now.
    EXPECT_EQ(StoredRows().size(), 0u);
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

TEST_F(ServerStartup, AServerThatCannotBeReachedEndsTheStartUpWithItsName) {
    WriteSettings("host=127.0.0.1 port=1 dbname=kvirt user=desk password=sekret connect_timeout=3");
    FProgram = std::make_unique<TProgram>();
    FProgram->FirmFolder = FDir.path();
    EXPECT_FALSE(FProgram->Start());
    ASSERT_EQ(FBoxes.Entries.size(), 1u);
    EXPECT_EQ(FBoxes.Entries[0].Kind, "error");
    EXPECT_TRUE(FBoxes.Entries[0].Text.startsWith(
        "Не удалось подключиться к серверу реестра (сервер 127.0.0.1, порт 1, база kvirt)"))
        << FBoxes.Entries[0].Text.toStdString();
    EXPECT_FALSE(FBoxes.Entries[0].Text.contains("sekret"));
}

}  // namespace
