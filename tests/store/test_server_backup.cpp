// The daily dump of a server register, run for real on a server of the test's own: the dump
// script that the systemd timer runs (scripts/register-dump.sh) dumps a register of a few hundred
// bags with awkward texts, keeps the newest dumps only and never leaves a failed dump (or one
// killed midway) under a dump's name; the dump restored with pg_restore into a fresh database, its
// rights made again by the steps of register-server.sql, opens in a desk's data module with every
// bag as it was, read page by page, and takes new bags. The units that scripts/register-server.sh
// writes for the timer are checked by systemd-analyze and their command run as written. (Installing
// them, and the timer itself, need root and a running systemd: not run here.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <climits>
#include <csignal>
#include <memory>
#include <utility>

#include "store/schema/RegisterColumnNames.h"
#include "store/server/ServerCreate.h"
#include "store/server/ServerUpgrade.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

QString DumpScript() {
    return QFileInfo(QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT))
        .dir()
        .filePath(QStringLiteral("register-dump.sh"));
}

// The socket folder of the test's server.
QString ServerSocket() {
    return Server().SocketConnection(QStringLiteral("postgres")).section(' ', 0, 0).mid(5);
}

// libpq's environment pointing at the test's server as its superuser, nothing of the caller's.
QProcessEnvironment ServerEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (name.startsWith(QLatin1String("PG"))) environment.remove(name);
    environment.insert(QStringLiteral("PGHOST"), ServerSocket());
    environment.insert(QStringLiteral("PGPORT"), QString::number(Server().Port()));
    environment.insert(QStringLiteral("PGUSER"), QStringLiteral("kvirt"));
    return environment;
}

ToolRun RunProgram(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment = ServerEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    return FinishRun(process);
}

// The dump script as the timer runs it, with `arguments`.
ToolRun Dump(const QStringList& arguments,
             const QProcessEnvironment& environment = ServerEnvironment()) {
    return RunProgram(QStringLiteral("bash"), QStringList{DumpScript()} + arguments, environment);
}

// The input of psql for one step of register-server.sql, made by the script's own function.
QByteArray RegisterSql(const QStringList& assignments) {
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"), QStringLiteral(". \"$0\" && register_sql \"$@\""),
                           QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT)} +
                   assignments);
    EXPECT_TRUE(bash.waitForFinished(60000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    return bash.readAllStandardOutput();
}

// A value as the test compares it: its text, a NULL told apart from an empty text.
QString Shown(const QVariant& value) {
    return !value.isValid() || value.isNull() ? QStringLiteral("<NULL>") : value.toString();
}

// The bags of the register: quotes, a statement, tabs and line breaks, backslashes, the
// letters of other alphabets, an emoji, NULLs and empty texts, the extremes of the integers.
std::vector<Values> AwkwardBags(int count) {
    std::vector<Values> bags;
    for (int n = 1; n <= count; ++n) {
        const QString number = QStringLiteral("%1-%2").arg(n % 7 == 0 ? "Б" : "B").arg(n);
        switch (n % 5) {
            case 0:
                bags.push_back(Bag(number, n, QStringLiteral("ООО «Ромашка» %1 😀").arg(n),
                                   QStringLiteral("4070281090000001%1").arg(n, 4, 10, QChar('0')),
                                   QStringLiteral("7701234567"), n % 90,
                                   QStringLiteral("Иванов И. И.")));
                break;
            case 1:
                bags.push_back(Bag(
                    number, INT_MIN, QStringLiteral("'); DROP TABLE \"Clients\"; --"), QVariant(),
                    QString(), QVariant(), QStringLiteral("Таб\tи\nстрока\r\n%1").arg(n)));
                break;
            case 2:
                bags.push_back(Bag(number, INT_MAX, QStringLiteral("C:\\Касса\\%1\\").arg(n),
                                   QStringLiteral("\\x00 \\N %1").arg(n), QVariant(), -1,
                                   QStringLiteral("Müller; Ñoño, Ελένη")));
                break;
            case 3:
                bags.push_back(Bag(QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                                   QVariant(), QVariant()));
                break;
            default:
                bags.push_back(Bag(number, 0, QStringLiteral(" пробелы по краям "),
                                   QStringLiteral("%"), QStringLiteral("_"), 0,
                                   QString(100, QChar(0x0416))));
        }
    }
    return bags;
}

QString InsertSql(const std::vector<Values>& bags) {
    QStringList columns;
    for (const QString& column : RegisterColumns()) columns << '"' + column + '"';
    QStringList rows;
    for (const Values& bag : bags) {
        QStringList values;
        for (const QVariant& value : bag) values << Literal(value);
        rows << '(' + values.join(", ") + ')';
    }
    return QStringLiteral("INSERT INTO \"Clients\" (%1) VALUES %2")
        .arg(columns.join(", "), rows.join(", "));
}

// A file's permission bits.
unsigned Mode(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                     : 0xffffffffu;
}

// The names in a folder, hidden ones included.
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class ServerBackup : public ::testing::Test {
protected:
    static constexpr int kBags = 300;
    // Pages of seven keys: the restored register is read across many pages.
    static constexpr int kPageWidth = 7;

    static void SetUpTestSuite() {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        Register() = Server().NewDatabase();
        CreateServerRegister(Server().SocketConnection(Register()), kPageWidth);
        Expected() = AwkwardBags(kBags);
        const QStringList inserted = Server().Sql(Register(), InsertSql(Expected()));
        ASSERT_TRUE(inserted.isEmpty()) << inserted.join('\n').toStdString();
        // Gaps in the keys and a changed bag: the dump holds the register as it is now.
        const QStringList changed = Server().Sql(
            Register(),
            "DELETE FROM \"Clients\" WHERE id % 11 = 0; UPDATE \"Clients\" SET \"ФИО\" = "
            "'Петров П. П.' WHERE id = 3");
        ASSERT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
        std::vector<Values> kept;
        for (int key = 1; key <= kBags; ++key)
            if (key % 11 != 0) kept.push_back(Expected()[key - 1]);
        kept[2][6] = QStringLiteral("Петров П. П.");
        Expected() = kept;
    }
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        ASSERT_TRUE(FFolder.isValid());
    }

    static QString& Register() {
        static QString name;
        return name;
    }
    static std::vector<Values>& Expected() {
        static std::vector<Values> bags;
        return bags;
    }
    QString Folder() const { return FFolder.filePath(QStringLiteral("dumps")); }
    QString DumpPath(const QString& stamp) const {
        return Folder() + QStringLiteral("/%1-%2.dump").arg(Register(), stamp);
    }
    // A dump made for real, for the files of the rotation.
    QByteArray ADump() {
        QTemporaryDir other;
        const ToolRun run =
            Dump({"-t", "2020-01-01", Register(), other.filePath(QStringLiteral("d"))});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QFile file(other.filePath(QStringLiteral("d/%1-2020-01-01.dump").arg(Register())));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    void Put(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(Folder());
        QFile file(Folder() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Every bag's key, seven columns and transaction, and the pages' counts, as one digest.
    static QStringList Digest(const QString& database) {
        return Server().Sql(
            database,
            "SELECT count(*), md5(string_agg(concat_ws('|', id, quote_nullable(\"Номер сумки\"), "
            "quote_nullable(\"Номер пакета\"), quote_nullable(\"Получатель\"), "
            "quote_nullable(\"Счет\"), quote_nullable(\"Инн\"), quote_nullable(\"Символ\"), "
            "quote_nullable(\"ФИО\"), added), ';' ORDER BY id)), (SELECT string_agg(page || ':' "
            "|| bags, ',' ORDER BY page) FROM \"ClientsPages\"), (SELECT width FROM "
            "\"ClientsPaging\") FROM \"Clients\"");
    }

    QTemporaryDir FFolder;
};

TEST_F(ServerBackup, ADumpRestoredIntoAFreshDatabaseOpensWithEveryBagReadPageByPage) {
    const ToolRun run = Dump({"-t", "2026-12-24", Register(), Folder(), "30"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, DumpPath("2026-12-24") + '\n');
    // Only the dump, for its owner alone, in a folder for its owner alone.
    EXPECT_THAT(Names(Folder()), ElementsAre(Register() + "-2026-12-24.dump"));
    EXPECT_EQ(Mode(DumpPath("2026-12-24")), 0600u);
    EXPECT_EQ(Mode(Folder()), 0700u);
    const QStringList source = Digest(Register());

    // The restore as the README gives it: a new database, pg_restore in one transaction.
    const QString fresh = Server().NewDatabase();
    const ToolRun restored = RunProgram(QStringLiteral("pg_restore"),
                                        {"--exit-on-error", "--single-transaction", "--no-owner",
                                         "--no-acl", "--dbname", fresh, DumpPath("2026-12-24")});
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(Digest(fresh), source);
    ASSERT_EQ(source.value(0).section('\t', 0, 0), QString::number(Expected().size()));
    // The README's step after pg_restore: on the server the dump was made on, its bags are in
    // every view already, and nothing is marked.
    EXPECT_EQ(UpgradeServerRegister(Server().SocketConnection(fresh)).Marked, 0);

    // The register's rights made again as scripts/register-server.sh setup makes them for the
    // new database (its table kept): the roles of the new name, the table, its paging tables
    // and the functions of its triggers handed to the owner, the desks' rights granted.
    const QString owner = fresh + "_owner", desks = fresh + "_desks", desk = fresh + "_kassa1";
    for (const auto& [database, step] : {std::pair{QStringLiteral("postgres"), "database"},
                                         std::pair{fresh, "schema"}, std::pair{fresh, "table"}}) {
        QString errors;
        ASSERT_EQ(
            Server().Psql(database,
                          RegisterSql({"step=" + QString::fromLatin1(step), "database=" + fresh,
                                       "owner=" + owner, "desks=" + desks}),
                          &errors),
            0)
            << step << ": " << errors.toStdString();
    }
    EXPECT_EQ(Server().Sql(fresh,
                           "SELECT DISTINCT relowner::regrole FROM pg_class WHERE "
                           "relnamespace = 'public'::regnamespace AND relkind = 'r' UNION "
                           "SELECT DISTINCT proowner::regrole FROM pg_proc WHERE "
                           "pronamespace = 'public'::regnamespace"),
              QStringList({owner}));
    // A desk of the new group (over the socket, where the test's server asks no password).
    ASSERT_THAT(Server().Sql("postgres",
                             QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE %2").arg(desk, desks)),
                IsEmpty());

    auto form = std::make_unique<TForm2>();
    form->SetServer(Server().SocketConnection(fresh, desk));
    form->ADOTable1->SetCachedPages(4);
    form->Load();
    TADOTable& table = *form->ADOTable1;
    ASSERT_TRUE(table.Paged());
    ASSERT_EQ(table.RecordCount(), int(Expected().size()));
    // Every bag, in its order, with its exact values, read a page at a time while the program
    // keeps four pages.
    for (int row = 0; row < table.RecordCount(); ++row) {
        table.MoveTo(row);
        QStringList shown, expected;
        for (const QVariant& value : CurrentValues(table)) shown << Shown(value);
        for (const QVariant& value : Expected()[row]) expected << Shown(value);
        ASSERT_EQ(shown, expected) << "row " << row;
    }
    // The restored register goes on: a new bag gets the key after the last one, and is counted.
    const QString last = Server().Sql(fresh, "SELECT max(id) FROM \"Clients\"").value(0);
    table.Insert();
    form->ADOTable1WideStringField->SetAsString(QStringLiteral("после восстановления"));
    table.Post();
    EXPECT_THAT(Server().Sql(fresh, "SELECT id > " + last +
                                        ", \"Номер сумки\" FROM \"Clients\" "
                                        "ORDER BY id DESC LIMIT 1"),
                ElementsAre("t\tпосле восстановления"));
    form.reset();
    auto again = std::make_unique<TForm2>();
    again->SetServer(Server().SocketConnection(fresh, desk));
    again->Load();
    EXPECT_TRUE(again->ADOTable1->Paged());
    EXPECT_EQ(again->ADOTable1->RecordCount(), int(Expected().size()) + 1);
    EXPECT_EQ(Server().Sql(fresh, "SELECT sum(bags) FROM \"ClientsPages\""),
              QStringList({QString::number(Expected().size() + 1)}));
}

// A dump restored on another server (a new machine after the old one died): that server's
// transactions count from its own start, so the transactions that stored the bags may lie in its
// future; the restore as the README gives it marks every restored bag as stored before any view,
// and the program shows them all.
TEST_F(ServerBackup, ADumpRestoredOnAnotherServerShowsEveryBag) {
    // The old server has gone through many more transactions than the new one.
    ASSERT_THAT(Server().Sql(Register(),
                             "DO $$ BEGIN FOR i IN 1..3000 LOOP PERFORM "
                             "pg_current_xact_id(); COMMIT; END LOOP; END $$"),
                IsEmpty());
    const QStringList made = Server().Sql(Register(), InsertSql({Bag("поздняя", 1)}));
    ASSERT_THAT(made, IsEmpty());
    const ToolRun run = Dump({"-t", "2026-12-24", Register(), Folder()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_THAT(
        Server().Sql(Register(), "DELETE FROM \"Clients\" WHERE \"Номер сумки\" = 'поздняя'"),
        IsEmpty());

    TPostgresServer other;
    ASSERT_TRUE(other.Ok()) << other.Problem().toStdString();
    const QString fresh = other.NewDatabase();
    QProcessEnvironment environment = ServerEnvironment();
    environment.insert(QStringLiteral("PGHOST"),
                       other.SocketConnection(fresh).section(' ', 0, 0).mid(5));
    environment.insert(QStringLiteral("PGPORT"), QString::number(other.Port()));
    const ToolRun restored = RunProgram(QStringLiteral("pg_restore"),
                                        {"--exit-on-error", "--single-transaction", "--no-owner",
                                         "--no-acl", "--dbname", fresh, DumpPath("2026-12-24")},
                                        environment);
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    const auto shown = [&] {
        TForm2 form;
        form.SetServer(other.SocketConnection(fresh));
        form.Load();
        std::vector<QStringList> rows = GridTexts(*form.ADOTable1);
        return rows;
    };
    // Without the mark every bag shows as an empty row: none was stored in the new server's past.
    const std::vector<QStringList> unmarked = shown();
    ASSERT_EQ(unmarked.size(), Expected().size() + 1);
    EXPECT_EQ(unmarked.front().value(0), "");
    EXPECT_EQ(unmarked.back().value(0), "");

    // The README's step after pg_restore marks every restored bag as stored before every view,
    // writing no change of a bag into the history but one row for the marking, with the server
    // the dump came from; run again, it has nothing left to mark.
    const QString changes = "SELECT count(*) FROM \"ClientsHistory\" WHERE what <> 'restore'";
    const QStringList history = other.Sql(fresh, changes);
    EXPECT_EQ(UpgradeServerRegister(other.SocketConnection(fresh)).Marked,
              qint64(Expected().size() + 1));
    EXPECT_FALSE(UpgradeServerRegister(other.SocketConnection(fresh)).Upgraded);
    EXPECT_EQ(other.Sql(fresh, changes), history);
    const QStringList system =
        Server().Sql(Register(), "SELECT system_identifier FROM pg_control_system()");
    ASSERT_EQ(system.size(), 1);
    EXPECT_EQ(other.Sql(fresh,
                        "SELECT who, source, count FROM \"ClientsHistory\" WHERE what = "
                        "'restore'"),
              QStringList({QStringLiteral("kvirt\tкопия реестра сервера %1\t%2")
                               .arg(system[0])
                               .arg(Expected().size() + 1)}));
    // The register is this server's from now on.
    EXPECT_EQ(other.Sql(fresh,
                        "SELECT p.system = s.system_identifier::text FROM "
                        "\"ClientsPaging\" p, pg_control_system() s"),
              QStringList({"t"}));
    const std::vector<QStringList> marked = shown();
    ASSERT_EQ(marked.size(), Expected().size() + 1);
    for (size_t row = 0; row < Expected().size(); ++row)
        ASSERT_EQ(marked[row].value(0), Expected()[row][0].toString()) << "row " << row;
    EXPECT_EQ(marked.back().value(0), "поздняя");
    // Only the transaction marks changed: no bag is written as a change, no page recounted.
    EXPECT_EQ(other.Sql(fresh,
                        "SELECT count(*), count(*) FILTER (WHERE added = '0'), (SELECT "
                        "sum(bags) FROM \"ClientsPages\") FROM \"Clients\""),
              QStringList({QStringLiteral("%1\t%1\t%1").arg(Expected().size() + 1)}));
}

// The newest 30 kept, by the dates in their names; only the files named as this job names its
// dumps are counted and removed.
TEST_F(ServerBackup, TheNewestDumpsAreKeptAndNoOtherFileIsTouched) {
    const QByteArray dump = ADump();
    for (int day = 1; day <= 30; ++day)
        Put(QStringLiteral("%1-2026-10-%2.dump").arg(Register()).arg(day, 2, 10, QChar('0')), dump);
    const QStringList foreign{
        "notes.txt",
        Register() + "-2026-01-01.dump.bak",
        Register() + "-2026-1-1.dump",
        Register() + "_old-2026-01-01.dump",
        "other-2025-01-01.dump",
        Register() + "-2026-01-01-1200.dump",
    };
    for (const QString& name : foreign) Put(name, "kept");
    // The 31st day removes the oldest.
    ToolRun run = Dump({"-t", "2026-11-01", Register(), Folder()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, DumpPath("2026-11-01") + "\nRemoved " + DumpPath("2026-10-01") +
                           ", older than the newest 30\n");
    QStringList expected = foreign;
    for (int day = 2; day <= 30; ++day)
        expected
            << QStringLiteral("%1-2026-10-%2.dump").arg(Register()).arg(day, 2, 10, QChar('0'));
    expected << Register() + "-2026-11-01.dump";
    expected.sort();
    EXPECT_EQ(Names(Folder()), expected);

    // A second dump on one day keeps the first, with the time in its name, and is the newest.
    run = Dump({"-t", "2026-11-01", Register(), Folder()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QRegularExpression timed(QStringLiteral("^%1/%2-2026-11-01-([0-9]{6})\\.dump\n")
                                       .arg(QRegularExpression::escape(Folder()), Register()));
    const QRegularExpressionMatch match = timed.match(run.out);
    ASSERT_TRUE(match.hasMatch()) << run.out.toStdString();
    EXPECT_THAT(run.out.toStdString(),
                HasSubstr("Removed " + DumpPath("2026-10-02").toStdString()));
    // Fewer kept, on a clock set back to a day that has its dump: the new dump (with the time in
    // its name) and the two newest before it, the day's two in their order.
    run = Dump({"-t", "2026-10-15", Register(), Folder(), "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString back = run.out.section('\n', 0, 0).section('/', -1);
    ASSERT_TRUE(back.startsWith(Register() + "-2026-10-15-")) << run.out.toStdString();
    expected = foreign;
    expected << back << Register() + "-2026-11-01.dump"
             << Register() + "-2026-11-01-" + match.captured(1) + ".dump";
    expected.sort();
    EXPECT_EQ(Names(Folder()), expected);
    for (const QString& name : foreign) {
        QFile file(Folder() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "kept") << name.toStdString();
    }
    // Each dump kept is a whole one.
    for (const QString& name : Names(Folder())) {
        if (foreign.contains(name)) continue;
        EXPECT_EQ(
            RunProgram(QStringLiteral("pg_restore"), {"--list", Folder() + '/' + name}).exitCode, 0)
            << name.toStdString();
    }
}

// A dump that fails leaves no file under a dump's name and removes no dump; a dump cut short
// earlier is removed by the next run.
TEST_F(ServerBackup, AFailedDumpLeavesNoDumpAndRemovesNone) {
    const QByteArray dump = ADump();
    for (int day = 1; day <= 31; ++day)
        Put(QStringLiteral("%1-2026-10-%2.dump").arg(Register()).arg(day, 2, 10, QChar('0')), dump);
    const QStringList before = Names(Folder());
    const QString empty = Server().NewDatabase();

    // A pg_dump that ends well but wrote half a dump: pg_restore cannot read it.
    QTemporaryDir bin;
    QFile fake(bin.filePath(QStringLiteral("pg_dump")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write(
        "#!/bin/sh\nfor a; do case $a in --file=*) head -c 200 \"$REAL_DUMP\" > "
        "\"${a#--file=}\";; esac; done\n");
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
    QProcessEnvironment halfDump = ServerEnvironment();
    halfDump.insert(QStringLiteral("PATH"), bin.path() + ':' + halfDump.value("PATH"));
    halfDump.insert(QStringLiteral("REAL_DUMP"), Folder() + '/' + before.first());

    const struct {
        const char* Case;
        QString Database;
        QProcessEnvironment Environment;
        const char* Message;
    } cases[] = {
        {"no such database", "nosuch", ServerEnvironment(),
         "pg_dump of the database nosuch failed: no dump made"},
        {"no register in the database", empty, ServerEnvironment(),
         "holds no register (no data of the table Clients): no dump made"},
        {"half a dump", Register(), halfDump, "pg_restore cannot read the dump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const ToolRun run = Dump({"-t", "2026-11-01", c.Database, Folder(), "30"}, c.Environment);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err.toStdString(), HasSubstr(c.Message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Names(Folder()), before);
    }

    // A dump cut short (a kill, a power cut) left its temporary file: the next run removes it.
    Put("." + Register() + "-2026-10-31.dump.partial", dump.left(100));
    const ToolRun run = Dump({"-t", "2026-11-01", Register(), Folder(), "30"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_THAT(run.out.toStdString(),
                HasSubstr("Removed " + Folder().toStdString() + "/." + Register().toStdString() +
                          "-2026-10-31.dump.partial, a dump cut short"));
    QStringList expected = before.mid(2);
    expected << Register() + "-2026-11-01.dump";
    EXPECT_EQ(Names(Folder()), expected);

    // A folder that cannot be made (a file stands in its way): said, nothing written.
    const QString blocked = Folder() + '/' + before.last() + "/dumps";
    const ToolRun refused = Dump({Register(), blocked});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err.toStdString(),
                HasSubstr("the folder " + blocked.toStdString() + " cannot be made"));
    EXPECT_EQ(Names(Folder()), expected);
}

// kill -9 of the dump job while pg_dump writes (held here by another session's lock on the
// register): no file carries a dump's name, and the next run removes what was left.
TEST_F(ServerBackup, ADumpKilledMidwayLeavesNoDumpAndTheNextRunMakesOne) {
    QProcess holder;
    holder.setProcessEnvironment(ServerEnvironment());
    holder.start(QStringLiteral("psql"), {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", Register()});
    ASSERT_TRUE(holder.waitForStarted());
    const auto release = qScopeGuard([&] {
        holder.closeWriteChannel();
        if (!holder.waitForFinished(30000)) {
            holder.kill();
            holder.waitForFinished();
        }
    });
    holder.write("BEGIN; LOCK TABLE \"Clients\" IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n");
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_THAT(QString::fromUtf8(holder.readAllStandardOutput()).toStdString(),
                HasSubstr("locked"));

    // The job in a process group of its own, so that the kill reaches pg_dump too.
    QProcess job;
    job.setProcessEnvironment(ServerEnvironment());
    job.setChildProcessModifier([] { ::setsid(); });
    job.start(QStringLiteral("bash"), {DumpScript(), "-t", "2026-12-24", Register(), Folder()});
    ASSERT_TRUE(job.waitForStarted());
    const QString partial = Folder() + "/." + Register() + "-2026-12-24.dump.partial";
    bool waiting = false;
    for (int i = 0; i < 600 && !waiting; ++i) {
        QThread::msleep(50);
        waiting = QFileInfo::exists(partial) &&
                  Server().Sql(Register(),
                               "SELECT count(*) FROM pg_locks WHERE NOT granted AND "
                               "relation = '\"Clients\"'::regclass") == QStringList({"1"});
    }
    ::kill(-pid_t(job.processId()), SIGKILL);
    job.waitForFinished();
    ASSERT_TRUE(waiting) << "pg_dump did not wait for the lock";
    holder.write("ROLLBACK;\n");
    ASSERT_TRUE(holder.waitForBytesWritten(30000));
    EXPECT_THAT(Names(Folder()), ElementsAre("." + Register() + "-2026-12-24.dump.partial"));

    const ToolRun run = Dump({"-t", "2026-12-24", Register(), Folder()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out,
              "Removed " + partial + ", a dump cut short\n" + DumpPath("2026-12-24") + '\n');
    EXPECT_THAT(Names(Folder()), ElementsAre(Register() + "-2026-12-24.dump"));
    EXPECT_EQ(RunProgram(QStringLiteral("pg_restore"), {"--list", DumpPath("2026-12-24")}).exitCode,
              0);
}

TEST_F(ServerBackup, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
    const struct {
        QStringList Arguments;
        const char* Message;
    } cases[] = {
        {{Register()}, "usage: register-dump.sh"},
        {{Register(), Folder(), "30", "extra"}, "usage: register-dump.sh"},
        {{"Kvirt-1", Folder()}, "use lower-case letters"},
        {{Register(), Folder(), "0"}, "KEEP is the number of dumps kept, 1 to 9999: not 0"},
        {{Register(), Folder(), "ten"}, "not ten"},
        {{"-t", "2026-02-30", Register(), Folder()}, "-t takes a date YYYY-MM-DD: not 2026-02-30"},
        {{"-t", "26-12-01", Register(), Folder()}, "-t takes a date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        const ToolRun run = Dump(c.Arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err.toStdString(), HasSubstr(c.Message));
        EXPECT_FALSE(QFileInfo::exists(Folder()));
    }
}

// The units of the timer as scripts/register-server.sh writes them, in a folder of the test's:
// systemd reads them without a complaint, the timer runs daily and catches up a missed day, and
// the service's command, run as written, makes a dump of the register.
TEST_F(ServerBackup, TheTimersUnitsAreSoundAndTheirCommandMakesTheDump) {
    const QString units = FFolder.filePath(QStringLiteral("units"));
    // The job's copy of the dump script, as the installation makes it in a folder of its own (the
    // tree's own copy may lie under a path with spaces, which a unit's command does not take).
    const QString job = FFolder.filePath(QStringLiteral("lib/register-dump.sh"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(job).path()));
    ASSERT_TRUE(QFile::copy(DumpScript(), job));
    const ToolRun written =
        RunProgram(QStringLiteral("bash"), {"-c", ". \"$0\" && write_dump_units \"$@\"",
                                            QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT), units,
                                            Register(), Folder(), "30", "15/main", job});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    const QString unit = "kvirt-register-dump-" + Register();
    EXPECT_THAT(Names(units), ElementsAre(unit + ".service", unit + ".timer"));
    const auto read = [&](const QString& name) {
        QFile file(units + '/' + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()).split('\n');
    };
    const QStringList service = read(unit + ".service");
    const QStringList timer = read(unit + ".timer");
    for (const char* line : {"Type=oneshot", "User=postgres", "Environment=PGCLUSTER=15/main",
                             "UMask=0077", "After=postgresql.service postgresql@15-main.service"})
        EXPECT_TRUE(service.contains(QString::fromLatin1(line))) << line;
    const QString command = QStringLiteral("ExecStart=%1 %2 %3 30").arg(job, Register(), Folder());
    EXPECT_TRUE(service.contains(command)) << service.join('\n').toStdString();
    for (const char* line :
         {"OnCalendar=*-*-* 02:30:00", "Persistent=true", "WantedBy=timers.target"})
        EXPECT_TRUE(timer.contains(QString::fromLatin1(line))) << line;

    // systemd's own reading of them: no unknown key, no bad value, the command there.
    const ToolRun verified =
        RunProgram(QStringLiteral("systemd-analyze"),
                   {"verify", units + '/' + unit + ".service", units + '/' + unit + ".timer"});
    ASSERT_NE(verified.exitCode, -1) << "systemd-analyze did not run (package systemd)";
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(verified.out, "");

    // The command as the service runs it (the timer's PGCLUSTER aside: the test's server is
    // named by PGHOST, which pg_wrapper prefers).
    QProcessEnvironment environment = ServerEnvironment();
    environment.insert(QStringLiteral("PGCLUSTER"), QStringLiteral("15/main"));
    const QStringList words = command.mid(QStringLiteral("ExecStart=").size()).split(' ');
    const ToolRun run = RunProgram(words.first(), words.mid(1), environment);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString made = run.out.trimmed();
    EXPECT_THAT(made.toStdString(),
                ::testing::MatchesRegex(QRegularExpression::escape(Folder()).toStdString() + "/" +
                                        Register().toStdString() + "-[0-9-]+\\.dump"));
    EXPECT_EQ(RunProgram(QStringLiteral("pg_restore"), {"--list", made}).exitCode, 0);
}

}  // namespace
