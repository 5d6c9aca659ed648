// How the program connects to a register server: the connection string read with libpq's rules
// and written anew (UTF-8 always; a server on another machine over TLS with its certificate
// checked), a string libpq cannot read or one holding a password in a settings file refused
// without quoting it, and on a server of the test's own: the branch's authority looked for in
// ~/.postgresql/root.crt, a certificate for another name and a server without TLS refused with
// what to do, and texts stored right from a desk whose environment asks for WIN1251.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <thread>

#include "store/StoreError.h"
#include "store/server/PostgresConnection.h"
#include "store/server/ServerCreate.h"
#include "store/upkeep/ServerImport.h"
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
    TVariable ServiceFile{"PGSERVICEFILE", std::nullopt};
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
        // This machine is 127.0.0.1 and ::1 alone: another loopback address may be a namespace's
        // or a forwarder's, and a name this machine only if every address it has is.
        {"host=127.200.3.4 dbname=kvirt", true},
        {"host=127.0.0.2 dbname=kvirt", true},
        {"hostaddr=127.0.0.2 dbname=kvirt", true},
        {"host=::ffff:127.0.0.1 dbname=kvirt", false},
        {"host=kassa-srv.invalid dbname=kvirt", true},  // a name that does not resolve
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

// The connection libpq makes decides, not the string's text alone: a service's settings (named
// in the string or by PGSERVICE, from the user's service file) and an address from PGHOSTADDR
// count as the string's would; a service that chose its sslmode keeps it.
TEST(ServerConnectionString, TheServiceFileAndTheEnvironmentCountAsLibpqTakesThem) {
    TCleanEnvironment clean;
    QTemporaryDir folder;
    const QString services = folder.filePath(QStringLiteral("pg_service.conf"));
    {
        QFile file(services);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "# the branch's services\n"
            "[branch]\nhost=kassa-srv\ndbname=kvirt\n\n"
            "[plain]\n host = kassa-srv \nsslmode=disable\n"
            "[socket]\nhost=/var/run/postgresql\n"
            "[elsewhere]\nhostaddr=10.1.2.3\n");
    }
    const TVariable file("PGSERVICEFILE", services.toLocal8Bit());
    const struct {
        const char* Given;
        const char* Service;      // PGSERVICE, or nothing
        const char* HostAddress;  // PGHOSTADDR, or nothing
        bool Steered;
    } cases[] = {
        {"service=branch", nullptr, nullptr, true},
        {"dbname=kvirt", "branch", nullptr, true},
        {"service=plain", nullptr, nullptr, false},  // its own sslmode, kept
        {"service=socket", nullptr, nullptr, false},
        {"service=branch host=localhost", nullptr, nullptr, false},  // the string first
        {"service=elsewhere host=localhost", nullptr, nullptr, true},
        {"service=unknown host=localhost", nullptr, nullptr, false},
        {"host=localhost dbname=kvirt", nullptr, "10.1.2.3", true},
        {"host=localhost dbname=kvirt", nullptr, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Given) +
                     (c.Service ? std::string(" PGSERVICE=") + c.Service : "") +
                     (c.HostAddress ? std::string(" PGHOSTADDR=") + c.HostAddress : ""));
        const TVariable service("PGSERVICE",
                                c.Service ? std::optional<QByteArray>(c.Service) : std::nullopt);
        const TVariable address(
            "PGHOSTADDR", c.HostAddress ? std::optional<QByteArray>(c.HostAddress) : std::nullopt);
        const std::string prepared = ServerConnectionString(c.Given).toStdString();
        if (c.Steered)
            EXPECT_THAT(prepared, HasSubstr("sslmode=verify-full"));
        else
            EXPECT_THAT(prepared, Not(HasSubstr("sslmode=verify-full")));
    }
}

// The authority's certificate is a file named by its full path: a relative one (libpq 15 reads
// "system" as a file of that name) would be looked for in the register's folder.
TEST(ServerConnectionString, ARelativeAuthorityCertificateIsRefused) {
    TCleanEnvironment clean;
    const QString ini = QStringLiteral("/home/kassa/register.ini");
    for (const char* given :
         {"host=kassa-srv sslrootcert=system", "host=kassa-srv sslrootcert=ca.crt",
          "host=localhost sslmode=verify-full sslrootcert=./ca.crt"}) {
        SCOPED_TRACE(given);
        try {
            ServerConnectionString(given, ini);
            ADD_FAILURE() << "taken";
        } catch (const EStoreError& error) {
            EXPECT_THAT(error.Message().toStdString(), HasSubstr("задан не полным путём"));
            EXPECT_THAT(error.Message().toStdString(),
                        HasSubstr("в файле «/home/kassa/register.ini»"));
        }
    }
    {
        const TVariable relative("PGSSLROOTCERT", QByteArray("root.crt"));
        EXPECT_THROW(ServerConnectionString("host=kassa-srv"), EStoreError);
    }
    EXPECT_THAT(
        ServerConnectionString("host=kassa-srv sslrootcert=/etc/kvirt/ca.crt").toStdString(),
        HasSubstr("sslrootcert='/etc/kvirt/ca.crt'"));
}

// A stand-in of a server that speaks no TLS, on 127.0.0.2 (an address of this machine's that the
// program takes for another machine's, as it may be a forwarder's): it answers a TLS request with
// "no", asks a client that goes on in plain text for its password in clear, and keeps everything
// it was sent. One connection, ten seconds at most.
class TPlainStandIn {
public:
    // `silent`: a server that accepts and never answers.
    explicit TPlainStandIn(bool silent = false) : FSilent(silent) {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7f000002);
        socklen_t size = sizeof address;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(FListener, 1) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TPlainStandIn() {
        if (FThread.joinable()) FThread.join();
        if (FListener >= 0) ::close(FListener);
    }
    int Port() const { return FPort; }
    // What it was sent, once the client is done.
    std::string Received() {
        if (FThread.joinable()) FThread.join();
        return FReceived;
    }

private:
    void Serve() {
        pollfd waiting{FListener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return;
        const int client = ::accept(FListener, nullptr, nullptr);
        if (client < 0) return;
        size_t answered = 0;
        for (;;) {
            pollfd reading{client, POLLIN, 0};
            if (::poll(&reading, 1, FSilent ? 20000 : 5000) != 1) break;
            char buffer[4096];
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            FReceived.append(buffer, size_t(got));
            if (FSilent) continue;
            // The TLS request (8 bytes, code 80877103): "no". The start-up message after it: a
            // request for the password in clear.
            if (answered == 0 && FReceived.size() >= 8) {
                [[maybe_unused]] const ssize_t no = ::write(client, "N", 1);
                answered = 1;
            } else if (answered == 1 && FReceived.size() > 8) {
                const char cleartext[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
                [[maybe_unused]] const ssize_t asked = ::write(client, cleartext, sizeof cleartext);
                answered = 2;
            }
        }
        ::close(client);
    }

    bool FSilent;
    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
    std::string FReceived;
};

// The password never goes to a server that is not this machine's and speaks no TLS, whether the
// address comes from the string, from PGHOSTADDR beside host=localhost, or from a service file
// without an sslmode: libpq is asked for TLS with the certificate checked, and gives up at the
// stand-in's "no".
TEST(ServerConnectionString, APlainTextServerElsewhereNeverGetsThePassword) {
    TCleanEnvironment clean;
    QTemporaryDir folder;
    const QString authority = folder.filePath(QStringLiteral("ca.crt"));
    {
        QFile file(authority);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not read: the server never gets that far\n");
    }
    const QString services = folder.filePath(QStringLiteral("pg_service.conf"));
    const TVariable serviceFile("PGSERVICEFILE", services.toLocal8Bit());
    for (const int way : {0, 1, 2}) {
        SCOPED_TRACE(way == 0 ? "in the string" : way == 1 ? "PGHOSTADDR" : "a service file");
        TPlainStandIn standIn;
        ASSERT_GT(standIn.Port(), 0) << "no stand-in on 127.0.0.2";
        QString given = QStringLiteral(
                            "port=%1 dbname=kvirt user=desk1 password=sekret-77 "
                            "sslrootcert=%2 connect_timeout=5")
                            .arg(standIn.Port())
                            .arg(authority);
        std::optional<TVariable> address;
        if (way == 0) given += QStringLiteral(" host=127.0.0.2");
        if (way == 1) {
            given += QStringLiteral(" host=localhost");
            address.emplace("PGHOSTADDR", QByteArray("127.0.0.2"));
        }
        if (way == 2) {
            QFile file(services);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[branch]\nhostaddr=127.0.0.2\n");
            file.close();
            given += QStringLiteral(" service=branch host=localhost");
        }
        QString reason;
        pg_conn* connection = ConnectWith(PlanConnection(given, QString()), &reason);
        EXPECT_EQ(connection, nullptr);
        if (connection != nullptr) PQfinish(connection);
        const std::string received = standIn.Received();
        EXPECT_GE(received.size(), 8u) << "the stand-in was not asked";
        EXPECT_EQ(received.find("sekret-77"), std::string::npos);
        EXPECT_EQ(received.size(), 8u) << "more than the TLS request was sent";
    }
    // The stand-in is one a client falls for: a string that chooses plain text itself (sslmode
    // said, and kept) hands it the password.
    TPlainStandIn standIn;
    ASSERT_GT(standIn.Port(), 0);
    QString reason;
    pg_conn* connection = ConnectWith(
        PlanConnection(QStringLiteral("host=127.0.0.2 port=%1 dbname=kvirt user=desk1 "
                                      "password=sekret-77 sslmode=prefer connect_timeout=5")
                           .arg(standIn.Port()),
                       QString()),
        &reason);
    if (connection != nullptr) PQfinish(connection);
    EXPECT_NE(standIn.Received().find("sekret-77"), std::string::npos);
}

// A server that accepts the connection and never answers is given up on after 10 s unless the
// string sets its own connect_timeout, with the usual refusal.
TEST(ServerConnectionString, AServerThatNeverAnswersIsGivenUpOn) {
    TCleanEnvironment clean;
    EXPECT_THAT(ServerConnectionString("host=localhost").toStdString(),
                HasSubstr("connect_timeout=10"));
    // A link gone dead is known within about 10 s: probes of an idle connection and a bound on
    // data unacknowledged, each unless the string or its service says otherwise.
    const std::string probed = ServerConnectionString("host=kassa-srv").toStdString();
    for (const char* probe : {"keepalives=1 ", "keepalives_idle=5 ", "keepalives_interval=2 ",
                              "keepalives_count=2 ", "tcp_user_timeout=10000 "})
        EXPECT_THAT(probed, HasSubstr(probe));
    const std::string own =
        ServerConnectionString("host=kassa-srv tcp_user_timeout=3000 keepalives_idle=1")
            .toStdString();
    EXPECT_THAT(own, HasSubstr("tcp_user_timeout='3000'"));
    EXPECT_THAT(own, Not(HasSubstr("tcp_user_timeout=10000")));
    EXPECT_THAT(own, Not(HasSubstr("keepalives_idle=5")));
    EXPECT_THAT(own, HasSubstr("keepalives_interval=2 "));
    EXPECT_THAT(ServerConnectionString("host=localhost connect_timeout=3").toStdString(),
                Not(HasSubstr("connect_timeout=10")));
    {
        const TVariable variable("PGCONNECT_TIMEOUT", QByteArray("4"));
        EXPECT_THAT(ServerConnectionString("host=localhost").toStdString(),
                    Not(HasSubstr("connect_timeout=10")));
    }
    TPlainStandIn silent(true);
    ASSERT_GT(silent.Port(), 0);
    QElapsedTimer clock;
    clock.start();
    try {
        TForm2 form;
        form.SetServer(QStringLiteral("host=127.0.0.2 port=%1 dbname=kvirt user=desk1 "
                                      "sslmode=disable")
                           .arg(silent.Port()));
        form.Load();
        ADD_FAILURE() << "opened";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    StartsWith("Не удалось подключиться к серверу реестра"));
    }
    EXPECT_LT(clock.elapsed(), 19000);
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
