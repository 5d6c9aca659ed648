// The rights of a desk on a branch's register, built on a server of the test's own exactly as
// scripts/register-server.sh builds them: the script's own statements (register-server.sql, fed
// to psql by the script's own function), the table made by the program's tool as the owner over
// TLS with a password made for it, a desk's role with its password sent as a SCRAM verifier that
// the program's tool computed, and that desk logging in over TLS with the password taken from a
// .pgpass line written by the script's own function. A desk may read the bags and add, change and
// delete them through the register's functions, and nothing else; a schema named like the desk
// cannot hide the register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "store/StoreError.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/PostgresConnection.h"
#include "store/server/ServerCreate.h"
#include "store/server/ServerUpgrade.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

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

// The script's command upgrade, its functions sourced and run on the test's server: psql as the
// superuser over the server's socket, the program's tool (`tool`, the one built unless given), as
// the calling user.
ToolRun ScriptUpgrade(const TRegisterNames& names,
                      const QString& tool = QStringLiteral(KVIRT_REGISTER_TOOL)) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGHOST"),
                       Server().SocketConnection(names.Database).section(' ', 0, 0).mid(5));
    environment.insert(QStringLiteral("PGUSER"), QStringLiteral("kvirt"));
    environment.remove(QStringLiteral("PGSSLMODE"));
    // Nothing of the suite's own passwords: the script hands the owner's to the tool itself.
    environment.remove(QStringLiteral("PGPASSFILE"));
    environment.remove(QStringLiteral("PGPASSWORD"));
    QProcess bash;
    bash.setProcessEnvironment(environment);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral(". \"$0\" && database=$1 owner=$2 desks=$3 port=$4 tool=$5 "
                               "tool_user=$(id -un) as_postgres=() as_tool_user=() && upgrade"),
                QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT), names.Database, names.Owner,
                names.Desks, QString::number(Server().Port()), tool});
    return FinishRun(bash);
}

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

// What the statements print, run one after another with psql on `connection` (one session):
// their rows, a line each, fields separated by tabs; the error's SQLSTATE alone when one fails.
QStringList Output(const QString& connection, const QStringList& statements) {
    QStringList arguments{QStringLiteral("-X"), QStringLiteral("-q"),
                          QStringLiteral("-A"), QStringLiteral("-t"),
                          QStringLiteral("-F"), QStringLiteral("\t"),
                          QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                          QStringLiteral("-v"), QStringLiteral("VERBOSITY=sqlstate")};
    for (const QString& statement : statements) arguments << QStringLiteral("-c") << statement;
    arguments << connection;
    QProcess psql;
    psql.start(QStringLiteral("psql"), arguments);
    EXPECT_TRUE(psql.waitForFinished(60000));
    if (psql.exitCode() != 0) {
        const QString errors = QString::fromUtf8(psql.readAllStandardError());
        return {errors.mid(errors.indexOf(QStringLiteral("ERROR:")) + 6).trimmed()};
    }
    return QString::fromUtf8(psql.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The seven values of a bag of the statement's row as the register's functions take them: the
// columns themselves, but for `replaced` (a column's name and the SQL that stands for it).
QString Values(const std::map<QString, QString>& replaced = {}) {
    QStringList values;
    for (const TRegisterColumn& column : kRegisterColumns) {
        const QString name = QString::fromUtf8(column.Name);
        const auto it = replaced.find(name);
        values << (it != replaced.end() ? it->second : QuotedIdentifier(name));
    }
    return values.join(QStringLiteral(", "));
}

// Statements of a desk's writes through the register's functions: a new bag with `number`; the
// bags whose number is `number` changed to `changed` (columns and their new values) as they were
// read, or as `read` says they were; the bags that `condition` finds deleted as read.
QString AddBag(const QString& number) {
    return QStringLiteral("SELECT public.\"ClientsAdd\"('%1', NULL, NULL, NULL, NULL, NULL, NULL)")
        .arg(number);
}
QString ChangeBags(const QString& number, const std::map<QString, QString>& changed,
                   const std::map<QString, QString>& read = {}) {
    return QStringLiteral(
               "SELECT public.\"ClientsChange\"(id, %1, %2) FROM public.\"Clients\" "
               "WHERE \"Номер сумки\" = '%3' ORDER BY id")
        .arg(Values(changed), Values(read), number);
}
QString RenameBags(const QString& number, const QString& name) {
    return ChangeBags(number, {{QStringLiteral("ФИО"), QStringLiteral("'%1'").arg(name)}});
}
QString RemoveBags(const QString& condition, const std::map<QString, QString>& read = {}) {
    return QStringLiteral(
               "SELECT public.\"ClientsRemove\"(id, %1) FROM public.\"Clients\" WHERE %2")
        .arg(Values(read), condition);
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
        Server().Sql("postgres",
                     QStringLiteral("DROP ROLE IF EXISTS %1, %2, %3").arg(kDesk, kDesks, kOwner));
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
    // The paging tables and the functions of the triggers are the owner's too; the functions
    // run as the owner, on a search path of the system's schema only.
    EXPECT_EQ(Server().Sql(kDatabase,
                           "SELECT relname, relowner::regrole FROM pg_class WHERE "
                           "relname IN ('ClientsPaging', 'ClientsPages', "
                           "'ClientsHistory', 'ClientsVersion', 'ClientsSent') ORDER BY 1"),
              QStringList({QStringLiteral("ClientsHistory\t%1").arg(kOwner),
                           QStringLiteral("ClientsPages\t%1").arg(kOwner),
                           QStringLiteral("ClientsPaging\t%1").arg(kOwner),
                           QStringLiteral("ClientsSent\t%1").arg(kOwner),
                           QStringLiteral("ClientsVersion\t%1").arg(kOwner)}));
    // Who else may call each: the desks the three writes, nobody the others.
    QStringList functions;
    for (const char* name : {"ClientsAdd", "ClientsChange", "ClientsHistoryWrite", "ClientsKeyKept",
                             "ClientsNumberFree", "ClientsPagesDelete", "ClientsPagesInsert",
                             "ClientsPagesTruncate", "ClientsRemove"}) {
        const bool write = QByteArray(name) == "ClientsAdd" ||
                           QByteArray(name) == "ClientsChange" ||
                           QByteArray(name) == "ClientsRemove";
        // Each write twice: with the write's id (sent once) and without.
        for (int each = 0; each < (write ? 2 : 1); ++each)
            functions << QStringLiteral("%1\t%2\tt\tsearch_path=pg_catalog, pg_temp\t%3")
                             .arg(QString::fromLatin1(name), QString::fromLatin1(kOwner),
                                  write ? QString::fromLatin1(kDesks) : QString());
    }
    EXPECT_EQ(Server().Sql(kDatabase,
                           "SELECT proname, proowner::regrole, prosecdef, array_to_string("
                           "proconfig, ';'), coalesce((SELECT string_agg(grantee::regrole::text, "
                           "',') FROM aclexplode(proacl) WHERE grantee <> proowner), '') FROM "
                           "pg_proc WHERE pronamespace = 'public'::regnamespace ORDER BY 1"),
              functions);
    // In the register's database only the owner (and the superuser) may take an advisory lock.
    EXPECT_EQ(Server().Sql(kDatabase,
                           QStringLiteral("SELECT count(*) >= 20, bool_and(NOT "
                                          "has_function_privilege('%1', oid, 'EXECUTE')), "
                                          "bool_and(has_function_privilege('%2', oid, 'EXECUTE')) "
                                          "FROM pg_proc WHERE pronamespace = "
                                          "'pg_catalog'::regnamespace AND proname LIKE "
                                          "'pg\\_%advisory\\_%'")
                               .arg(kDesk, kOwner)),
              QStringList({"t\tt\tt"}));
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
    const QString aclQuery =
        "SELECT relname, relacl FROM pg_class WHERE relname IN ('Clients', 'ClientsPages', "
        "'ClientsPaging', 'ClientsVersion') ORDER BY 1";
    const QStringList acl = Server().Sql(kDatabase, aclQuery);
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
        // The history is the trigger's alone: the desk reads it, nothing more.
        "INSERT INTO public.\"ClientsHistory\" (\"when\", desk, who, what) VALUES ('x', 'x', "
        "'x', 'insert')",
        "UPDATE public.\"ClientsHistory\" SET who = 'someone else'",
        "DELETE FROM public.\"ClientsHistory\"",
        "TRUNCATE public.\"ClientsHistory\"",
        "ALTER TABLE public.\"ClientsHistory\" OWNER TO desk1",
        "DROP TABLE public.\"ClientsHistory\"",
        // The ids of the writes sent once are the three writes' alone.
        "INSERT INTO public.\"ClientsSent\" (entry, \"when\", what) VALUES "
        "('00000000-0000-4000-8000-000000000009', now(), 'insert')",
        "UPDATE public.\"ClientsSent\" SET done = false",
        "DELETE FROM public.\"ClientsSent\"",
        // The schema's version is the upgrade's alone.
        "UPDATE public.\"ClientsVersion\" SET version = 1",
        "DELETE FROM public.\"ClientsVersion\"",
        "DROP TABLE public.\"ClientsVersion\"",
        "DROP TRIGGER \"ClientsHistoryWrite\" ON public.\"Clients\"",
        "ALTER TABLE public.\"Clients\" DISABLE TRIGGER \"ClientsHistoryWrite\"",
        "ALTER TRIGGER \"ClientsHistoryWrite\" ON public.\"Clients\" RENAME TO old",
        "SELECT public.\"ClientsHistoryWrite\"()",
        "ALTER FUNCTION public.\"ClientsHistoryWrite\"() SECURITY INVOKER",
        "DROP FUNCTION public.\"ClientsHistoryWrite\"()",
        ("CREATE OR REPLACE FUNCTION public.\"ClientsHistoryWrite\"() RETURNS trigger "
         "LANGUAGE plpgsql AS 'BEGIN RETURN NULL; END'"),
        "SELECT setval('public.\"ClientsHistory_id_seq\"', 1)",
        "SELECT setval('public.\"Clients_id_seq\"', 1)",
        "SELECT nextval('public.\"Clients_id_seq\"')",
        "ALTER SEQUENCE public.\"Clients_id_seq\" RESTART",
        "CREATE DATABASE other",
        "CREATE ROLE other",
        "ALTER ROLE desk1 CREATEDB",
        "COPY public.\"Clients\" TO '/tmp/clients'",
        // The pages' counts are the triggers' alone.
        "INSERT INTO public.\"ClientsPages\" VALUES (99, 1)",
        "UPDATE public.\"ClientsPages\" SET bags = 0",
        "DELETE FROM public.\"ClientsPages\"",
        "TRUNCATE public.\"ClientsPages\"",
        "UPDATE public.\"ClientsPaging\" SET width = 1",
        "DELETE FROM public.\"ClientsPaging\"",
        "ALTER TABLE public.\"ClientsPages\" OWNER TO desk1",
        "ALTER TABLE public.\"Clients\" DISABLE TRIGGER USER",
        "DROP TRIGGER \"ClientsPagesInsert\" ON public.\"Clients\"",
        "SET session_replication_role = replica",
        "SELECT public.\"ClientsPagesInsert\"()",
        "ALTER FUNCTION public.\"ClientsPagesDelete\"() SECURITY INVOKER",
        ("CREATE OR REPLACE FUNCTION public.\"ClientsPagesInsert\"() RETURNS trigger "
         "LANGUAGE plpgsql AS 'BEGIN RETURN NULL; END'"),
        // The rows themselves: only through the register's functions, so no key, no "added"
        // and no COPY of the desk's own, no lock of the table beyond a reader's.
        "INSERT INTO public.\"Clients\" (\"Номер сумки\") VALUES ('2')",
        ("INSERT INTO public.\"Clients\" (id, \"Номер сумки\") OVERRIDING SYSTEM VALUE VALUES "
         "(999999, 'ключ')"),
        "INSERT INTO public.\"Clients\" (\"Номер сумки\", added) VALUES ('будущая', '9999999')",
        "UPDATE public.\"Clients\" SET \"ФИО\" = 'x'",
        "UPDATE public.\"Clients\" SET added = '1'",
        "DELETE FROM public.\"Clients\"",
        "COPY public.\"Clients\" (\"Номер сумки\") FROM STDIN",
        "SELECT * FROM public.\"Clients\" FOR UPDATE",
        "SELECT * FROM public.\"Clients\" FOR KEY SHARE",
        "BEGIN; LOCK TABLE public.\"Clients\" IN ACCESS EXCLUSIVE MODE; COMMIT",
        "BEGIN; LOCK TABLE public.\"Clients\" IN SHARE MODE; COMMIT",
        "BEGIN; LOCK TABLE public.\"Clients\" IN ROW EXCLUSIVE MODE; COMMIT",
        // No advisory lock of its own, one or twenty thousand (which would fill the server's
        // lock table), and not the number's check that the writes call.
        "SELECT pg_advisory_lock(1)",
        "SELECT pg_advisory_xact_lock(20192, 1)",
        "SELECT pg_try_advisory_lock_shared(1)",
        "SELECT count(pg_advisory_lock(g)) FROM generate_series(1, 20000) g",
        "SELECT public.\"ClientsNumberFree\"('1', NULL)",
    };
    for (const char* sql : refused) EXPECT_EQ(AsDesk(sql), "42501") << sql;
    // A grant of what the desk has without the grant option changes nothing.
    AsDesk("GRANT ALL ON public.\"Clients\" TO PUBLIC");
    AsDesk("GRANT SELECT ON public.\"Clients\" TO desk1 WITH GRANT OPTION");
    AsDesk("GRANT ALL ON public.\"ClientsPages\" TO desk1");
    EXPECT_EQ(Server().Sql(kDatabase, aclQuery), acl);
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT count(*) FROM \"Clients\""), QStringList({"1"}));

    const QString allowed[] = {
        "SELECT * FROM public.\"Clients\"",
        "BEGIN; LOCK TABLE public.\"Clients\" IN ACCESS SHARE MODE; COMMIT",
        AddBag("2"),
        RenameBags("2", "x"),
        RemoveBags("\"Номер сумки\" = '1'"),
        "SELECT page, bags FROM public.\"ClientsPages\"",
        "SELECT width FROM public.\"ClientsPaging\"",
        "SELECT * FROM public.\"ClientsHistory\"",
        "SELECT version FROM public.\"ClientsVersion\"",
        "SELECT entry FROM public.\"ClientsSent\"",
    };
    for (const QString& sql : allowed) EXPECT_EQ(AsDesk(sql), QString()) << sql.toStdString();
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\""),
              QStringList({"2\tx"}));
    EXPECT_EQ(Server().Sql(kDatabase, "SELECT sum(bags) FROM \"ClientsPages\""),
              QStringList({"1"}));
    // The desk's own changes are in the history, under its own role as the server knows it,
    // and nothing it tried took a row of the history away or changed one.
    EXPECT_EQ(
        Server().Sql(kDatabase,
                     "SELECT what, who, desk, coalesce(after->>'Номер сумки', before->>"
                     "'Номер сумки') FROM \"ClientsHistory\" WHERE who = 'desk1' ORDER BY id"),
        QStringList({"insert\tdesk1\t127.0.0.1\t2", "update\tdesk1\t127.0.0.1\t2",
                     "delete\tdesk1\t127.0.0.1\t1"}));
    EXPECT_EQ(Server().Sql(kDatabase,
                           "SELECT count(*) FROM \"ClientsHistory\" WHERE who <> "
                           "'desk1' AND id > (SELECT min(id) FROM \"ClientsHistory\" "
                           "WHERE who = 'desk1')"),
              QStringList({"0"}));
}

// A desk, who may not write the paging tables, keeps them counted by its own writes through the
// register's functions, one row or many in a statement, through SQL and through the program.
TEST_F(DeskRights, ADesksWritesKeepThePagesCounted) {
    const QString pages = "SELECT page, bags FROM \"ClientsPages\" WHERE bags > 0 ORDER BY 1";
    const QString truth = "SELECT id / 1000, count(*) FROM \"Clients\" GROUP BY 1 ORDER BY 1";
    const QString total = "SELECT coalesce(sum(bags), 0) FROM \"ClientsPages\"";
    const struct {
        QString Sql;
        const char* Bags;
    } steps[] = {
        {"SELECT count(public.\"ClientsAdd\"('d' || g, NULL, NULL, NULL, NULL, NULL, NULL)) "
         "FROM generate_series(1, 1500) g",
         "1500"},
        {AddBag("один"), "1501"},
        {RemoveBags("\"Номер сумки\" = 'один'"), "1500"},
        {RemoveBags("\"Номер сумки\" IN ('d1', 'd700', 'd1499')"), "1497"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(AsDesk(step.Sql), QString()) << step.Sql.toStdString();
        EXPECT_EQ(Server().Sql(kDatabase, total), QStringList({step.Bags}))
            << step.Sql.toStdString();
        EXPECT_EQ(Server().Sql(kDatabase, pages), Server().Sql(kDatabase, truth))
            << step.Sql.toStdString();
    }
    {
        TForm2 form;
        form.SetServer(Server().TcpConnection(kDatabase, kDesk));
        form.Load();
        TADOTable& table = *form.ADOTable1;
        table.Insert();
        form.ADOTable1WideStringField->SetAsString("программа");
        table.Post();
        table.Refresh();
        table.MoveTo(0);
        table.Delete();
        table.MoveTo(0);
        table.Delete();
    }
    EXPECT_EQ(Server().Sql(kDatabase, total), QStringList({"1496"}));
    EXPECT_EQ(Server().Sql(kDatabase, pages), Server().Sql(kDatabase, truth));
}

// The server itself keeps a bag number unique among the bags the desks add or renumber (an old
// register's duplicates stay), finds a bag only as the desk read it, and lets a transaction hold
// a bounded number of the numbers' locks however many bags it adds.
TEST_F(DeskRights, TheWritesCheckTheNumberAndTheBagAsReadAndHoldFewLocks) {
    const QString desk = Server().TcpConnection(kDatabase, kDesk);
    EXPECT_EQ(AsDesk(AddBag("занят")), QString());
    EXPECT_EQ(AsDesk(AddBag("занят")), "23505");
    EXPECT_EQ(AsDesk(AddBag("")), QString());
    EXPECT_EQ(AsDesk(AddBag("")), QString());
    EXPECT_EQ(AsDesk(AddBag("другая")), QString());
    EXPECT_EQ(AsDesk(ChangeBags("другая", {{"Номер сумки", "'занят'"}})), "23505");
    // Its own number, unchanged, is no conflict; a full name changed as read is stored.
    EXPECT_EQ(Output(desk, {RenameBags("занят", "Петров")}), QStringList({"t"}));
    // Read before another desk changed it: not found, neither changed nor deleted.
    const std::map<QString, QString> readBefore{{"ФИО", "'Иванов'"}};
    EXPECT_EQ(Output(desk, {ChangeBags("занят", {{"ФИО", "'Сидоров'"}}, readBefore)}),
              QStringList({"f"}));
    EXPECT_EQ(Output(desk, {RemoveBags("\"ФИО\" = 'Петров'", readBefore)}), QStringList({"f"}));
    EXPECT_EQ(Server().Sql(kDatabase,
                           "SELECT \"ФИО\" FROM \"Clients\" WHERE \"Номер сумки\" = "
                           "'занят'"),
              QStringList({"Петров"}));
    // An old register's duplicate (written by the superuser here) stays, and its bag may be
    // changed as long as its number is not.
    Server().Sql(kDatabase, "INSERT INTO \"Clients\" (\"Номер сумки\") VALUES ('занят')");
    EXPECT_EQ(Output(desk, {RenameBags("занят", "Кузнецов")}), QStringList({"t", "t"}));
    // Five hundred bags in one transaction, each number checked under its lock: at most 64 of
    // the server's lock slots held.
    EXPECT_EQ(Output(desk, {"BEGIN",
                            "SELECT count(public.\"ClientsAdd\"('n' || g, NULL, NULL, NULL, NULL, "
                            "NULL, NULL)) FROM generate_series(1, 500) g",
                            "SELECT count(*) <= 64 FROM pg_locks WHERE locktype = 'advisory' AND "
                            "pid = pg_backend_pid()",
                            "ROLLBACK"}),
              QStringList({"500", "t"}));
    // The same sent once, each with an id of its own under a lock of another 64.
    EXPECT_EQ(Output(desk, {"BEGIN",
                            "SELECT count(public.\"ClientsAdd\"(pg_catalog.gen_random_uuid(), "
                            "'m' || g, NULL, NULL, NULL, NULL, NULL, NULL)) FROM "
                            "generate_series(1, 500) g",
                            "SELECT count(*) <= 128 FROM pg_locks WHERE locktype = 'advisory' AND "
                            "pid = pg_backend_pid()",
                            "ROLLBACK"}),
              QStringList({"500", "t"}));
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

// The owner's short login for the program's tool: its password reaches the tool through a pipe
// on its standard input, with no password file and no variable of libpq's in its environment
// (a stand-in in front of the tool writes down what the tool is given, then runs it); when the
// step is done the login is withdrawn and a session of the owner's still open is ended.
TEST_F(DeskRights, TheOwnersPasswordGoesThroughAPipeAndItsSessionsEndWithTheStep) {
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("tool.log"));
    const QString standIn = folder.filePath(QStringLiteral("kvirt-register"));
    {
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "{ echo \"call $*\"; env | grep '^PG' || true; "
                                    "echo \"stdin $(readlink /proc/$$/fd/0)\"; } >> '%1'\n"
                                    "exec '%2' \"$@\"\n")
                         .arg(log, QStringLiteral(KVIRT_REGISTER_TOOL))
                         .toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(
        standIn, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const ToolRun upgrade = ScriptUpgrade({kDatabase, kOwner, kDesks}, standIn);
    ASSERT_EQ(upgrade.exitCode, 0) << upgrade.err.toStdString();
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
    const qsizetype call = lines.indexOf(
        QRegularExpression(QStringLiteral("^call upgrade --server .*--password-stdin$")));
    ASSERT_GE(call, 0) << lines.join('\n').toStdString();
    const qsizetype input = lines.indexOf(QRegularExpression(QStringLiteral("stdin .*")), call);
    ASSERT_GT(input, call) << lines.join('\n').toStdString();
    EXPECT_THAT(lines[input].toStdString(), ::testing::StartsWith("stdin pipe:["));
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("PGPASS"))) << line.toStdString();
    EXPECT_EQ(Server().Sql("postgres", QStringLiteral("SELECT rolcanlogin FROM pg_authid WHERE "
                                                      "rolname = '%1'")
                                           .arg(kOwner)),
              QStringList({"f"}));

    // A session of the owner's, opened in its login and still open: ended with the step.
    const QByteArray password = "nur für den Test";
    Step("postgres", {"step=owner-login", "verifier=" + Verifier(password)});
    QProcess held;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(password));
    held.setProcessEnvironment(environment);
    held.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"),
                                        Server().TcpConnection(kDatabase, kOwner)});
    ASSERT_TRUE(held.waitForStarted());
    const QString sessions =
        QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'").arg(kOwner);
    for (int i = 0; i < 500 && Server().Sql("postgres", sessions) != QStringList({"1"}); ++i)
        QThread::msleep(20);
    ASSERT_EQ(Server().Sql("postgres", sessions), QStringList({"1"}));
    Step("postgres", {"step=owner-nologin"});
    EXPECT_EQ(Server().Sql("postgres", sessions), QStringList({"0"}));
    // Its next statement finds the connection gone.
    held.write("SELECT 1;\n");
    held.closeWriteChannel();
    ASSERT_TRUE(held.waitForFinished(30000));
    EXPECT_NE(held.exitCode(), 0);
}

// A psql session of `connection` kept open: the statements written to it run one by one.
class THeldSession {
public:
    explicit THeldSession(const QString& connection) {
        FPsql.start(QStringLiteral("psql"),
                    {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                     QStringLiteral("ON_ERROR_STOP=1"), connection});
        FPsql.waitForStarted();
    }
    ~THeldSession() {
        FPsql.closeWriteChannel();
        if (!FPsql.waitForFinished(10000)) {
            FPsql.kill();
            FPsql.waitForFinished();
        }
    }
    void Run(const QString& sql) {
        FPsql.write(sql.toUtf8() + ";\n");
        FPsql.waitForBytesWritten();
    }
    // Whether it ended within `milliseconds` after its input was closed.
    bool EndsWhenClosed(int milliseconds) {
        FPsql.closeWriteChannel();
        return FPsql.waitForFinished(milliseconds);
    }

private:
    QProcess FPsql;
};

// Waits until `sql` (run as the superuser in the register's database) gives `expected`.
bool WaitFor(const QString& sql, const QStringList& expected) {
    for (int i = 0; i < 500; ++i) {
        if (Server().Sql(kDatabase, sql) == expected) return true;
        QThread::msleep(20);
    }
    return false;
}

// Every desk is bounded on its own role: a few connections, no temporary file past 64 MB (which
// it cannot lift), its timeouts; and the guard ends a desk's session that holds its transaction
// past the guard's limit, naming it, and no session of another role.
TEST_F(DeskRights, EveryDeskIsBoundedAndTheGuardEndsAHeldTransaction) {
    EXPECT_EQ(Server().Sql("postgres",
                           QStringLiteral("SELECT rolconnlimit, array_to_string(rolconfig, ';') "
                                          "FROM pg_roles WHERE rolname = '%1'")
                               .arg(kDesk)),
              QStringList({"4\ttemp_file_limit=64MB;statement_timeout=60s;lock_timeout=10s;"
                           "idle_in_transaction_session_timeout=60s"}));
    EXPECT_EQ(AsDesk("SET temp_file_limit = -1"), "42501");
    EXPECT_EQ(AsDesk("SET work_mem = '64kB'; SELECT count(*) FROM (SELECT g FROM "
                     "generate_series(1, 10000000) g ORDER BY g DESC) s"),
              "53400");
    {
        std::vector<std::unique_ptr<THeldSession>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(
                std::make_unique<THeldSession>(Server().TcpConnection(kDatabase, kDesk)));
        ASSERT_TRUE(WaitFor(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = "
                                           "'%1'")
                                .arg(kDesk),
                            {"4"}));
        EXPECT_THAT(AsDesk("SELECT 1").toStdString(),
                    HasSubstr("too many connections for role \"desk1\""));
    }

    // A desk's transaction left open with a new bag in it, and the superuser's left open too.
    THeldSession desk(Server().TcpConnection(kDatabase, kDesk));
    desk.Run("BEGIN");
    desk.Run(AddBag("держит"));
    THeldSession superuser(Server().SocketConnection(kDatabase));
    superuser.Run("BEGIN");
    superuser.Run("SELECT 1");
    const QString idle =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'idle in transaction'";
    ASSERT_TRUE(WaitFor(idle, {"2"}));
    QThread::msleep(1500);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGHOST"),
                       Server().SocketConnection(kDatabase).section(' ', 0, 0).mid(5));
    environment.insert(QStringLiteral("PGPORT"), QString::number(Server().Port()));
    environment.insert(QStringLiteral("PGUSER"), QStringLiteral("kvirt"));
    QProcess guard;
    guard.setProcessEnvironment(environment);
    guard.start(QStringLiteral("bash"),
                {QFileInfo(QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT))
                     .dir()
                     .filePath(QStringLiteral("register-guard.sh")),
                 kDatabase, kDesks, QStringLiteral("1"), QStringLiteral("1")});
    const ToolRun ran = FinishRun(guard);
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_THAT(ran.out.toStdString(),
                ::testing::MatchesRegex("ended the session of the desk desk1 \\(process [0-9]+, "
                                        "from 127\\.0\\.0\\.1\\): idle in a transaction for "
                                        "[0-9]+ s\n"));
    EXPECT_TRUE(WaitFor(idle, {"1"}));
    EXPECT_TRUE(desk.EndsWhenClosed(10000));
    // The bag of the ended transaction was never stored: the number is free for the next desk.
    EXPECT_EQ(AsDesk(AddBag("держит")), QString());
}

// The password as the tool reads it for its verifier: a line ending in CR LF (typed on another
// system, pasted) is the password without them, and one holding a NUL, which no connection could
// send, is refused.
TEST_F(DeskRights, APasswordLineEndsAtItsCrLfAndOneWithANulIsRefused) {
    const auto verifier = [](const QByteArray& input, QString* errors) {
        QProcess tool;
        tool.start(QStringLiteral(KVIRT_REGISTER_TOOL), {QStringLiteral("password-verifier")});
        EXPECT_TRUE(tool.waitForStarted());
        tool.write(input);
        tool.closeWriteChannel();
        EXPECT_TRUE(tool.waitForFinished(60000));
        *errors = QString::fromUtf8(tool.readAllStandardError());
        return tool.exitCode() == 0 ? tool.readAllStandardOutput().trimmed() : QByteArray();
    };
    QString errors;
    const QByteArray crlf = verifier("Касса 7\r\n", &errors);
    ASSERT_FALSE(crlf.isEmpty()) << errors.toStdString();
    const auto dropRole =
        qScopeGuard([] { Server().Sql("postgres", "DROP ROLE IF EXISTS desk_crlf"); });
    Step("postgres", {"step=desk", "desk=desk_crlf", "verifier=" + crlf});
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PGPASSFILE"));
    environment.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("Касса 7"));
    psql.setProcessEnvironment(environment);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-c"),
                QStringLiteral("SELECT 1"), Server().TcpConnection(kDatabase, "desk_crlf")});
    ASSERT_TRUE(psql.waitForFinished(60000));
    EXPECT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();

    EXPECT_TRUE(verifier(QByteArray("ab\0cd\n", 6), &errors).isEmpty());
    EXPECT_THAT(errors.toStdString(), HasSubstr("символ NUL"));
}

// A register set up the old way, by a desks' login role that owns the database and the table:
// the script's setup, run again, hands both to the owner, and that role, added back as a desk,
// may only read the rows and write them through the register's functions.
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
    EXPECT_EQ(SqlState(old, "UPDATE public.\"Clients\" SET \"ФИО\" = 'x'"), "42501");
    EXPECT_EQ(SqlState(old, RenameBags("старая", "x")), QString());
    EXPECT_EQ(Server().Sql("legacy",
                           "SELECT c.relowner::regrole, d.datdba::regrole, "
                           "(SELECT count(*) FROM \"Clients\") FROM pg_class c, "
                           "pg_database d WHERE c.oid = 'public.\"Clients\"'::regclass "
                           "AND d.datname = 'legacy'"),
              QStringList({"legacy_owner\tlegacy_owner\t1"}));
    // The paging tables and the functions of the triggers went with the table; the desk's new
    // bag is counted by them, and the counts are not the desk's to write.
    EXPECT_EQ(SqlState(old, AddBag("новая")), QString());
    EXPECT_EQ(SqlState(old, "UPDATE public.\"ClientsPages\" SET bags = 0"), "42501");
    EXPECT_EQ(Server().Sql("legacy",
                           "SELECT string_agg(DISTINCT o::text, ',') FROM (SELECT "
                           "relowner::regrole "
                           "FROM pg_class WHERE relname IN ('ClientsPaging', 'ClientsPages') "
                           "UNION ALL SELECT proowner::regrole FROM pg_proc WHERE pronamespace = "
                           "'public'::regnamespace) AS owners(o)"),
              QStringList({"legacy_owner"}));
    EXPECT_EQ(Server().Sql("legacy", "SELECT sum(bags) FROM \"ClientsPages\""), QStringList({"2"}));
}

// A register made before page-by-page reading, upgraded as scripts/register-server.sh upgrade
// does it: by the owner in its short login, then the rights given again. A desk may not upgrade
// it; after the upgrade the desks read the paging tables and cannot write them, and write the
// bags only through the register's functions.
TEST_F(DeskRights, AnOldRegisterIsUpgradedByItsOwnerAndTheDesksOnlyReadThePages) {
    const TRegisterNames names{"upgraded", "upgraded_owner", "upgraded_desks"};
    const auto dropUpgraded = qScopeGuard([] {
        Server().Sql("postgres", "DROP DATABASE IF EXISTS upgraded WITH (FORCE)");
        Server().Sql("postgres",
                     "DROP ROLE IF EXISTS upgraded_desk, upgraded_desks, upgraded_owner");
    });
    Step("postgres", {"step=database"}, names);
    Step("upgraded", {"step=schema"}, names);
    // The table as the program made it before: the key, the seven columns, the index.
    const QString table = QuotedServerTable(QStringLiteral("Clients"));
    ASSERT_EQ(Server().Sql("upgraded",
                           QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS "
                                          "IDENTITY PRIMARY KEY, %2); %3; INSERT INTO %1 "
                                          "(\"Номер сумки\") SELECT 's' || g FROM "
                                          "generate_series(1, 2000) g")
                               .arg(table, RegisterColumnDefinitions(QStringLiteral("varchar")),
                                    BagNumberIndexStatement(table, false))),
              QStringList());
    // The rights the script gave before the register's write functions: the table's rows.
    Step("upgraded", {"step=handover"}, names);
    ASSERT_EQ(Server().Sql("upgraded",
                           "GRANT SELECT, INSERT, UPDATE, DELETE ON public.\"Clients\" TO "
                           "upgraded_desks"),
              QStringList());
    // The rights of today are not given to a register without its write functions.
    QString refused;
    ASSERT_NE(Server().Psql("upgraded",
                            ScriptFunction(QStringLiteral("register_sql"),
                                           {"database=upgraded", "owner=upgraded_owner",
                                            "desks=upgraded_desks", "step=table"}),
                            &refused),
              0);
    EXPECT_THAT(refused.toStdString(), HasSubstr("the register has no write functions"));
    Step("postgres", {"step=desk", "desk=upgraded_desk", "verifier=" + Verifier("tisch")}, names);
    const QString desk = Server().SocketConnection("upgraded", "upgraded_desk");
    const QString noPaging =
        "SELECT to_regclass('public.\"ClientsPaging\"') IS NULL AND NOT EXISTS (SELECT 1 FROM "
        "pg_attribute WHERE attrelid = 'public.\"Clients\"'::regclass AND attname = 'added')";
    try {
        UpgradeServerRegister(desk);
        ADD_FAILURE() << "a desk upgraded the register";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("владелец таблицы Clients"));
    }
    EXPECT_EQ(Server().Sql("upgraded", noPaging), QStringList({"t"}));
    // The desk works on the old register as before.
    EXPECT_EQ(SqlState(desk, "INSERT INTO public.\"Clients\" (\"Номер сумки\") VALUES ('до')"),
              QString());

    const ToolRun upgrade = ScriptUpgrade(names);
    ASSERT_EQ(upgrade.exitCode, 0) << upgrade.err.toStdString();
    // Keys 1..2001: pages 0, 1, 2.
    EXPECT_THAT(upgrade.out.toStdString(), HasSubstr("Сумок: 2001, страниц с сумками: 3."));
    // The owner's login is over.
    EXPECT_EQ(Server().Sql("postgres",
                           "SELECT rolcanlogin, rolpassword IS NULL FROM pg_authid "
                           "WHERE rolname = 'upgraded_owner'"),
              QStringList({"f\tt"}));

    EXPECT_THAT(upgrade.out.toStdString(),
                HasSubstr("записывают сумки только через функции реестра"));
    EXPECT_EQ(SqlState(desk, "INSERT INTO public.\"Clients\" (\"Номер сумки\") VALUES ('после')"),
              "42501");
    EXPECT_EQ(SqlState(desk, AddBag("после")), QString());
    EXPECT_EQ(SqlState(desk, "SELECT page, bags FROM public.\"ClientsPages\""), QString());
    EXPECT_EQ(SqlState(desk, "UPDATE public.\"ClientsPages\" SET bags = bags + 1"), "42501");
    EXPECT_EQ(SqlState(desk, "UPDATE public.\"ClientsPaging\" SET width = 7"), "42501");
    // The upgrade gave the register its history: the desk's bag after it is there, and the
    // desk reads it and cannot change it.
    EXPECT_EQ(Server().Sql("upgraded",
                           "SELECT what, who, after->>'Номер сумки' FROM "
                           "\"ClientsHistory\" ORDER BY id"),
              QStringList({"insert\tupgraded_desk\tпосле"}));
    EXPECT_EQ(SqlState(desk, "SELECT * FROM public.\"ClientsHistory\""), QString());
    EXPECT_EQ(SqlState(desk, "DELETE FROM public.\"ClientsHistory\""), "42501");
    EXPECT_EQ(Server().Sql("upgraded", "SELECT page, bags FROM \"ClientsPages\" ORDER BY 1"),
              QStringList({"0\t999", "1\t1000", "2\t3"}));
    EXPECT_EQ(Server().Sql("upgraded",
                           "SELECT string_agg(DISTINCT o::text, ',') FROM (SELECT "
                           "relowner::regrole "
                           "FROM pg_class WHERE relname IN ('Clients', 'ClientsPaging', "
                           "'ClientsPages', 'ClientsHistory') UNION ALL SELECT proowner::regrole "
                           "FROM pg_proc WHERE "
                           "pronamespace = 'public'::regnamespace) AS owners(o)"),
              QStringList({"upgraded_owner"}));

    // Run again, it changes nothing; a database without a register is refused.
    const QString pages = "SELECT xmin, page, bags FROM \"ClientsPages\" ORDER BY page";
    const QStringList counted = Server().Sql("upgraded", pages);
    const ToolRun again = ScriptUpgrade(names);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_THAT(again.out.toStdString(), HasSubstr("уже поддерживает постраничное чтение"));
    EXPECT_EQ(Server().Sql("upgraded", pages), counted);
    const ToolRun missing = ScriptUpgrade({"nothing_here", "upgraded_owner", "upgraded_desks"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err.toStdString(), HasSubstr("there is no database nothing_here"));
}

}  // namespace
