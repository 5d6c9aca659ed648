// The rights of a desk on a branch's register, built on a server of the test's own exactly as
// scripts/register-server.sh builds them: the script's own statements (register-server.sql, fed
// to psql by the script's own function), the table made by the program's tool as the owner over
// TLS with a password made for it, a desk's role with its password sent as a SCRAM verifier that
// the program's tool computed, and that desk logging in over TLS with the password taken from a
// .pgpass line written by the script's own function. A desk may read, add, change and delete
// bags, and nothing else; a schema named like the desk cannot hide the register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <optional>

#include "store/PostgresRegister.h"
#include "store/StoreError.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

TPostgresServer& Server() {
    static TPostgresServer server;
    return server;
}

constexpr char kDatabase[] = "branch";
constexpr char kOwner[] = "branch_owner";
constexpr char kDesks[] = "branch_desks";
constexpr char kDesk[] = "desk1";
// Spaces, a colon and a backslash: what a .pgpass line must escape.
const QByteArray kDeskPassword = "Пароль: кассы\\1 ";

// Runs a function of scripts/register-server.sh (sourced, as the script's tests do) with
// `arguments`; its standard output.
QByteArray ScriptFunction(const QString& function, const QStringList& arguments) {
    QProcess bash;
    bash.start(
        QStringLiteral("bash"),
        QStringList{QStringLiteral("-c"), QStringLiteral(". \"$0\" && %1 \"$@\"").arg(function),
                    QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT)} +
            arguments);
    EXPECT_TRUE(bash.waitForFinished(60000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    return bash.readAllStandardOutput();
}

// The program's tool computing a password's verifier, as the script runs it.
QByteArray Verifier(const QByteArray& password) {
    QProcess tool;
    tool.start(QStringLiteral(KVIRT_REGISTER_TOOL), {QStringLiteral("password-verifier")});
    EXPECT_TRUE(tool.waitForStarted());
    tool.write(password + '\n');
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return tool.readAllStandardOutput().trimmed();
}

// The names of a register's database and roles, as the script derives them.
struct TRegisterNames {
    QString Database, Owner, Desks;
};

// `sql` run with psql on `connection`: the SQLSTATE of its error, empty when it was done.
QString SqlState(const QString& connection, const QString& sql) {
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-v"),
                QStringLiteral("VERBOSITY=sqlstate"), QStringLiteral("-c"), sql, connection});
    EXPECT_TRUE(psql.waitForFinished(60000));
    const QString errors = QString::fromUtf8(psql.readAllStandardError()).trimmed();
    if (psql.exitCode() == 0) return QString();
    const qsizetype at = errors.indexOf(QStringLiteral("ERROR:"));
    return at >= 0 ? errors.mid(at + 6).trimmed() : errors;
}

class DeskRights : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        // The steps of the script's setup, in its order.
        Step("postgres", {"step=database"});
        Step(kDatabase, {"step=schema"});
        const QByteArray ownerPassword = "einmal:für\\den Tisch";
        Step("postgres", {"step=owner-login", "verifier=" + Verifier(ownerPassword)});
        WritePassFile(kOwner, ownerPassword);
        CreateServerRegister(Server().TcpConnection(kDatabase, kOwner));
        Step("postgres", {"step=owner-nologin"});
        Step(kDatabase, {"step=table"});
        Step("postgres",
             {"step=desk", QByteArray("desk=") + kDesk, "verifier=" + Verifier(kDeskPassword)});
        WritePassFile(kDesk, kDeskPassword);
    }
    // The server and the environment as they were before the suite: its register and roles
    // dropped, so that the next run of the suite builds them anew.
    static void TearDownTestSuite() {
        PassFile().reset();
        Server().Sql("postgres",
                     QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(kDatabase));
        Server().Sql("postgres", QStringLiteral("DROP ROLE IF EXISTS %1, %2, %3")
                                     .arg(kDesk, kDesks, kOwner));
    }
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        ASSERT_FALSE(HasFailure());
        Server().Sql(kDatabase, "DELETE FROM \"Clients\"");
    }

    // One step of register-server.sql, its input made by the script's own function.
    static void Step(const QString& database, const QList<QByteArray>& assignments,
                     const TRegisterNames& names = {kDatabase, kOwner, kDesks}) {
        QStringList arguments{QStringLiteral("database=%1").arg(names.Database),
                              QStringLiteral("owner=%1").arg(names.Owner),
                              QStringLiteral("desks=%1").arg(names.Desks)};
        for (const QByteArray& assignment : assignments) arguments << QString::fromUtf8(assignment);
        const QByteArray input = ScriptFunction(QStringLiteral("register_sql"), arguments);
        // What reaches the server carries verifiers, never a password.
        EXPECT_FALSE(input.contains(kDeskPassword));
        EXPECT_FALSE(input.contains("einmal"));
        QString errors;
        ASSERT_EQ(Server().Psql(database, input, &errors), 0) << errors.toStdString();
    }
    // A .pgpass of the test's with one line for `role`, written by the script's own function.
    static void WritePassFile(const char* role, const QByteArray& password) {
        static QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("pgpass"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(ScriptFunction(QStringLiteral("pgpass_line"),
                                  {QStringLiteral("127.0.0.1"), QString::number(Server().Port()),
                                   QString::fromLatin1(kDatabase), QString::fromLatin1(role),
                                   QString::fromUtf8(password)}));
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        PassFile().emplace("PGPASSFILE", path.toLocal8Bit());
    }
    // PGPASSFILE naming the suite's .pgpass, while the suite runs.
    static std::optional<TEnvironmentVariable>& PassFile() {
        static std::optional<TEnvironmentVariable> variable;
        return variable;
    }

    // `sql` run as the desk over TLS with its password: the SQLSTATE of its error, empty when it
    // was done.
    static QString AsDesk(const QString& sql) {
        return SqlState(Server().TcpConnection(kDatabase, kDesk), sql);
    }
};

TEST_F(DeskRights, TheOwnerHoldsTheRegisterAndCannotLogIn) {
    EXPECT_EQ(Server().Sql(kDatabase,
                           "SELECT d.datdba::regrole, pg_encoding_to_char(d.encoding), "
                           "c.relowner::regrole FROM pg_database d, pg_class c WHERE "
                           "d.datname = current_database() AND c.oid = "
                           "'public.\"Clients\"'::regclass"),
              QStringList({QStringLiteral("%1\tUTF8\t%1").arg(kOwner)}));
    EXPECT_EQ(Server().Sql("postgres", QStringLiteral("SELECT rolcanlogin, rolpassword IS NULL "
                                                      "FROM pg_authid WHERE rolname IN "
                                                      "('%1', '%2') ORDER BY rolname")
                                           .arg(kDesks, kOwner)),
              QStringList({"f\tt", "f\tt"}));
    try {
        CreateServerRegister(Server().TcpConnection(kDatabase, kOwner));
        ADD_FAILURE() << "the owner logged in";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    HasSubstr("Не удалось подключиться к серверу реестра"));
    }
    // The desk's password is stored as a verifier only.
    const QStringList stored = Server().Sql(
        "postgres",
        QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'").arg(kDesk));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].startsWith("SCRAM-SHA-256$4096:")) << stored[0].toStdString();
}

TEST_F(DeskRights, ADeskWorksOnTheRegisterThroughTheProgram) {
    TForm2 form;
    form.SetServer(Server().TcpConnection(kDatabase, kDesk));
    form.Load();
    TADOTable& table = *form.ADOTable1;
    table.Insert();
    form.ADOTable1WideStringField->SetAsString("701");
    form.ADOTable1WideStringField2->SetAsString("ООО «Касса»");
    table.Post();
    table.Insert();
    form.ADOTable1WideStringField->SetAsString("702");
    table.Post();
    table.Refresh();  // in key order: 701, 702
    table.MoveTo(0);
    form.ADOTable1WideStringField5->SetAsString("Иванов");
    table.Post();
    table.MoveTo(1);
    table.Delete();
    table.Refresh();
    EXPECT_EQ(GridTexts(table),
              (std::vector<QStringList>{{"701", "", "ООО «Касса»", "", "", "", "Иванов"}}));
    // The server knows which desk did it: the session's user is the desk's own role.
    EXPECT_EQ(AsDesk("SELECT 1 WHERE session_user = 'desk1'"), QString());
}

TEST_F(DeskRights, EveryStatementBeyondTheRowsIsRefused) {
    Server().Sql(kDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('1')");
    const QStringList acl = Server().Sql(
        kDatabase, "SELECT relacl FROM pg_class WHERE oid = 'public.\"Clients\"'::regclass");
    const char* refused[] = {
        "TRUNCATE public.\"Clients\"",
        "ALTER TABLE public.\"Clients\" ADD COLUMN x integer",
        "ALTER TABLE public.\"Clients\" RENAME TO old",
        "DROP TABLE public.\"Clients\"",
        "DROP INDEX public.\"Clients_BagNumber\"",
        "CREATE INDEX ON public.\"Clients\" (\"ФИО\")",
        "CREATE SCHEMA desk1",
        "CREATE TABLE public.\"Clients2\" (x integer)",
        "CREATE TABLE \"Clients2\" (x integer)",
        "CREATE TEMPORARY TABLE \"Clients\" (x integer)",
        "CREATE VIEW public.v AS SELECT 1",
        "CREATE FUNCTION public.f() RETURNS integer LANGUAGE sql AS 'SELECT 1'",
        "ALTER SCHEMA public RENAME TO old",
        "DROP SCHEMA public CASCADE",
        "GRANT branch_desks TO desk1 WITH ADMIN OPTION",
        "GRANT branch_owner TO desk1",
        "ALTER TABLE public.\"Clients\" OWNER TO desk1",
        "SELECT setval('public.\"Clients_id_seq\"', 1)",
        "SELECT nextval('public.\"Clients_id_seq\"')",
        "ALTER SEQUENCE public.\"Clients_id_seq\" RESTART",
        "CREATE DATABASE other",
        "CREATE ROLE other",
        "ALTER ROLE desk1 CREATEDB",
        "COPY public.\"Clients\" TO '/tmp/clients'",
    };
    for (const char* sql : refused) EXPECT_EQ(AsDesk(sql), "42501") << sql;
    // A grant of what the desk has without the grant option changes nothing.
    AsDesk("GRANT ALL ON public.\"Clients\" TO PUBLIC");
    AsDesk("GRANT SELECT ON public.\"Clients\" TO desk1 WITH GRANT OPTION");
    EXPECT_EQ(
        Server().Sql(kDatabase,
                     "SELECT relacl FROM pg_class WHERE oid = 'public.\"Clients\"'::regclass"),
        acl);
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT count(*) FROM \"Clients\""), QStringList({"1"}));

    const char* allowed[] = {
        "SELECT * FROM public.\"Clients\"",
        "INSERT INTO public.\"Clients\" (\"Номер сумки\") VALUES ('2')",
        "UPDATE public.\"Clients\" SET \"ФИО\" = 'x' WHERE \"Номер сумки\" = '2'",
        "DELETE FROM public.\"Clients\" WHERE \"Номер сумки\" = '1'",
    };
    for (const char* sql : allowed) EXPECT_EQ(AsDesk(sql), QString()) << sql;
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\""),
              QStringList({"2\tx"}));
}

TEST_F(DeskRights, ASchemaNamedLikeTheDeskCannotHideTheRegister) {
    Server().Sql(kDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('настоящая')");
    // Made by the superuser (a desk may not): "$user" comes first on the default search path.
    const QStringList made =
        Server().Sql(kDatabase,
                     "CREATE SCHEMA desk1 AUTHORIZATION desk1; "
                     "CREATE TABLE desk1.\"Clients\" "
                     "(LIKE public.\"Clients\" INCLUDING DEFAULTS); "
                     "ALTER TABLE desk1.\"Clients\" OWNER TO desk1; "
                     "INSERT INTO desk1.\"Clients\" (id, \"Номер сумки\") VALUES (1, 'подложная')");
    ASSERT_TRUE(made.isEmpty()) << made.join('\n').toStdString();
    EXPECT_EQ(AsDesk("SELECT 1 FROM \"Clients\" WHERE \"Номер сумки\" = 'подложная'"), QString());
    {
        TForm2 form;
        form.SetServer(Server().TcpConnection(kDatabase, kDesk));
        form.Load();
        EXPECT_EQ(GridTexts(*form.ADOTable1),
                  (std::vector<QStringList>{{"настоящая", "", "", "", "", "", ""}}));
        form.ADOTable1->Insert();
        form.ADOTable1WideStringField->SetAsString("новая");
        form.ADOTable1->Post();
    }
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT \"Номер сумки\" FROM public.\"Clients\" ORDER BY id"),
              QStringList({"настоящая", "новая"}));
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT \"Номер сумки\" FROM desk1.\"Clients\""),
              QStringList({"подложная"}));
    Server().Sql(kDatabase, "DROP SCHEMA desk1 CASCADE");
}

// A register set up the old way, by a desks' login role that owns the database and the table:
// the script's setup, run again, hands both to the owner, and that role, added back as a desk,
// may only work on the rows.
TEST_F(DeskRights, ARegisterOwnedByTheDesksRoleIsHandedToTheOwner) {
    const TRegisterNames names{"legacy", "legacy_owner", "legacy_desks"};
    // The register and its roles go with the test: a role belongs to the whole server.
    const auto dropLegacy = qScopeGuard([] {
        Server().Sql("postgres", "DROP DATABASE IF EXISTS legacy WITH (FORCE)");
        Server().Sql("postgres", "DROP ROLE IF EXISTS legacy_desk, legacy_desks, legacy_owner");
    });
    ASSERT_EQ(Server().Sql("postgres", "CREATE ROLE legacy_desk LOGIN"), QStringList());
    ASSERT_EQ(Server().Sql("postgres", "CREATE DATABASE legacy OWNER legacy_desk"), QStringList());
    CreateServerRegister(Server().SocketConnection("legacy", "legacy_desk"));
    Server().Sql("legacy", "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('старая')");
    const QString old = Server().SocketConnection("legacy", "legacy_desk");
    const QString truncate = "BEGIN; TRUNCATE public.\"Clients\"; ROLLBACK";
    EXPECT_EQ(SqlState(old, truncate), QString());  // the fault: the desks' role may do anything

    Step("postgres", {"step=database"}, names);
    Step("legacy", {"step=schema"}, names);
    Step("legacy", {"step=table"}, names);
    // No longer a role of the register: it may not even connect.
    EXPECT_THAT(SqlState(old, "SELECT 1").toStdString(),
                HasSubstr("User does not have CONNECT privilege"));
    Step("postgres", {"step=desk", "desk=legacy_desk", "verifier=" + Verifier("neu")}, names);
    EXPECT_EQ(SqlState(old, truncate), "42501");
    EXPECT_EQ(SqlState(old, "UPDATE public.\"Clients\" SET \"ФИО\" = 'x'"), QString());
    EXPECT_EQ(Server().Sql("legacy",
                           "SELECT c.relowner::regrole, d.datdba::regrole, "
                           "(SELECT count(*) FROM \"Clients\") FROM pg_class c, "
                           "pg_database d WHERE c.oid = 'public.\"Clients\"'::regclass "
                           "AND d.datname = 'legacy'"),
              QStringList({"legacy_owner\tlegacy_owner\t1"}));
}

}  // namespace
