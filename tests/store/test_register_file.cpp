// A new, empty bag register: its table and unique index, the refusal to touch an existing file,
// and the kvirt-register tool that makes one (with or without sample bags).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <functional>

#include "store/schema/RegisterSchema.h"
#include "store/sqlite/RegisterFile.h"
#include "support/StoreTestSupport.h"

using namespace storetest;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

// Checks register creation from two sides: by calling CreateRegister directly, and by running the
// command-line tool as a separate process and reading its exit code and output. What lands on disk
// is then read back through a Peer, which sends plain SQL, or through the data module with
// LoadExisting, so a register has to satisfy other programs as well as the store. Refusals are
// checked by comparing a FileSnapshot taken before the attempt with one taken after it. The tests
// work in temporary folders, and creation has to come before LoadExisting, which opens what is
// already there.
class RegisterFileTest : public StoreTest {};

TEST_F(RegisterFileTest, ANewRegisterHasTheSevenColumnsInOrderAndNoRows) {
    CreateRegister(Folder());
    Peer peer(Path());
    // The type is lowered before comparing, so only the order, names and declared sizes count, not
    // the letter case of the schema text.
    EXPECT_EQ(
        peer.Select(QStringLiteral("SELECT name, lower(type) FROM pragma_table_info('Clients')")),
        (std::vector<QStringList>{{"Номер сумки", "text(50)"},
                                  {"Номер пакета", "integer"},
                                  {"Получатель", "text(255)"},
                                  {"Счет", "text(255)"},
                                  {"Инн", "text(255)"},
                                  {"Символ", "integer"},
                                  {"ФИО", "text(100)"}}));
    EXPECT_TRUE(peer.Rows().empty());

    LoadExisting();
    EXPECT_TRUE(Table().IsEmpty());
    EXPECT_FALSE(Form().ADOConnection1->ReadOnly());
}

TEST_F(RegisterFileTest, ANewRegisterRefusesARepeatedNonEmptyBagNumberItself) {
    CreateRegister(Folder());
    Peer peer(Path());
    const QString insert = QStringLiteral("INSERT INTO Clients (\"Номер сумки\") VALUES (?)");
    peer.Exec(insert, {QStringLiteral("105")});
    EXPECT_THROW(peer.Exec(insert, {QStringLiteral("105")}), std::runtime_error);
    // A unique index in SQLite lets NULLs repeat but treats two empty strings as equal, so the
    // index has to leave empty text out. Two empty strings and two nulls go in beside the one 105,
    // which makes the five rows counted below.
    for (const QVariant& empty :
         {QVariant(QString("")), QVariant(QString("")), QVariant(), QVariant()})
        peer.Exec(insert, {empty});
    EXPECT_EQ(peer.Rows().size(), 5u);
}

TEST_F(RegisterFileTest, TheSchemaStatementsMakeTheSameRegister) {
    // RegisterSchemaStatements is what CreateRegister runs: applied to an empty database by
    // another program, it gives a register the store opens.
    {
        // The inner block ends the Peer before the store opens the same file.
        Peer peer(Path());
        for (const QString& statement : RegisterSchemaStatements()) peer.Exec(statement);
    }
    LoadExisting();
    // No Insert is called: on an empty table, setting a field and posting is enough to store the
    // first bag.
    Form().ADOTable1WideStringField->SetAsString(QStringLiteral("1"));
    Table().Post();
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(RegisterFileTest, AnExistingFileIsRefusedAndNeverTouched) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
    };
    // The dangling link is the subtle case: QFileInfo::exists follows links and answers false for
    // it, so a check by that call alone would take the name as free.
    const Case cases[] = {
        {"register", [](const QString& p) { WriteRegister(p, {Bag("1", 2)}); }},
        {"empty file", [](const QString& p) { QFile(p).open(QIODevice::WriteOnly); }},
        {"other bytes",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("Standard Jet DB");
         }},
        {"folder", [](const QString& p) { QDir().mkpath(p); }},
        {"dangling link", [](const QString& p) { QFile::link(p + ".missing", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one case's file, folder or link from standing in the
        // way of the next.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("db.mdb"));
        c.make(path);
        const FileSnapshot before = FileSnapshot::Of(path);
        // QDir::System is needed for the listing to include a link whose target is missing.
        // Comparing the names before and after also catches a stray file left beside the register,
        // which the snapshot of one path would not show.
        const QStringList entries =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        try {
            CreateRegister(dir.path());
            ADD_FAILURE() << "created";
        } catch (const EStoreError& error) {
            EXPECT_THAT(error.Message().toStdString(), HasSubstr(path.toStdString()));
        }
        EXPECT_EQ(FileSnapshot::Of(path), before);
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            entries);
    }
}

TEST_F(RegisterFileTest, AMissingFolderIsRefused) {
    const QString folder = FDir.filePath(QStringLiteral("нет такой"));
    EXPECT_THROW(CreateRegister(folder), EStoreError);
    // CreateRegister does not make the folder itself; the tool's create command does, as its own
    // test below shows.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(RegisterFileTest, AnotherFileNameMayBeGiven) {
    CreateRegister(Folder(), QStringLiteral("касса 2.mdb"));
    EXPECT_TRUE(QFileInfo::exists(FDir.filePath(QStringLiteral("касса 2.mdb"))));
    EXPECT_FALSE(QFileInfo::exists(Path()));
}

// ---------------------------------------------------------------------------------------------
// kvirt-register

class RegisterToolTest : public StoreTest {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so a missing tool is reported
        // once with its reason. The empty path is checked first to give the more useful message.
        ASSERT_FALSE(ToolPath().isEmpty())
            << "kvirt-register is not built (the build defines KVIRT_REGISTER_TOOL, or set it)";
        ASSERT_TRUE(QFileInfo(ToolPath()).isExecutable())
            << "kvirt-register is not an executable file: " << ToolPath().toStdString();
    }
};

TEST_F(RegisterToolTest, CreateMakesAnEmptyRegisterInANewFolder) {
    // The relative folder is resolved against the working directory passed to RunTool, and both of
    // its missing levels are made. The tool then prints the full path.
    const ToolRun run = RunTool({"create", "касса/новая"}, Folder());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString path = FDir.filePath(QStringLiteral("касса/новая/db.mdb"));
    EXPECT_TRUE(run.out.contains(path)) << run.out.toStdString();
    EXPECT_TRUE(Peer(path).Rows().empty());
}

TEST_F(RegisterToolTest, SamplesAreFiveRealisticBags) {
    const ToolRun run = RunTool({"create", Folder(), "--samples"}, Folder());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    LoadExisting();
    ASSERT_EQ(Table().RecordCount(), 5);
    QStringList numbers;
    QStringList symbols;
    for (int row = 0; row < 5; ++row) {
        Table().MoveTo(row);
        SCOPED_TRACE(row);
        // The field numbers do not follow the column order: ADOTable1IntegerField is Символ, the
        // sixth column, while ADOTable1IntegerField2 is Номер пакета, the second. The fields show
        // the current record, hence the MoveTo before reading them.
        const TForm2& f = Form();
        numbers << f.ADOTable1WideStringField->AsString();
        symbols << f.ADOTable1IntegerField->AsString();
        EXPECT_FALSE(f.ADOTable1WideStringField->AsString().isEmpty());
        EXPECT_FALSE(f.ADOTable1IntegerField2->IsNull());
        EXPECT_FALSE(f.ADOTable1WideStringField2->AsString().isEmpty());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{20}$"))
                        .match(f.ADOTable1WideStringField3->AsString())
                        .hasMatch());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{10}$"))
                        .match(f.ADOTable1WideStringField4->AsString())
                        .hasMatch());
        EXPECT_FALSE(f.ADOTable1WideStringField5->AsString().isEmpty());
    }
    // Read as text, an absent symbol is an empty string, so exactly one sample has none. The order
    // of the samples is left free.
    EXPECT_THAT(symbols, UnorderedElementsAre("2", "11", "19", "32", ""));
    // Five numbers left after dropping repeats means that all five differ.
    numbers.removeDuplicates();
    EXPECT_EQ(numbers.size(), 5);
    EXPECT_TRUE(run.out.contains(Path())) << run.out.toStdString();
}

TEST_F(RegisterToolTest, AnExistingRegisterIsAnErrorAndStaysAsItWas) {
    WriteRegister(Path(), {Bag("1", 2)});
    const FileSnapshot before = FileSnapshot::Of(Path());
    const ToolRun run = RunTool({"create", Folder(), "--samples"}, Folder());
    // Exit code 1 is a refusal by the store; 2, tested below, is a command line the tool could not
    // accept.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(Path())) << run.err.toStdString();
    EXPECT_EQ(FileSnapshot::Of(Path()), before);
}

TEST_F(RegisterToolTest, ABadCommandLineShowsTheUsage) {
    // The near misses matter most: two folders, a misspelt --sample, and the option without its
    // command must not be taken for a valid create.
    const QStringList lines[] = {
        {},
        {"make", "x"},
        {"create"},
        {"create", "a", "b"},
        {"create", "a", "--sample"},
        {"--samples"},
    };
    for (const QStringList& args : lines) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun run = RunTool(args, Folder());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QStringLiteral("kvirt-register create")))
            << run.err.toStdString();
    }
    // The folder is also the working directory, so a register made by mistake in the relative
    // folder "a" would show up here.
    EXPECT_TRUE(QDir(Folder()).isEmpty());
}

}  // namespace
