// The history of every change, on an SQLite file and on a server of the test's own: a row for
// each bag stored, changed or deleted, with its fields before and after exactly as stored, one
// row for a register brought over, nothing of a write killed before its commit, and the tool's
// lines and CSV of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

#include "store/StoreError.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/ServerSchema.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/server/ServerUpgrade.h"
#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteEngine.h"
#include "store/upkeep/RegisterHistory.h"
#include "store/upkeep/RegisterImport.h"
#include "store/upkeep/ServerImport.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

// The fields of a bag as the history's JSON holds them: texts as strings, integers as numbers,
// nulls as null.
QJsonObject Fields(const Values& values) {
    QJsonObject object;
    for (int i = 0; i < Columns().size(); ++i) {
        const QVariant& value = values[size_t(i)];
        if (!value.isValid() || value.isNull())
            object.insert(Columns()[i], QJsonValue::Null);
        else if (value.typeId() == QMetaType::QString)
            object.insert(Columns()[i], value.toString());
        else
            object.insert(Columns()[i], value.toLongLong());
    }
    return object;
}

std::string Json(const THistoryEntry& entry, bool after) {
    if (!(after ? entry.HasAfter : entry.HasBefore)) return "null";
    return QJsonDocument(after ? entry.After : entry.Before)
        .toJson(QJsonDocument::Compact)
        .toStdString();
}
std::string Json(const Values& values) {
    return QJsonDocument(Fields(values)).toJson(QJsonDocument::Compact).toStdString();
}

TEngineTable RegisterTable() {
    TEngineTable table{QStringLiteral("Clients"), {}};
    for (const TRegisterColumn& column : kRegisterColumns)
        table.Columns.push_back({QString::fromUtf8(column.Name), column.Kind});
    return table;
}

// The data module typing a bag into the current record: every field, as the operator would.
void Type(TForm2& form, const Values& bag) {
    TField* fields[] = {form.ADOTable1WideStringField,  form.ADOTable1IntegerField2,
                        form.ADOTable1WideStringField2, form.ADOTable1WideStringField3,
                        form.ADOTable1WideStringField4, form.ADOTable1IntegerField,
                        form.ADOTable1WideStringField5};
    for (size_t i = 0; i < bag.size(); ++i)
        fields[i]->SetAsString(bag[i].isValid() ? bag[i].toString() : QString());
}

const Values kFirst = Bag("1001", 4410257, "ООО «Ромашка»", "40702810338000012345", "7704512390", 2,
                          "Кузнецова Ольга Петровна");
const Values kChanged = Bag("1002", 4410257, "ООО «Ромашка»; \"Филиал\"", "40702810338000012345",
                            "7704512390", {}, "Кузнецова Ольга Петровна");
const Values kSecond = Bag("1001", {}, "ИП Морозов", {}, {}, 19, {});

// Through the data module, on `form` loaded on an empty register: kFirst stored, changed to
// kChanged (a new number, a symbol emptied), kSecond stored with kFirst's old number, kChanged
// deleted.
void Work(TForm2& form) {
    TADOTable& table = *form.ADOTable1;
    table.Insert();
    Type(form, kFirst);
    table.Post();
    Type(form, kChanged);
    table.Post();
    table.Insert();
    Type(form, kSecond);
    table.Post();
    table.Refresh();
    table.MoveTo(0);
    table.Delete();
}

// The rows Work() leaves: what, key index (0 the first bag, 1 the second), before, after.
struct TExpected {
    const char* What;
    int Bag;
    const Values* Before;
    const Values* After;
};
const TExpected kWorked[] = {
    {"insert", 0, nullptr, &kFirst},
    {"update", 0, &kFirst, &kChanged},
    {"insert", 1, nullptr, &kSecond},
    {"delete", 0, &kChanged, nullptr},
};

void ExpectWorked(const std::vector<THistoryEntry>& entries, const QString& desk,
                  const QString& who) {
    ASSERT_EQ(entries.size(), std::size(kWorked));
    const QRegularExpression when(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    const qint64 firstKey = entries[0].Key;
    for (size_t i = 0; i < entries.size(); ++i) {
        const THistoryEntry& entry = entries[i];
        const TExpected& expected = kWorked[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(entry.What.toStdString(), expected.What);
        EXPECT_TRUE(entry.HasKey);
        if (expected.Bag == 0) {
            EXPECT_EQ(entry.Key, firstKey);
        } else {
            EXPECT_NE(entry.Key, firstKey);
        }
        EXPECT_EQ(Json(entry, false), expected.Before ? Json(*expected.Before) : "null");
        EXPECT_EQ(Json(entry, true), expected.After ? Json(*expected.After) : "null");
        EXPECT_EQ(entry.Desk, desk);
        EXPECT_EQ(entry.Who, who);
        EXPECT_TRUE(when.match(entry.When).hasMatch()) << entry.When.toStdString();
        const QDateTime at = QDateTime::fromString(entry.When, Qt::ISODateWithMs);
        EXPECT_LT(std::abs(at.secsTo(QDateTime::currentDateTimeUtc())), 120);
        EXPECT_EQ(entry.Count, -1);
        EXPECT_TRUE(entry.Source.isEmpty());
        if (i > 0) {
            EXPECT_LE(entries[i - 1].When, entry.When);
        }
    }
}

// The user of the effective uid, as the system knows it.
QString SystemUser() {
    return QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
}

// A child process that opens the register with the program's engine, starts a write, stores
// a bag and changes the row `key` in it, says so through a pipe and waits: killed with
// SIGKILL by its PID while the transaction is open. False when it did not get that far.
template <typename TMakeEngine>
bool KillInsideTheWrite(TMakeEngine makeEngine, TRowKey key, const Values& held) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        try {
            auto engine = makeEngine();
            engine->Open(RegisterTable());
            const auto write = engine->BeginWrite(TWriteKind::Post);
            engine->Insert(Bag("5005", 5));
            if (!engine->Update(key, held, kChanged)) _exit(3);
            if (::write(pipeFds[1], "w", 1) == 1) {
                for (;;) pause();
            }
        } catch (...) {
        }
        _exit(2);
    }
    close(pipeFds[1]);
    char got = 0;
    const bool inside = ::read(pipeFds[0], &got, 1) == 1 && got == 'w';
    close(pipeFds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return inside && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// ---- On a file

class FileHistory : public StoreTest {};

TEST_F(FileHistory, EveryInsertChangeAndDeleteIsRecordedWithItsFieldsExactly) {
    // The user is the process's own, whatever its environment says.
    const TEnvironmentVariable user("USER", QByteArray("someone-else"));
    const TEnvironmentVariable logname("LOGNAME", QByteArray("someone-else"));
    Load({});
    Peer peer(Path());
    // A register without the history gets it at its first write.
    EXPECT_TRUE(
        peer.Select("SELECT name FROM sqlite_master WHERE name = 'ClientsHistory'").empty());
    Work(Form());
    ExpectWorked(ReadFileHistory(Path()), QSysInfo::machineHostName(), SystemUser());
    // The keys are the bags' rowids.
    EXPECT_EQ(peer.Select("SELECT h.\"key\" FROM \"ClientsHistory\" h JOIN \"Clients\" c ON "
                          "c.rowid = h.\"key\""),
              (std::vector<QStringList>{{"2"}}));
}

// The fields are recorded as the file holds them: a number put into a text column is the text
// SQLite stored, a blob a foreign register holds is kept as its literal.
TEST_F(FileHistory, TheFieldsAreThoseStoredNotThoseTyped) {
    WriteRegister(Path(), {Bag("7", {}, "x")}, false);
    {
        Peer peer(Path());
        peer.Exec("UPDATE \"Clients\" SET \"Инн\" = 77, \"Счет\" = x'00ff'");
    }
    LoadExisting();
    Form().ADOTable1WideStringField5->SetAsString("Иванов");
    Table().Post();
    const std::vector<THistoryEntry> entries = ReadFileHistory(Path());
    ASSERT_EQ(entries.size(), 1u);
    const QJsonObject& before = entries[0].Before;
    EXPECT_EQ(before.value("Инн"), QJsonValue("77"));
    EXPECT_EQ(before.value("Счет"), QJsonValue("X'00FF'"));
    EXPECT_EQ(before.value("Номер сумки"), QJsonValue("7"));
    EXPECT_TRUE(before.value("Номер пакета").isNull());
    EXPECT_TRUE(before.value("ФИО").isNull());
    EXPECT_EQ(entries[0].After.value("ФИО"), QJsonValue("Иванов"));
    EXPECT_EQ(entries[0].After.value("Инн"), QJsonValue("77"));
}

TEST_F(FileHistory, AReadOnlyRegisterWritesNothing) {
    WriteRegister(Path(), {kFirst});
    const FileSnapshot before = FileSnapshot::Of(Path());
    LoadExisting(true);
    Form().ADOTable1WideStringField5->SetAsString("Иванов");
    EXPECT_THROW(Table().Post(), EStoreError);
    Table().Cancel();
    EXPECT_THROW(Table().Delete(), EStoreError);
    FForm.reset();
    EXPECT_TRUE(FileSnapshot::Of(Path()) == before);
    EXPECT_TRUE(ReadFileHistory(Path()).empty());
}

TEST_F(FileHistory, AWriteKilledBeforeItsCommitLeavesNeitherTheChangeNorItsHistory) {
    // A register without the history: the child's write is its first, which makes the table.
    Load({kFirst});
    FForm.reset();
    const std::vector<Values> stored = Stored();
    const QString path = Path();
    ASSERT_TRUE(KillInsideTheWrite(
        [&] {
            // The child's connection lives until the child is killed.
            auto* connection = new TADOConnection;
            connection->SetDatabaseFile(path);
            return std::make_unique<TSqliteEngine>(*connection);
        },
        1, kFirst));
    EXPECT_EQ(Stored(), stored);
    // The table made in the killed transaction went with it.
    EXPECT_TRUE(Peer(Path())
                    .Select("SELECT name FROM sqlite_master WHERE name = 'ClientsHistory'")
                    .empty());
    // The register goes on, its history too.
    LoadExisting();
    Form().ADOTable1WideStringField5->SetAsString("после");
    Table().Post();
    const std::vector<THistoryEntry> entries = ReadFileHistory(Path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].What, "update");
    EXPECT_EQ(entries[0].After.value("ФИО"), QJsonValue("после"));
}

TEST_F(FileHistory, ARegisterBroughtOverStartsWithOneImportRow) {
    QTemporaryDir sourceFolder;
    const QString source = sourceFolder.filePath("old.mdb");
    WriteRegister(source, {kFirst, kSecond, Bag("3", 3)}, false);
    const QString target = FDir.filePath("new");
    QDir().mkpath(target);
    ImportRegister(source, target);
    const std::vector<THistoryEntry> entries = ReadFileHistory(QDir(target).filePath("db.mdb"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].What, "import");
    EXPECT_EQ(entries[0].Source, QFileInfo(source).absoluteFilePath());
    EXPECT_EQ(entries[0].Count, 3);
    EXPECT_FALSE(entries[0].HasKey);
    EXPECT_FALSE(entries[0].HasBefore);
    EXPECT_FALSE(entries[0].HasAfter);
    EXPECT_EQ(entries[0].Who, SystemUser());
    EXPECT_EQ(entries[0].Desk, QSysInfo::machineHostName());
}

// ---- The tool's lines and CSV

// The rows of Work() with a fixed time, desk and user, so that the output is known exactly.
void FixStamps(const std::function<void(const QString&)>& exec) {
    exec(
        "UPDATE \"ClientsHistory\" SET \"when\" = '2026-12-25T11:50:0' || id || '.123Z', desk = "
        "'kassa-1', who = 'ivanova'");
}

const char kAllLines[] =
    "2026-12-25T11:50:01.123Z kassa-1 ivanova insert ключ 1: Номер сумки: пусто → «1001»; "
    "Номер пакета: пусто → 4410257; Получатель: пусто → «ООО «Ромашка»»; Счет: пусто → "
    "«40702810338000012345»; Инн: пусто → «7704512390»; Символ: пусто → 2; ФИО: пусто → "
    "«Кузнецова Ольга Петровна»\n"
    "2026-12-25T11:50:02.123Z kassa-1 ivanova update ключ 1: Номер сумки: «1001» → «1002»; "
    "Получатель: «ООО «Ромашка»» → «ООО «Ромашка»; \"Филиал\"»; Символ: 2 → пусто\n"
    "2026-12-25T11:50:03.123Z kassa-1 ivanova insert ключ 2: Номер сумки: пусто → «1001»; "
    "Получатель: пусто → «ИП Морозов»; Символ: пусто → 19\n"
    "2026-12-25T11:50:04.123Z kassa-1 ivanova delete ключ 1: Номер сумки: «1002» → пусто; "
    "Номер пакета: 4410257 → пусто; Получатель: «ООО «Ромашка»; \"Филиал\"» → пусто; Счет: "
    "«40702810338000012345» → пусто; Инн: «7704512390» → пусто; ФИО: «Кузнецова Ольга "
    "Петровна» → пусто\n";

QStringList Lines(const char* text) {
    return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
}

QByteArray ToolBytes(const QStringList& args, int* exitCode) {
    QProcess tool;
    tool.start(ToolPath(), args);
    tool.waitForFinished(60000);
    *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return tool.readAllStandardOutput();
}

void ExpectToolOutput(const QStringList& where) {
    int code = -1;
    EXPECT_EQ(QString::fromUtf8(ToolBytes(QStringList{"history"} + where, &code)),
              QString::fromUtf8(kAllLines));
    EXPECT_EQ(code, 0);
    const QStringList all = Lines(kAllLines);
    // Bag 1002 was 1001 before: the whole story of its key. Bag 1001: both keys.
    EXPECT_EQ(
        QString::fromUtf8(ToolBytes(QStringList{"history"} + where + QStringList{"1002"}, &code)),
        QStringList({all[0], all[1], all[3], ""}).join('\n'));
    EXPECT_EQ(
        QString::fromUtf8(ToolBytes(QStringList{"history"} + where + QStringList{"1001"}, &code)),
        QString::fromUtf8(kAllLines));
    EXPECT_EQ(ToolBytes(QStringList{"history"} + where + QStringList{"999"}, &code), QByteArray());
    EXPECT_EQ(code, 0);
    const QByteArray csv =
        ToolBytes(QStringList{"history", "--csv"} + where + QStringList{"1002"}, &code);
    EXPECT_EQ(code, 0);
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "\"Когда (UTC)\";\"Рабочее место\";\"Кто\";\"Что\";\"Ключ сумки\";\"Источник\";\"Сумок\";"
        "\"Номер сумки (было)\";\"Номер сумки (стало)\";\"Номер пакета (было)\";\"Номер пакета "
        "(стало)\";\"Получатель (было)\";\"Получатель (стало)\";\"Счет (было)\";\"Счет (стало)\";"
        "\"Инн (было)\";\"Инн (стало)\";\"Символ (было)\";\"Символ (стало)\";\"ФИО (было)\";\"ФИО "
        "(стало)\"\r\n"
        "\"2026-12-25T11:50:01.123Z\";\"kassa-1\";\"ivanova\";\"insert\";\"1\";\"\";\"\";\"\";"
        "\"1001\";\"\";\"4410257\";\"\";\"ООО «Ромашка»\";\"\";\"40702810338000012345\";\"\";"
        "\"7704512390\";\"\";\"2\";\"\";\"Кузнецова Ольга Петровна\"\r\n"
        "\"2026-12-25T11:50:02.123Z\";\"kassa-1\";\"ivanova\";\"update\";\"1\";\"\";\"\";"
        "\"1001\";\"1002\";\"4410257\";\"4410257\";\"ООО «Ромашка»\";\"ООО «Ромашка»; "
        "\"\"Филиал\"\"\";\"40702810338000012345\";\"40702810338000012345\";\"7704512390\";"
        "\"7704512390\";\"2\";\"\";\"Кузнецова Ольга Петровна\";\"Кузнецова Ольга Петровна\"\r\n"
        "\"2026-12-25T11:50:04.123Z\";\"kassa-1\";\"ivanova\";\"delete\";\"1\";\"\";\"\";"
        "\"1002\";\"\";\"4410257\";\"\";\"ООО «Ромашка»; \"\"Филиал\"\"\";\"\";"
        "\"40702810338000012345\";\"\";\"7704512390\";\"\";\"\";\"\";\"Кузнецова Ольга "
        "Петровна\";\"\"\r\n";
    EXPECT_EQ(csv, expected);
}

TEST_F(FileHistory, TheToolPrintsTheLinesAndTheCsvOfABagAcrossAChangeOfItsNumber) {
    Load({});
    Work(Form());
    FForm.reset();
    {
        Peer peer(Path());
        FixStamps([&](const QString& sql) { peer.Exec(sql); });
    }
    ExpectToolOutput({Folder()});
    // A register without a history prints nothing; a folder without a register is refused.
    QTemporaryDir empty;
    WriteRegister(QDir(empty.path()).filePath("db.mdb"), {kFirst});
    const ToolRun none = RunTool({"history", empty.path()}, empty.path());
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, QString());
    const ToolRun missing = RunTool({"history", FDir.filePath("nowhere")}, Folder());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err.toStdString(), HasSubstr("Не удалось прочитать историю изменений"));
    EXPECT_EQ(RunTool({"history"}, Folder()).exitCode, 2);
    EXPECT_EQ(RunTool({"history", Folder(), "1", "2"}, Folder()).exitCode, 2);
}

// The lines keep one change a line whatever the texts hold; the CSV keeps them as they are.
TEST(HistoryFormats, TextsWithLineBreaksQuotesAndSeparatorsStayInTheirLineAndCell) {
    THistoryEntry entry;
    entry.When = "2026-12-25T11:50:00.000Z";
    entry.Desk = "kassa-1";
    entry.Who = "ivanova";
    entry.What = "update";
    entry.HasKey = true;
    entry.Key = 9;
    entry.HasBefore = entry.HasAfter = true;
    entry.Before = Fields(Bag("1", 1, "a\nb", "x\\y"));
    entry.After = Fields(Bag("1", 1, "a\tb;\"c\"", "x\\y"));
    EXPECT_EQ(HistoryText({entry}),
              "2026-12-25T11:50:00.000Z kassa-1 ivanova update ключ 9: Получатель: «a\\nb» → "
              "«a\\tb;\"c\"»\n");
    const QByteArray csv = HistoryCsv({entry});
    const QByteArray row = csv.mid(csv.indexOf("\r\n") + 2);
    EXPECT_EQ(row, QByteArray("\"2026-12-25T11:50:00.000Z\";\"kassa-1\";\"ivanova\";\"update\";"
                              "\"9\";\"\";\"\";\"1\";\"1\";\"1\";\"1\";\"a\nb\";\"a\tb;\"\"c\"\"\";"
                              "\"x\\y\";\"x\\y\";\"\";\"\";\"\";\"\";\"\";\"\"\r\n"));
    // A text that a spreadsheet would take for a formula is written so that it is shown, never
    // evaluated; a number, negative too, stays a number.
    entry.Desk = "=kassa";
    entry.Before = Fields(Bag("=HYPERLINK(\"http://x\")", -5, "+1", "-2"));
    entry.After = Fields(Bag("@SUM(A1)", -5, "\tx", "a=b"));
    const QByteArray guarded = HistoryCsv({entry});
    EXPECT_EQ(
        guarded.mid(guarded.indexOf("\r\n") + 2),
        QByteArray("\"2026-12-25T11:50:00.000Z\";\"'=kassa\";\"ivanova\";\"update\";"
                   "\"9\";\"\";\"\";\"'=HYPERLINK(\"\"http://x\"\")\";\"'@SUM(A1)\";\"-5\";"
                   "\"-5\";\"'+1\";\"'\tx\";\"'-2\";\"a=b\";\"\";\"\";\"\";\"\";\"\";\"\"\r\n"));
    // Every column's text is guarded, the time's and the kind's too.
    entry.When = "=1+1";
    entry.What = "-update";
    const QByteArray anyColumn = HistoryCsv({entry});
    EXPECT_TRUE(anyColumn.mid(anyColumn.indexOf("\r\n") + 2)
                    .startsWith("\"'=1+1\";\"'=kassa\";\"ivanova\";\"'-update\";"))
        << anyColumn.toStdString();
    entry.When = "2026-12-25T11:50:00.000Z";
    entry.What = "update";
    entry.Desk = "kassa-1";
    // An update that changed nothing says so.
    entry.After = entry.Before;
    EXPECT_EQ(HistoryText({entry}),
              "2026-12-25T11:50:00.000Z kassa-1 ivanova update ключ 9: без изменений\n");
}

// Control characters in a stored text are shown as their escapes in the lines, never passed to
// the screen (an escape sequence would move the cursor or erase a line); the CSV keeps them in
// their quoted cell.
TEST(HistoryFormats, ControlCharactersAreShownAsEscapes) {
    THistoryEntry entry;
    entry.When = "2026-12-25T11:50:00.000Z";
    entry.Desk = QStringLiteral("kassa\x1b[1A\x1b[2K");
    entry.Who = "ivanova";
    entry.What = "update";
    entry.HasKey = true;
    entry.Key = 9;
    entry.HasBefore = entry.HasAfter = true;
    entry.Before = Fields(Bag("1", 1, "a", "x"));
    entry.After = Fields(Bag("1", 1, QString::fromUtf16(u"b\u0000c\u0007\u009b", 5), "x"));
    EXPECT_EQ(HistoryText({entry}),
              "2026-12-25T11:50:00.000Z kassa\\x1b[1A\\x1b[2K ivanova update ключ 9: Получатель: "
              "«a» → «b\\u0000c\\x07\\u009b»\n");
    const QByteArray csv = HistoryCsv({entry});
    EXPECT_TRUE(csv.contains("\"kassa\x1b[1A\x1b[2K\"")) << csv.toStdString();
}

// ---- On a server

class ServerHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
        FDatabase = Server().NewDatabase();
    }
    QString Connection() const { return Server().SocketConnection(FDatabase); }
    QStringList Sql(const QString& sql) const { return Server().Sql(FDatabase, sql); }
    QString FDatabase;
};

TEST_F(ServerHistory, EveryInsertChangeAndDeleteIsRecordedByTheTriggerWithItsFieldsExactly) {
    CreateServerRegister(Connection());
    {
        TForm2 form;
        form.SetServer(Server().TcpConnection(FDatabase));
        form.Load();
        Work(form);
    }
    // Over TCP the desk is the address the server saw; the user is the role it let in.
    ExpectWorked(ReadServerHistory(Connection()), "127.0.0.1", "kvirt");
    // Any client's change is recorded: here psql's, over the server's socket.
    ASSERT_EQ(Sql("UPDATE \"Clients\" SET \"Номер пакета\" = 5 WHERE \"Номер сумки\" = '1001'"),
              QStringList());
    const std::vector<THistoryEntry> entries = ReadServerHistory(Connection());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[4].Desk, "local");
    EXPECT_EQ(Json(entries[4], true), Json(Bag("1001", 5, "ИП Морозов", {}, {}, 19, {})));
    // The pages are still counted.
    EXPECT_EQ(Sql("SELECT sum(bags) FROM \"ClientsPages\""), QStringList({"1"}));
}

TEST_F(ServerHistory, AWriteKilledBeforeItsCommitLeavesNeitherTheChangeNorItsHistory) {
    CreateServerRegister(Connection());
    ASSERT_EQ(Sql("INSERT INTO \"Clients\" (\"Номер сумки\", \"Номер пакета\", \"Получатель\", "
                  "\"Счет\", \"Инн\", \"Символ\", \"ФИО\") VALUES ('1001', 4410257, 'ООО "
                  "«Ромашка»', '40702810338000012345', '7704512390', 2, 'Кузнецова Ольга "
                  "Петровна')"),
              QStringList());
    const QString state =
        "SELECT (SELECT string_agg(concat_ws('|', id, \"Номер сумки\", "
        "\"Символ\"), ',') FROM \"Clients\"), (SELECT count(*) FROM "
        "\"ClientsHistory\")";
    const QStringList before = Sql(state);
    const QString connection = Connection();
    ASSERT_TRUE(KillInsideTheWrite([&] { return std::make_unique<TPostgresEngine>(connection); }, 1,
                                   kFirst));
    // The server ends the killed desk's session; its transaction is rolled back with it.
    for (int i = 0;
         i < 100 && Sql("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND pid <> pg_backend_pid()") != QStringList({"0"});
         ++i)
        QThread::msleep(50);
    EXPECT_EQ(Sql(state), before);
    EXPECT_EQ(before.value(0), "1|1001|2\t1");
}

TEST_F(ServerHistory, ARegisterBroughtOverIsOneImportRowThenEveryChange) {
    QTemporaryDir folder;
    const QString source = folder.filePath("old.mdb");
    std::vector<Values> bags;
    for (int i = 0; i < 2500; ++i) bags.push_back(Bag(QString::number(i), i));
    WriteRegister(source, bags);
    ImportRegisterToServer(source, Connection());
    std::vector<THistoryEntry> entries = ReadServerHistory(Connection());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].What, "import");
    EXPECT_EQ(entries[0].Source, source);
    EXPECT_EQ(entries[0].Count, 2500);
    EXPECT_EQ(entries[0].Who, "kvirt");
    EXPECT_FALSE(entries[0].HasKey);
    // The trigger made after the copy records what comes next.
    ASSERT_EQ(Sql("DELETE FROM \"Clients\" WHERE \"Номер сумки\" = '7'"), QStringList());
    entries = ReadServerHistory(Connection());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].What, "delete");
    EXPECT_EQ(Json(entries[1], false), Json(Bag("7", 7)));
    EXPECT_EQ(Sql("SELECT sum(bags) FROM \"ClientsPages\""), QStringList({"2499"}));
}

TEST_F(ServerHistory, AnUpgradeGivesARegisterItsHistoryAndASecondChangesNothing) {
    CreateServerRegister(Connection());
    ASSERT_EQ(Sql("INSERT INTO \"Clients\" (\"Номер сумки\") SELECT 'b' || g FROM "
                  "generate_series(1, 1200) g"),
              QStringList());
    // A register read page by page from before the history (and before the schema's version was
    // recorded).
    ASSERT_EQ(Sql("DROP TABLE \"ClientsVersion\"; DROP TRIGGER \"ClientsHistoryWrite\" ON "
                  "\"Clients\"; DROP FUNCTION "
                  "\"ClientsHistoryWrite\"(); DROP TABLE \"ClientsHistory\""),
              QStringList());
    try {
        ReadServerHistory(Connection());
        ADD_FAILURE() << "read a history that is not there";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("истории изменений там нет"));
    }
    const QString pages = "SELECT xmin, page, bags FROM \"ClientsPages\" ORDER BY page";
    const QStringList counted = Sql(pages);
    const TServerUpgrade upgrade = UpgradeServerRegister(Connection());
    EXPECT_TRUE(upgrade.Upgraded);
    EXPECT_TRUE(upgrade.HistoryAdded);
    EXPECT_FALSE(upgrade.PagingAdded);
    EXPECT_EQ(upgrade.PageWidth, kServerPageWidth);
    EXPECT_EQ(Sql(pages), counted);
    EXPECT_TRUE(ReadServerHistory(Connection()).empty());
    ASSERT_EQ(Sql("UPDATE \"Clients\" SET \"ФИО\" = 'x' WHERE \"Номер сумки\" = 'b5'"),
              QStringList());
    const std::vector<THistoryEntry> entries = ReadServerHistory(Connection());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].What, "update");
    EXPECT_EQ(entries[0].After.value("ФИО").toString(), "x");

    const QString state =
        "SELECT (SELECT count(*) FROM pg_trigger WHERE tgrelid = "
        "'\"Clients\"'::regclass), (SELECT xmin FROM pg_class WHERE relname = "
        "'ClientsHistory'), (SELECT count(*) FROM \"ClientsHistory\")";
    const QStringList upgraded = Sql(state);
    const TServerUpgrade again = UpgradeServerRegister(Connection());
    EXPECT_FALSE(again.Upgraded);
    EXPECT_EQ(Sql(state), upgraded);

    // Half a history made by hand is not guessed at.
    ASSERT_EQ(Sql("DROP TRIGGER \"ClientsHistoryWrite\" ON \"Clients\""), QStringList());
    try {
        UpgradeServerRegister(Connection());
        ADD_FAILURE() << "upgraded a register with a part of the history";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("2 из 3"));
    }
}

TEST_F(ServerHistory, TheToolPrintsTheServersHistory) {
    CreateServerRegister(Connection());
    {
        TForm2 form;
        form.SetServer(Connection());
        form.Load();
        Work(form);
    }
    FixStamps([&](const QString& sql) { ASSERT_EQ(Sql(sql), QStringList()); });
    ExpectToolOutput({"--server", Connection()});
}

}  // namespace
