// How the program connects to a register server: the connection string read with libpq's rules
// and written anew (UTF-8 always; a server on another machine over TLS with its certificate
// checked), a string libpq cannot read or one holding a password in a settings file refused
// without quoting it, and on a server of the test's own: the branch's authority looked for in
// ~/.postgresql/root.crt, a certificate for another name and a server without TLS refused with
// what to do, and texts stored right from a desk whose environment asks for WIN1251.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "store/PostgresConnection.h"
#include "store/PostgresRegister.h"
#include "store/RegisterFile.h"
#include "store/StoreError.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An environment variable set (or removed) for the life of the object.
using TVariable = TEnvironmentVariable;

// The variables of libpq that would decide for a string, cleared.
struct TCleanEnvironment {
    TVariable Host{"PGHOST", std::nullopt};
    TVariable HostAddress{"PGHOSTADDR", std::nullopt};
    TVariable SslMode{"PGSSLMODE", std::nullopt};
    TVariable RootCertificate{"PGSSLROOTCERT", std::nullopt};
    TVariable Service{"PGSERVICE", std::nullopt};
};

TEST(ServerConnectionString, AServerOnAnotherMachineIsCheckedByItsCertificateUnlessTheStringSays) {
    TCleanEnvironment clean;
    const struct {
        const char* Given;
        bool Steered;
    } cases[] = {
        {"host=kassa-srv dbname=kvirt user=desk1", true},
        {"host=10.1.2.3 dbname=kvirt", true},
        {"host=192.168.0.127 dbname=kvirt", true},
        {"host=2001:db8::5 dbname=kvirt", true},
        {"postgresql://desk1@kassa-srv:5433/kvirt", true},
        {"postgresql://[2001:db8::5]/kvirt", true},
        {"hostaddr=10.1.2.3 dbname=kvirt", true},
        {"host=localhost hostaddr=10.1.2.3", true},  // the name is local, the address is not
        {"host=localhost,kassa-srv dbname=kvirt", true},
        {"host=kassa-srv dbname=kvirt sslmode=disable", false},  // said, and kept
        {"host=kassa-srv sslmode=require", false},
        {"host=kassa-srv sslmode=verify-ca", false},
        {"postgresql://kassa-srv/kvirt?sslmode=prefer", false},
        {"host=localhost dbname=kvirt", false},
        {"host=LocalHost dbname=kvirt", false},
        {"host=127.0.0.1 dbname=kvirt", false},
        {"host=127.200.3.4 dbname=kvirt", false},
        {"host=::1 dbname=kvirt", false},
        {"postgresql://[::1]:5432/kvirt", false},
        {"host=/var/run/postgresql dbname=kvirt", false},
        {"postgresql://%2Fvar%2Frun%2Fpostgresql/kvirt", false},
        {"dbname=kvirt", false},  // the default socket
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given);
        const std::string prepared = ServerConnectionString(c.Given).toStdString();
        if (c.Steered)
            EXPECT_THAT(prepared, HasSubstr("sslmode=verify-full"));
        else
            EXPECT_THAT(prepared, Not(HasSubstr("sslmode=verify-full")));
        EXPECT_THAT(prepared, HasSubstr("client_encoding=UTF8"));
    }
    EXPECT_THAT(ServerConnectionString("host=kassa-srv sslmode=disable").toStdString(),
                HasSubstr("sslmode='disable'"));
}

TEST(ServerConnectionString, TheEnvironmentCountsAsTheStringWouldAndUtf8AlwaysWins) {
    TCleanEnvironment clean;
    {
        const TVariable host("PGHOST", QByteArray("kassa-srv"));
        EXPECT_THAT(ServerConnectionString("dbname=kvirt").toStdString(),
                    HasSubstr("sslmode=verify-full"));
        // A host in the string decides, not the environment.
        EXPECT_THAT(ServerConnectionString("host=localhost").toStdString(),
                    Not(HasSubstr("sslmode")));
    }
    {
        const TVariable mode("PGSSLMODE", QByteArray("require"));
        EXPECT_THAT(ServerConnectionString("host=kassa-srv").toStdString(),
                    Not(HasSubstr("verify-full")));
    }
    const std::string prepared = ServerConnectionString(
                                     "host=localhost client_encoding=WIN1251 dbname='касса 1' "
                                     "application_name='it\\'s \\\\ mine'")
                                     .toStdString();
    EXPECT_THAT(prepared, Not(HasSubstr("WIN1251")));
    EXPECT_THAT(prepared, HasSubstr("client_encoding=UTF8"));
    // Values with spaces, quotes and backslashes are written back as libpq reads them.
    EXPECT_THAT(prepared, HasSubstr("dbname='касса 1'"));
    EXPECT_THAT(prepared, HasSubstr("application_name='it\\'s \\\\ mine'"));
}

// Strings libpq cannot read, each with a password's piece that its own message would quote.
const char* const kUnreadable[] = {
    "host=kassa-srv user=desk1 sekret-77 dbname=kvirt",
    "host=kassa-srv pasword=sekret-77",
    "host='kassa-srv password=sekret-77",
    "postgresql://desk1:sekret-77@[kassa-srv/kvirt",
    "postgresql://kassa-srv/kvirt?pasword=sekret-77",
};

TEST(ServerConnectionString, AStringLibpqCannotReadIsNamedByWhereItCameFromNeverQuoted) {
    const QString ini = QStringLiteral("/home/kassa/Реестр/register.ini");
    for (const char* given : kUnreadable) {
        SCOPED_TRACE(given);
        for (const QString& file : {ini, QString()}) {
            try {
                ServerConnectionString(given, file);
                ADD_FAILURE() << "read";
            } catch (const EStoreError& error) {
                const std::string message = error.Message().toStdString();
                EXPECT_THAT(message, StartsWith("Не удалось прочитать строку подключения к серверу "
                                                "реестра "));
                EXPECT_THAT(message,
                            HasSubstr(file.isEmpty() ? std::string("в командной строке (--server)")
                                                     : "в файле «" + ini.toStdString() + "»"));
                EXPECT_THAT(message, Not(HasSubstr("sekret")));
            }
        }
    }
}

TEST(ServerConnectionString, APasswordInASettingsFileIsRefusedPointingToPgpass) {
    const QString ini = QStringLiteral("/home/kassa/register.ini");
    for (const char* given : {"host=kassa-srv dbname=kvirt user=desk1 password=sekret-77",
                              "postgresql://desk1:sekret-77@kassa-srv/kvirt",
                              "postgresql://kassa-srv/kvirt?user=desk1&password=sekret-77"}) {
        SCOPED_TRACE(given);
        try {
            ServerConnectionString(given, ini);
            ADD_FAILURE() << "a password in register.ini was taken";
        } catch (const EStoreError& error) {
            const std::string message = error.Message().toStdString();
            EXPECT_THAT(message, StartsWith("В файле «/home/kassa/register.ini» указан пароль "
                                            "сервера реестра"));
            EXPECT_THAT(message, HasSubstr("~/.pgpass"));
            EXPECT_THAT(message, Not(HasSubstr("sekret")));
        }
        // Given on the command line, it is libpq's business.
        EXPECT_THAT(ServerConnectionString(given).toStdString(), HasSubstr("sekret-77"));
    }
}

// ---------------------------------------------------------------------------------------------
// On a server of the test's own

class ServerConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
        CreateServerRegister(Server().TcpConnection(FDatabase));
    }
    // The server under a name of another machine, reached at this machine's address: the
    // program steers it to verify-full by itself.
    QString Remote(const QString& name = QStringLiteral("kassa.branch.test")) const {
        return QStringLiteral(
                   "host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=kvirt "
                   "connect_timeout=5")
            .arg(name)
            .arg(Server().Port())
            .arg(FDatabase);
    }
    // The message of a failed load of `connection`.
    static std::string LoadFailure(const QString& connection) {
        try {
            TForm2 form;
            form.SetServer(connection);
            form.Load();
        } catch (const EStoreError& error) {
            return error.Message().toStdString();
        }
        ADD_FAILURE() << "opened " << connection.toStdString();
        return {};
    }
    void PutRootCertificate() {
        ASSERT_TRUE(QDir(FHome.path()).mkpath(".postgresql"));
        ASSERT_TRUE(
            QFile::copy(Server().AuthorityCertificate(), FHome.filePath(".postgresql/root.crt")));
    }

    TCleanEnvironment FClean;
    QTemporaryDir FHome;
    const TVariable FHomeVariable{"HOME", FHome.path().toLocal8Bit()};
    QString FDatabase;
};

TEST_F(ServerConnection, AServerOnAnotherMachineIsReachedOnlyWithTheBranchesAuthority) {
    const std::string missing = LoadFailure(Remote());
    EXPECT_THAT(missing, StartsWith(QStringLiteral("Не удалось подключиться к серверу реестра "
                                                   "(сервер kassa.branch.test, порт %1, база %2): "
                                                   "нет сертификата центра сертификации филиала "
                                                   "«%3/.postgresql/root.crt»")
                                        .arg(Server().Port())
                                        .arg(FDatabase, FHome.path())
                                        .toStdString()));
    EXPECT_THAT(missing, HasSubstr("scripts/register-server.sh"));

    PutRootCertificate();
    Server().Sql(FDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('по TLS')");
    TForm2 form;
    form.SetServer(Remote());
    form.Load();  // the server takes no plain connection over TCP: this one is TLS
    EXPECT_EQ(form.ADOTable1WideStringField->AsString(), "по TLS");

    // A certificate for another name is not the server's.
    const std::string other = LoadFailure(Remote("kassa-other.test"));
    EXPECT_THAT(other, StartsWith("Не удалось подключиться к серверу реестра (сервер "
                                  "kassa-other.test"));
    EXPECT_THAT(other, HasSubstr("kassa-other.test"));
    EXPECT_THAT(other, HasSubstr("быть одним из имён в его сертификате"));
}

TEST_F(ServerConnection, AServerWithoutTlsIsRefusedSayingWhatToDo) {
    PutRootCertificate();
    Server().Stop();
    Server().Start(false);
    ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
    const std::string message = LoadFailure(Remote());
    Server().Stop();
    Server().Start();
    EXPECT_THAT(message, StartsWith("Не удалось подключиться к серверу реестра (сервер "
                                    "kassa.branch.test"));
    EXPECT_THAT(message, HasSubstr("сервер должен принимать TLS (его настраивает "
                                   "scripts/register-server.sh)"));
    EXPECT_THAT(message, HasSubstr(FHome.filePath(".postgresql/root.crt").toStdString()));
}

TEST_F(ServerConnection, ADeskWhoseEnvironmentAsksForWin1251StoresItsTextsRight) {
    const QTemporaryDir folder;
    const QString source = folder.filePath("old.mdb");
    WriteRegister(source,
                  {Bag("101", 1, "ООО «Ёлка»", QVariant(), QVariant(), QVariant(), "Щукин Ю. Э.")});
    const QString database = Server().NewDatabase();
    std::vector<QStringList> read;
    {
        const TVariable encoding("PGCLIENTENCODING", QByteArray("WIN1251"));
        ImportRegisterToServer(source, Server().TcpConnection(database));
        TForm2 form;
        form.SetServer(Server().TcpConnection(database));
        form.Load();
        TADOTable& table = *form.ADOTable1;
        table.Insert();
        form.ADOTable1WideStringField->SetAsString("102");
        form.ADOTable1WideStringField2->SetAsString("АО «Пчёлка»");
        table.Post();
        // A connection made anew after the server came back talks UTF-8 too.
        Server().Stop();
        Server().Start();
        table.Insert();
        form.ADOTable1WideStringField->SetAsString("103");
        EXPECT_THROW(table.Post(), EStoreError);  // the connection went with the server
        table.Post();
        form.ADOTable1WideStringField2->SetAsString("ИП Жуков");
        table.Post();
        TForm2 again;
        again.SetServer(Server().TcpConnection(database));
        again.Load();
        read = GridTexts(*again.ADOTable1);
    }
    const std::vector<QStringList> expected = {
        {"101", "1", "ООО «Ёлка»", "", "", "", "Щукин Ю. Э."},
        {"102", "", "АО «Пчёлка»", "", "", "", ""},
        {"103", "", "ИП Жуков", "", "", "", ""},
    };
    EXPECT_EQ(read, expected);
    EXPECT_EQ(
        Server().Sql(database,
                     "SELECT \"Номер сумки\", coalesce(\"Получатель\", ''), "
                     "coalesce(\"ФИО\", '') FROM \"Clients\" ORDER BY id"),
        QStringList({"101\tООО «Ёлка»\tЩукин Ю. Э.", "102\tАО «Пчёлка»\t", "103\tИП Жуков\t"}));
}

}  // namespace
