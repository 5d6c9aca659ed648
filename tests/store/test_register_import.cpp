// Bringing a register over: the Jet 4 registers of the Windows program (real files written by an
// independent Jet writer) and SQLite registers into a new register file, every field of every
// bag compared, and every refusal leaving the folder and the source as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <climits>
#include <functional>
#include <map>

#include "store/BagCount.h"
#include "store/StoreError.h"
#include "store/upkeep/RegisterImport.h"
#include "store/upkeep/RegisterSource.h"
#include "support/StoreTestSupport.h"

namespace {

using namespace storetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The folder is a macro that must expand to a string literal, as it is joined to "/jet4/" at
// compile time; `name` is a bare file name inside it.
QString Fixture(const QString& name) {
    return QStringLiteral(KVIRT_STORE_TEST_DATA "/jet4/") + name;
}

// The 20 007-bag Jet register, kept compressed among the fixtures, unpacked to `path`.
bool UnpackLargeRegister(const QString& path) {
    // With -c gzip writes to its standard output and keeps the packed fixture. That output has to
    // be bound to `path` before the start, as a running process no longer takes a redirection.
    QProcess gunzip;
    gunzip.setStandardOutputFile(path);
    gunzip.start(QStringLiteral("gzip"),
                 {"-dc", Fixture(QStringLiteral("jet4-register-20007.mdb.gz"))});
    // A gzip that can't be started or runs past 60 s makes waitForFinished() false, so the exit
    // code is read only for a process that has ended. Callers assert on the result, because a
    // partly unpacked file would look like a damaged register.
    return gunzip.waitForFinished(60000) && gunzip.exitCode() == 0;
}

// A value as the test reads it: "null", "i:77" or "t:text", so that a null and an empty text or
// a number and its digits never compare equal.
QString Typed(const QVariant& value) {
    // Null has to be tested before the type: a null variant can still carry the text type and
    // would otherwise come out as "t:", the same as an empty text.
    if (!value.isValid() || value.isNull()) return QStringLiteral("null");
    if (value.typeId() == QMetaType::QString) return QStringLiteral("t:") + value.toString();
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return QStringLiteral("i:") + value.toString();
    // A type that no test expects still gets a mark of its own. A real number 77, for example,
    // gives "?:77" and fails against "i:77" instead of passing by its digits.
    return QStringLiteral("?:") + value.toString();
}

// Rows and fields keep their order, so comparing two results also checks the order of the bags and
// their count.
std::vector<QStringList> Typed(const std::vector<Values>& rows) {
    std::vector<QStringList> typed;
    for (const Values& row : rows) {
        QStringList line;
        for (const QVariant& value : row) line << Typed(value);
        typed.push_back(line);
    }
    return typed;
}

// `times` counts pieces, not UTF-16 units. A character beyond the Basic Multilingual Plane takes
// two units, so 127 of U+1F600 make a text of length 254.
QString Repeat(const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The 7 bags of jet4-register.mdb as the new register holds them: empty texts as null.
std::vector<QStringList> RegisterBags() {
    // Six copies of 37 characters joined by five spaces give 6 * 37 + 5 = 227 characters, a long
    // text that still stays under 255.
    QStringList longName;
    for (int i = 0; i < 6; ++i) longName << QStringLiteral("Очень длинное наименование получателя");
    // Other tests rely on positions here. Bags 0 and 5 share the number 105, which makes the one
    // reported duplicate; bags 3 and 4 both have a null number and are not reported. Within a row,
    // index 0 is the bag's number and index 6 the last name field, so keep both orders when adding
    // a bag.
    return {
        {"t:105", "i:77", "t:ООО «Ромашка»", "t:40702810900000012345", "t:7701234567", "i:2",
         "t:Иванов Иван Иванович"},
        {"t:106", "i:78", "t:ИП Петров П. П.", "t:40802810500000067890", "t:770212345678", "i:32",
         "t:Петров Пётр Петрович"},
        {"t:107", "null", "t:АО \"Волга\"; №3", "null", "null", "null", "null"},
        {"null", "i:0", "t:ООО 'Кавычки' & <теги> =1+1", "t:4070281090000001234", "t:77012345",
         "i:19", "t:Ёжиков Ёж Ёжикович"},
        {"null", "i:-5", "null", "null", "null", "i:11", "null"},
        {"t:105", "i:79", "t:Дубликат номера сумки", "t:40702810900000012345", "t:7701234567",
         "i:2", "t:Сидоров"},
        {"t:A-12/7", "i:2147483647", "t:" + longName.join(' '), "t:40702810900000099999",
         "t:7709876543", "i:2", "t:Тест Тестович"},
    };
}

// The 6 bags of jet4-unicode.mdb: characters outside the Basic Multilingual Plane, tabs and line
// breaks inside texts, texts of their columns' full length.
std::vector<QStringList> UnicodeBags() {
    // The lengths are counted in UTF-16 units: 255 letters fill the long columns and 100 the last
    // one. In the last bag 127 emoji take 254 units, as a 128th would need 256, and 50 emoji take
    // exactly 100. The numbers 201 to 206 are all different, so this register reports no
    // duplicates.
    return {
        {"t:201", "i:-2147483648", "t:ООО «Смайл \U0001F600»", "t:40702810900000000201",
         "t:7701000201", "i:2", "t:Гусев \U0001D50A Игорь"},
        {"t:202", "i:1", "t:Таб\tвнутри", "t:строка 1\r\nстрока 2", "t:7701000202", "i:19",
         "t:перевод\nстроки"},
        {"t:203", "i:2", "t:ООО \U0002000B Иероглиф", "t:40702810900000000203", "null", "i:32",
         "t:Ли 李 Мин"},
        {"t:204", "i:3", "t:Plain ASCII recipient", "t:40702810900000000204", "t:7701000204",
         "i:11", "t:Smith John"},
        {"t:205", "i:4", "t:" + Repeat("Я", 255), "t:" + Repeat("4", 255), "t:" + Repeat("0", 255),
         "i:2", "t:" + Repeat("Ж", 100)},
        {"t:206", "i:5", "t:" + Repeat("\U0001F600", 127), "null", "null", "null",
         "t:" + Repeat("\U0001F642", 50)},
    };
}

// Hidden and system entries are included so that a leftover temporary or journal file shows up as
// well. QDir sorts by name by default, which lets callers compare with a fixed sequence. A folder
// that doesn't exist gives an empty list too.
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// SQLite keeps the text of the statement that made the index. "CREATE INDEX" is not a part of
// "CREATE UNIQUE INDEX", so looking for one of them also rules out the other. The index has to
// exist, because the first row is taken without a check.
QString IndexSql(const QString& path) {
    return Peer(path).Select(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'Clients_BagNumber'"))[0][0];
}

// Gives each test a temporary folder of its own, with the source and the target in separate
// subfolders, so that a listing of the target shows just what the import left there. The helpers
// are public because the makers in the table of refusals call them from outside the class.
class RegisterImportTest : public ::testing::Test {
public:
    // The fixture copied into the test's folder: the tests never read the copies in the tree
    // from the program.
    QString Source(const QString& name) {
        const QString path = FDir.filePath(QStringLiteral("source/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy() refuses to replace an existing file, so a test can ask for the same
        // fixture name only once.
        EXPECT_TRUE(QFile::copy(Fixture(name), path));
        // A copy takes over the permissions of its original; setting them here keeps the test
        // independent of how the source tree was checked out, for example read-only.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }
    // Creates the folder when needed and returns the same path on each call, so a test may call it
    // before and after the import.
    QString Target() {
        const QString folder = FDir.filePath(QStringLiteral("target"));
        QDir().mkpath(folder);
        return folder;
    }
    // Gives the path alone and creates nothing. db.mdb is the name the import gives the new
    // register, whatever the source is called.
    QString TargetFile() { return FDir.filePath(QStringLiteral("target/db.mdb")); }

    // googletest builds a new fixture object for each test, and the folder is deleted with its
    // contents when that object is destroyed.
    QTemporaryDir FDir;
};

TEST_F(RegisterImportTest, EveryBagOfTheJetRegisterArrivesExactlyInItsOrder) {
    const QString source = Source(QStringLiteral("jet4-register.mdb"));
    // Taken before the import and compared after it, to show that reading the source leaves it
    // unchanged.
    const FileSnapshot before = FileSnapshot::Of(source);
    const TImportReport report = ImportRegister(source, Target());

    EXPECT_EQ(Typed(Peer(TargetFile()).Rows()), RegisterBags());
    EXPECT_EQ(report.Bags, 7);
    // This has to be an ASSERT, as the next lines read the first element and would go out of
    // bounds on an empty list.
    ASSERT_EQ(report.Duplicates.size(), 1u);
    EXPECT_EQ(report.Duplicates[0].Number, QStringLiteral("105"));
    EXPECT_EQ(report.Duplicates[0].Count, 2);
    // Both paths are put in by one call of arg(), so a percent sign in the first path is not taken
    // for a placeholder when the second is filled in.
    EXPECT_EQ(report.Text(),
              QStringLiteral("Перенесено 7 сумок из «%1» в «%2»\nНомера сумок, которые "
                             "встречаются больше одного раза: 105 (2)")
                  .arg(source, TargetFile()));
    // The duplicate number cannot stand under the unique index: a plain one takes its place.
    EXPECT_THAT(IndexSql(TargetFile()).toStdString(), HasSubstr("CREATE INDEX"));
    EXPECT_EQ(FileSnapshot::Of(source), before);
    EXPECT_THAT(Names(Target()), ElementsAre("db.mdb"));
}

TEST_F(RegisterImportTest, TextsNeedingExactDecodingArriveCharacterForCharacter) {
    const QString source = Source(QStringLiteral("jet4-unicode.mdb"));
    const TImportReport report = ImportRegister(source, Target());
    EXPECT_EQ(Typed(Peer(TargetFile()).Rows()), UnicodeBags());
    // Without duplicates the report is the single line below, with no second line about repeated
    // numbers, and the index can stay unique.
    EXPECT_TRUE(report.Duplicates.empty());
    EXPECT_EQ(report.Text(),
              QStringLiteral("Перенесено 6 сумок из «%1» в «%2»").arg(source, TargetFile()));
    EXPECT_THAT(IndexSql(TargetFile()).toStdString(), HasSubstr("CREATE UNIQUE INDEX"));
}

// Access writes properties for the database, every table and every column (a caption, a
// description, Required, DisplayControl); a second table stands beside Clients.
TEST_F(RegisterImportTest, ARegisterWithAccessPropertiesArrivesWhole) {
    const QString source = Source(QStringLiteral("jet4-properties.mdb"));
    const TImportReport report = ImportRegister(source, Target());
    std::vector<QStringList> bags;
    const char* const symbols[] = {"i:2", "i:11", "i:19", "i:32"};
    // The expected bags are computed from their index. For n = 39: number 239, package 5039,
    // account 407028109 followed by 39 padded to 11 digits (20 digits in all), then 77 followed by
    // 39 padded to 8 digits, and symbols[39 % 4] = 32.
    for (int n = 0; n < 40; ++n) {
        bags.push_back({QStringLiteral("t:%1").arg(200 + n), QStringLiteral("i:%1").arg(5000 + n),
                        QStringLiteral("t:ООО «Клиент %1»").arg(n),
                        QStringLiteral("t:407028109%1").arg(n, 11, 10, QLatin1Char('0')),
                        QStringLiteral("t:77%1").arg(n, 8, 10, QLatin1Char('0')),
                        QLatin1String(symbols[n % 4]), QStringLiteral("t:Фамилия Имя %1").arg(n)});
    }
    EXPECT_EQ(Typed(Peer(TargetFile()).Rows()), bags);
    EXPECT_EQ(report.Text(),
              QStringLiteral("Перенесено 40 сумок из «%1» в «%2»").arg(source, TargetFile()));
}

// One byte of a property block changed: mdbtools' catalogue reading never returns on it. The
// reader's deadline ends it, and the file is refused as damaged.
TEST_F(RegisterImportTest, AFileOnWhichTheLibraryLoopsIsRefusedAtTheDeadline) {
    const QString source = Source(QStringLiteral("jet4-properties-loop.mdb"));
    const FileSnapshot before = FileSnapshot::Of(source);
    // The deadline depends on the size of the file. It is in milliseconds, like
    // QElapsedTimer::elapsed(), so the two can be compared directly. The message below spells out
    // 3 s, so a fixture of another size may need another text.
    const qint64 deadline = JetReadDeadline(QFileInfo(source).size()).count();
    QElapsedTimer clock;
    clock.start();
    try {
        ImportRegister(source, Target());
        // Reached only when the import returns without throwing; without this line such a run
        // would pass the test in silence. An exception of another type is not caught and fails the
        // test as well.
        ADD_FAILURE() << "imported";
    } catch (const EStoreError& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Файл «%1» — повреждённая база данных Jet (Microsoft Access): её "
                                 "чтение не закончилось за отведённое время (3 с). Реестр не "
                                 "перенесён.")
                      .arg(source));
    }
    // The lower bound shows that the deadline ended the reading and not some earlier error; 20 ms
    // allow for the rounding of the timers. The upper bound leaves 2 s for stopping the reader and
    // building the error on a busy machine.
    EXPECT_GE(clock.elapsed(), deadline - 20);
    EXPECT_LT(clock.elapsed(), deadline + 2000);
    EXPECT_TRUE(Names(Target()).isEmpty()) << Names(Target()).join(' ').toStdString();
    EXPECT_EQ(FileSnapshot::Of(source), before);
}

TEST_F(RegisterImportTest, TheProgramOpensTheNewRegisterAndChecksOnlyNewOrChangedNumbers) {
    ImportRegister(Source(QStringLiteral("jet4-register.mdb")), Target());
    TForm2 form;
    form.ADOConnection1->SetDatabaseFile(TargetFile());
    form.Load();
    TADOTable& table = *form.ADOTable1;
    // Stops here if the count differs, since rows 4 and 6 are read by index below.
    ASSERT_EQ(table.RecordCount(), 7);
    std::vector<QStringList> texts = GridTexts(table);
    // In the grid a null field shows as an empty text, while the numbers -5 and 11 of the same bag
    // stay.
    EXPECT_EQ(texts[4], QStringList({"", "-5", "", "", "", "11", ""}));
    EXPECT_EQ(texts[6][1], QStringLiteral("2147483647"));

    // The second bag 105 keeps its number through a change of another field...
    table.MoveTo(5);
    // Positions count from 0, so row 5 is the second bag 105. Its number is left alone and Post()
    // has to succeed, although another bag holds the same number.
    form.ADOTable1WideStringField5->SetAsString(QStringLiteral("Сидоров С. С."));
    table.Post();
    // ...while a new bag with that number is refused, and so is a number changed to it.
    table.Insert();
    form.ADOTable1WideStringField->SetAsString(QStringLiteral("105"));
    EXPECT_THROW(table.Post(), EStoreError);
    // The refused bag is dropped before the table moves on, so that the pending insert doesn't
    // take part in the next step.
    table.Cancel();
    table.MoveTo(1);
    form.ADOTable1WideStringField->SetAsString(QStringLiteral("105"));
    EXPECT_THROW(table.Post(), EStoreError);
    table.Cancel();
    // The table is closed before the file is read through a connection of its own, so the checks
    // below see what was stored and not what the form still holds.
    form.ADOTable1->Close();
    EXPECT_EQ(Typed(Peer(TargetFile()).Rows())[5][6], QStringLiteral("t:Сидоров С. С."));
    // Still seven: the refused insert added no row.
    EXPECT_EQ(Peer(TargetFile()).Rows().size(), 7u);
}

TEST_F(RegisterImportTest, TheLargeRegisterArrivesWholeWithProgress) {
    const QString source = FDir.filePath(QStringLiteral("jet4-register-20007.mdb"));
    ASSERT_TRUE(UnpackLargeRegister(source));

    std::vector<std::pair<qint64, qint64>> steps;
    // The callback gets the bags written so far and the total. The steps are collected here and
    // checked after the import has returned.
    const TImportReport report =
        ImportRegister(source, Target(),
                       [&](qint64 written, qint64 total) { steps.emplace_back(written, total); });
    EXPECT_EQ(report.Bags, 20007);
    ASSERT_FALSE(steps.empty());
    // The first report comes after 1000 bags. 20007 is not a multiple of 1000, so the last step
    // shows that the remaining 7 bags are reported too and that the count ends at the total.
    EXPECT_EQ(steps.front(), std::make_pair(qint64(1000), qint64(20007)));
    EXPECT_EQ(steps.back(), std::make_pair(qint64(20007), qint64(20007)));

    const std::vector<QStringList> rows = Typed(Peer(TargetFile()).Rows());
    ASSERT_EQ(rows.size(), 20007u);
    const std::vector<QStringList> first = RegisterBags();
    // The large register starts with the same seven bags as the small one; the 20 000 computed
    // ones follow from row 7 on.
    EXPECT_EQ(std::vector<QStringList>(rows.begin(), rows.begin() + 7), first);
    const char* const symbols[] = {"i:2", "i:11", "i:19", "i:32"};
    // For the last one, n = 19999, the number is 29999, the package 4429999 and the symbol 32, as
    // 19999 % 4 = 3.
    for (int n = 0; n < 20000; ++n) {
        const QStringList& row = rows[size_t(7 + n)];
        const bool ok = row[0] == QStringLiteral("t:%1").arg(10000 + n) &&
                        row[1] == QStringLiteral("i:%1").arg(4410000 + n) &&
                        row[2] == QStringLiteral("t:ООО «Клиент %1»").arg(n) &&
                        row[5] == QLatin1String(symbols[n % 4]) &&
                        row[6] == QStringLiteral("t:Фамилия Имя %1").arg(n);
        // An ASSERT ends the test at the first wrong bag; an EXPECT could print up to 20 000
        // failures for a single shift of the rows.
        ASSERT_TRUE(ok) << "bag " << n << ": " << row.join(" | ").toStdString();
    }
}

TEST_F(RegisterImportTest, AnSqliteRegisterIsCopiedWithItsValues) {
    const QString source = FDir.filePath(QStringLiteral("old/db.mdb"));
    QDir().mkpath(QFileInfo(source).absolutePath());
    // The values are picked for their edges: the smallest and largest int, an emoji, an empty
    // text, nulls, a tab and a line break, and a text with a quote and SQL in it that would break
    // a statement built by pasting values together. The empty text is expected to arrive as null,
    // the others as they are.
    WriteRegister(source,
                  {Bag("1", INT_MIN, "ООО «Ромашка» 😀", "", QVariant(), 32, "Ф\tИ\nО"),
                   Bag(QVariant(), INT_MAX), Bag("3", QVariant(), "'); DROP TABLE Clients; --")});
    const FileSnapshot before = FileSnapshot::Of(source);
    const TImportReport report = ImportRegister(source, Target());
    EXPECT_EQ(report.Bags, 3);
    EXPECT_EQ(
        Typed(Peer(TargetFile()).Rows()),
        (std::vector<QStringList>{
            {"t:1", "i:-2147483648", "t:ООО «Ромашка» 😀", "null", "null", "i:32", "t:Ф\tИ\nО"},
            {"null", "i:2147483647", "null", "null", "null", "null", "null"},
            {"t:3", "null", "t:'); DROP TABLE Clients; --", "null", "null", "null", "null"},
        }));
    EXPECT_THAT(IndexSql(TargetFile()).toStdString(), HasSubstr("CREATE UNIQUE INDEX"));
    EXPECT_EQ(FileSnapshot::Of(source), before);
    // Opening an SQLite database can leave a journal or similar file beside it; the source's
    // folder must hold the database alone.
    EXPECT_THAT(Names(QFileInfo(source).absolutePath()), ElementsAre("db.mdb"));
}

TEST_F(RegisterImportTest, AnSqliteRegisterHeldByAnotherProgramIsRefusedAfterTheWait) {
    const QString source = FDir.filePath(QStringLiteral("old/db.mdb"));
    QDir().mkpath(QFileInfo(source).absolutePath());
    WriteRegister(source, {Bag("1", 2)});
    Peer other(source);
    // The exclusive transaction stays open on this connection during the whole import, so the
    // import can't read the file and has to give up after its wait.
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    try {
        ImportRegister(source, Target());
        ADD_FAILURE() << "imported";
    } catch (const EStoreError& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("База данных «%1» занята другой программой: её не удалось "
                                 "прочитать за 3 с. Реестр не перенесён.")
                      .arg(source));
    }
    EXPECT_TRUE(Names(Target()).isEmpty()) << Names(Target()).join(' ').toStdString();
    // The lock is released first, then the same connection reads the bag back to show that the
    // refused import changed nothing.
    other.Exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(other.Rows(), (std::vector<Values>{Bag("1", 2)}));
}

TEST_F(RegisterImportTest, MoreThanTenDuplicateNumbersAreNamedUpToTen) {
    const QString source = FDir.filePath(QStringLiteral("old.mdb"));
    std::vector<Values> rows;
    // Number n is written n % 3 + 2 times: 0 twice, 1 three times, 2 four times, then 3 twice
    // again. Each of the 12 numbers is therefore a duplicate, and the counts in the text can be
    // told apart.
    for (int n = 0; n < 12; ++n)
        for (int copy = 0; copy <= n % 3 + 1; ++copy) rows.push_back(Bag(QString::number(n), n));
    WriteRegister(source, rows, false);
    const TImportReport report = ImportRegister(source, Target());
    // The list in the report keeps all 12 numbers. The limit of ten applies to the text, which
    // leaves out 10 and 11 and gives the total instead.
    EXPECT_EQ(report.Duplicates.size(), 12u);
    EXPECT_THAT(report.Text().toStdString(),
                HasSubstr("раза: 0 (2), 1 (3), 2 (4), 3 (2), 4 (3), 5 (4), 6 (2), 7 (3), 8 (4), "
                          "9 (2), … (всего таких номеров: 12)"));
}

TEST_F(RegisterImportTest, BagCountsReadAsRussian) {
    // The form follows the last digit, except that 11 to 14 at the end take the same form as 5. So
    // 21 reads like 1 and 22 like 2, but 111 reads like 11 and not like 1.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 сумок"},   {1, "1 сумка"},   {2, "2 сумки"},     {4, "4 сумки"},
        {5, "5 сумок"},   {11, "11 сумок"}, {12, "12 сумок"},   {14, "14 сумок"},
        {21, "21 сумка"}, {22, "22 сумки"}, {111, "111 сумок"}, {20007, "20007 сумок"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(BagCount(count), QString::fromUtf8(text));
    TImportReport one;
    // With 21 the verb changes along with the noun: "Перенесена 21 сумка", against "Перенесено 7
    // сумок" elsewhere.
    one.Bags = 21;
    one.Source = "a";
    one.Target = "b";
    EXPECT_EQ(one.Text(), QStringLiteral("Перенесена 21 сумка из «a» в «b»"));
}

// ---------------------------------------------------------------------------------------------
// Refusals

struct Refusal {
    // Goes into the trace of the loop below, so that a failure tells which row of the table it
    // belongs to.
    const char* Name;
    // Makes the source in the folder given; returns its path.
    std::function<QString(RegisterImportTest&, const QString&)> Make;
    // This is the whole message and not a part of it; it is compared for equality once the path is
    // filled in.
    const char* Message;  // %1 is the source's path
};

// Creates the file or replaces its contents. The QFile closes when the function returns, so the
// bytes have been handed to the system before an import opens the path. Returning the path lets
// the makers below end in this call.
QString Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The whole fixture is read into memory, so callers can cut or change their bytes while the file
// in the tree stays as it is.
QByteArray FixtureBytes(const char* name) {
    QFile file(Fixture(QString::fromLatin1(name)));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST_F(RegisterImportTest, FilesThatAreNoRegisterAreRefusedAndNothingIsWritten) {
    // The damaged Jet files are cut at growing lengths, each long enough to pass the checks before
    // the one it is meant for. A change in the order of the importer's checks can therefore change
    // which message a case gets.
    const Refusal refusals[] = {
        {"a missing file", [](auto&, const QString& d) { return d + "/нет.mdb"; },
         "Нет файла «%1». Реестр не перенесён."},
        {"an empty file", [](auto&, const QString& d) { return Write(d + "/db.mdb", {}); },
         "Файл «%1» — не база данных Jet (Microsoft Access) и не реестр сумок, а пустой файл (0 "
         "байт). Реестр не перенесён."},
        {"a text file",
         [](auto&, const QString& d) { return Write(d + "/db.mdb", "Номер;Сумма\r\n105;10\r\n"); },
         "Файл «%1» — не база данных Jet (Microsoft Access) и не реестр сумок, а текстовый файл. "
         "Реестр не перенесён."},
        {"a workbook",
         [](auto&, const QString& d) {
             // The first four bytes are the ZIP signature; the length is given so that exactly
             // these four are taken. The filler after them is no valid archive, so the signature
             // alone decides the message.
             return Write(d + "/db.mdb", QByteArray("PK\x03\x04", 4) + QByteArray(200, '\x01'));
         },
         "Файл «%1» — не база данных Jet (Microsoft Access) и не реестр сумок, а архив ZIP "
         "(например, книга Excel .xlsx или документ .docx). Реестр не перенесён."},
        {"binary bytes",
         [](auto&, const QString& d) { return Write(d + "/db.mdb", QByteArray(5000, '\x02')); },
         "Файл «%1» — не база данных Jet (Microsoft Access) и не реестр сумок, а файл "
         "неизвестного формата. Реестр не перенесён."},
        {"a Jet file cut to one page",
         [](auto&, const QString& d) {
             return Write(d + "/db.mdb", FixtureBytes("jet4-register.mdb").left(4096));
         },
         "Файл «%1» — повреждённая база данных Jet (Microsoft Access): в нём 4096 байт, меньше "
         "двух страниц базы: файл обрезан. Реестр не перенесён."},
        {"a Jet file cut inside a page",
         [](auto&, const QString& d) {
             // 3 * 4096 + 100 = 12388 bytes: more than two pages, so the check for too small a
             // file passes, but 100 bytes over a whole number of pages.
             return Write(d + "/db.mdb", FixtureBytes("jet4-register.mdb").left(3 * 4096 + 100));
         },
         "Файл «%1» — повреждённая база данных Jet (Microsoft Access): его размер (12388 байт) "
         "не кратен размеру страницы базы (4096 байт): файл обрезан или повреждён. Реестр не "
         "перенесён."},
        {"a Jet file cut before its catalogue",
         [](auto&, const QString& d) {
             // Two full pages, 8192 bytes, pass both checks of the size, so the refusal comes from
             // reading the catalogue.
             return Write(d + "/db.mdb", FixtureBytes("jet4-register.mdb").left(2 * 4096));
         },
         "Файл «%1» — повреждённая база данных Jet (Microsoft Access): не читается каталог её "
         "объектов. Реестр не перенесён."},
        {"a Jet file cut before its rows",
         [](auto&, const QString& d) {
             // With 27 pages the catalogue and the definition of Clients can still be read, and
             // the definition gives 7 rows. The pages with the rows are cut off, so the refusal
             // comes from comparing that count with the rows read.
             return Write(d + "/db.mdb", FixtureBytes("jet4-register.mdb").left(27 * 4096));
         },
         "Файл «%1» — повреждённая база данных Jet (Microsoft Access): в таблице Clients 7 "
         "строк, прочитано 0. Реестр не перенесён."},
        {"a Jet 3 database",
         [](auto&, const QString& d) {
             QByteArray bytes = FixtureBytes("jet4-register.mdb");
             bytes[0x14] = 0;  // the header's version: Jet 3
             return Write(d + "/db.mdb", bytes);
         },
         "Файл «%1» — база данных Jet 3 (Microsoft Access 97): реестры этого формата не "
         "переносятся. Сохраните базу в формате Access 2000 и повторите. Реестр не перенесён."},
        {"a Jet database without Clients",
         [](RegisterImportTest& t, const QString&) {
             // This copy goes into the fixture's own source folder and not into the folder handed
             // to the maker. The loop below therefore takes the folder from the path returned.
             return t.Source(QStringLiteral("jet4-other-table.mdb"));
         },
         "В базе данных Jet «%1» нет таблицы Clients: это не реестр сумок. Реестр не перенесён."},
        {"a Jet Clients table without ФИО",
         [](RegisterImportTest& t, const QString&) {
             return t.Source(QStringLiteral("jet4-missing-column.mdb"));
         },
         "В таблице Clients базы данных Jet «%1» нет столбца «ФИО»: это не реестр сумок. Реестр "
         "не перенесён."},
        {"an SQLite database without Clients",
         [](auto&, const QString& d) {
             const QString path = d + "/db.mdb";
             Peer(path).Exec("CREATE TABLE Other (x)");
             return path;
         },
         "В базе данных SQLite «%1» нет таблицы Clients: это не реестр сумок. Реестр не "
         "перенесён."},
        {"an SQLite Clients table without Инн",
         [](auto&, const QString& d) {
             const QString path = d + "/db.mdb";
             Peer(path).Exec(
                 "CREATE TABLE Clients (\"Номер сумки\", \"Номер пакета\", \"Получатель\", "
                 "\"Счет\", \"Символ\", \"ФИО\")");
             return path;
         },
         "В таблице Clients базы данных SQLite «%1» нет столбца «Инн»: это не реестр сумок. "
         "Реестр не перенесён."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        // A new folder for each case, because most makers write the same name db.mdb.
        QTemporaryDir sourceDir;
        const QString source = refusal.Make(*this, sourceDir.path());
        // Taken after the source has been made and from the folder it really lies in. For the
        // missing file it is empty and has to stay so, which shows that the import didn't create
        // the file by trying to open it.
        const std::map<QString, QByteArray> sources = Contents(QFileInfo(source).absolutePath());
        // All cases share one target folder. That works because each has to leave it empty, which
        // is checked at the end of the round.
        const QString target = Target();
        try {
            ImportRegister(source, target);
            ADD_FAILURE() << "imported";
        } catch (const EStoreError& error) {
            EXPECT_EQ(error.Message(), QString::fromUtf8(refusal.Message).arg(source));
        }
        EXPECT_TRUE(Names(target).isEmpty()) << Names(target).join(' ').toStdString();
        EXPECT_EQ(Contents(QFileInfo(source).absolutePath()), sources);
    }
}

TEST_F(RegisterImportTest, AnExistingRegisterIsNeverOverwritten) {
    const QString source = Source(QStringLiteral("jet4-register.mdb"));
    // The register already in the target holds another bag than the source, so a replacement or a
    // merge would show in the contents.
    WriteRegister(QDir(Target()).filePath("db.mdb"), {Bag("1", 2)});
    const std::map<QString, QByteArray> before = Contents(Target());
    try {
        ImportRegister(source, Target());
        ADD_FAILURE() << "imported";
    } catch (const EStoreError& error) {
        // Here the message names the target's file and not the source, as the target is what
        // stands in the way.
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Файл «%1» уже существует: он не перезаписывается. Реестр не "
                                 "перенесён.")
                      .arg(TargetFile()));
    }
    EXPECT_EQ(Contents(Target()), before);
}

// kvirt-register import into a small file system of its own on the target folder, read-only or
// too small for the register, mounted in a mount namespace of the tool's own (a user namespace
// makes any user its root there): nothing is mounted on the machine, and the mount ends with the
// namespace. What the folder holds afterwards is listed from inside, on standard output.
ToolRun ImportIntoOwnMount(const QString& source, const QString& folder, const char* options) {
    // Options and paths come in as positional parameters and not as parts of the script, so spaces
    // or quotes in them do no harm. Exit code 90 marks a failed mount apart from the tool's own
    // codes. The tool's status is saved before ls runs, as ls would overwrite $?.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 90\n"
        "\"$3\" import \"$4\" \"$2\"\n"
        "status=$?\n"
        "ls -A \"$2\"\n"
        "exit $status\n");
    QProcess process;
    // The "sh" after the script becomes $0; the options, the folder, the tool and the source
    // follow as $1 to $4, in the order the script uses them.
    process.start(QStringLiteral("unshare"),
                  {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                   QString::fromLatin1(options), folder, ToolPath(), source});
    return FinishRun(process);
}

TEST_F(RegisterImportTest, AReadOnlyOrFullFolderGetsNoHalfRegister) {
    ASSERT_TRUE(QFileInfo(ToolPath()).isExecutable()) << "kvirt-register is not built";
    const QString source = FDir.filePath(QStringLiteral("large.mdb"));
    // The large register is needed because it has to outgrow the 256 KB of the full folder.
    ASSERT_TRUE(UnpackLargeRegister(source));

    struct Case {
        // Also the name of the case's folder, so it has to be a valid and unique file name.
        const char* Name;
        const char* Options;
        // In these messages %1 stands for the target folder, not for the source.
        const char* Message;
    };
    const Case cases[] = {
        {"read-only", "ro,size=1m",
         "Папка «%1» доступна только для чтения. Реестр не перенесён. Папка оставлена как была."},
        {"full", "size=256k",
         "Нет места на диске в папке «%1». Реестр не перенесён. Папка оставлена как была."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = FDir.filePath(QString::fromLatin1(c.Name));
        QDir().mkpath(folder);
        const ToolRun run = ImportIntoOwnMount(source, folder, c.Options);
        // Checked first, so that a machine which can't mount tmpfs in a namespace is reported as
        // that and not as a wrong refusal.
        ASSERT_NE(run.exitCode, 90)
            << "tmpfs cannot be mounted in a namespace of its own here: " << run.err.toStdString();
        ASSERT_EQ(run.exitCode, 1)
            << "unshare --user --map-root-user --mount: " << run.err.toStdString();
        // Comparing the whole error text proves that the tool itself refused: an exit code of 1
        // alone could also come from unshare.
        EXPECT_EQ(run.err, QStringLiteral("kvirt-register: ") +
                               QString::fromUtf8(c.Message).arg(folder) + QLatin1Char('\n'));
        // The output holds whatever the tool printed followed by the listing made inside the
        // mount, so an empty output means that neither a report nor a file was left.
        EXPECT_TRUE(run.out.isEmpty()) << "left in the folder: " << run.out.toStdString();
        // The mount has ended by now and this looks at the plain folder under it, which shows that
        // nothing was written past the mount.
        EXPECT_TRUE(Names(folder).isEmpty());
    }
}

// ---------------------------------------------------------------------------------------------
// In place, as at the program's start

TEST_F(RegisterImportTest, InPlaceTheOriginalIsKeptUnderItsNewNameAndTheRegisterTakesItsName) {
    const QString folder = Target();
    const QString path = QDir(folder).filePath("db.mdb");
    ASSERT_TRUE(QFile::copy(Fixture("jet4-unicode.mdb"), path));
    const QByteArray original = FixtureBytes("jet4-unicode.mdb");
    // A file of the first kept name is there already: the next name is taken.
    Write(QDir(folder).filePath("db-jet4.mdb"), "не трогать");
    // The name is only chosen here; the conversion receives it as an argument and does the
    // renaming. With db-jet4.mdb taken, the number 2 is added.
    const QString kept = KeptOriginalName(path);
    EXPECT_EQ(kept, QDir(folder).filePath("db-jet4-2.mdb"));

    const TImportReport report = ConvertRegisterInPlace(path, kept);
    // The report gives the kept name as the source, because that is where the original can be
    // found once the new register has taken its place.
    EXPECT_EQ(report.Text(), QStringLiteral("Перенесено 6 сумок из «%1» в «%2»").arg(kept, path));
    EXPECT_EQ(Typed(Peer(path).Rows()), UnicodeBags());
    const std::map<QString, QByteArray> contents = Contents(folder);
    // Ordered by name: "-" sorts before ".", so db-jet4-2.mdb comes first and db.mdb last.
    EXPECT_THAT(Names(folder), ElementsAre("db-jet4-2.mdb", "db-jet4.mdb", "db.mdb"));
    EXPECT_EQ(contents.at("db-jet4-2.mdb"), original);
    EXPECT_EQ(contents.at("db-jet4.mdb"), QByteArray("не трогать"));
}

TEST_F(RegisterImportTest, InPlaceAFailureLeavesEverythingAsItWas) {
    const QString folder = Target();
    const QString path = QDir(folder).filePath("db.mdb");
    ASSERT_TRUE(QFile::copy(Fixture("jet4-missing-column.mdb"), path));
    const std::map<QString, QByteArray> before = Contents(folder);
    EXPECT_THROW(ConvertRegisterInPlace(path, KeptOriginalName(path)), EStoreError);
    // Names and bytes of the whole folder are compared, so a renamed original or a leftover file
    // would fail here as well.
    EXPECT_EQ(Contents(folder), before);
    // A kept name that is taken meanwhile is never overwritten.
    const QString taken = QDir(folder).filePath("taken.mdb");
    Write(taken, "x");
    EXPECT_THROW(ConvertRegisterInPlace(path, taken), EStoreError);
    EXPECT_EQ(Contents(folder).at("taken.mdb"), QByteArray("x"));
}

TEST_F(RegisterImportTest, InPlaceAFileOnWhichTheLibraryLoopsIsLeftAsItWas) {
    const QString folder = Target();
    const QString path = QDir(folder).filePath("db.mdb");
    ASSERT_TRUE(QFile::copy(Fixture("jet4-properties-loop.mdb"), path));
    const std::map<QString, QByteArray> before = Contents(folder);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(ConvertRegisterInPlace(path, KeptOriginalName(path)), EStoreError);
    // The size is read again from `path`, which works because the failed conversion has to leave
    // the original under its old name.
    EXPECT_LT(clock.elapsed(), JetReadDeadline(QFileInfo(path).size()).count() + 2000);
    EXPECT_EQ(Contents(folder), before);
}

// ---------------------------------------------------------------------------------------------
// kvirt-register import

class ImportToolTest : public RegisterImportTest {
protected:
    // A failed ASSERT in SetUp() keeps the test's body from running, so a tool that isn't built
    // gives one clear failure instead of errors about exit codes and output.
    void SetUp() override {
        ASSERT_TRUE(!ToolPath().isEmpty() && QFileInfo(ToolPath()).isExecutable())
            << "kvirt-register is not built: " << ToolPath().toStdString();
    }
};

TEST_F(ImportToolTest, ImportPrintsWhatItBroughtOver) {
    const QString source = Source(QStringLiteral("jet4-register.mdb"));
    // The folder is given as a relative name with a space in it and doesn't exist yet. It is
    // resolved against the working directory passed to RunTool(), and the report is expected to
    // show the absolute path.
    const ToolRun run = RunTool({"import", source, "новая папка"}, FDir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString target = FDir.filePath(QStringLiteral("новая папка/db.mdb"));
    EXPECT_EQ(run.out, QStringLiteral("Перенесено 7 сумок из «%1» в «%2»\nНомера сумок, которые "
                                      "встречаются больше одного раза: 105 (2)\n")
                           .arg(source, target));
    EXPECT_EQ(Typed(Peer(target).Rows()), RegisterBags());
}

TEST_F(ImportToolTest, ARefusalExitsWithOneAndLeavesNoFolderBehind) {
    const QString source = Source(QStringLiteral("jet4-missing-column.mdb"));
    const ToolRun run = RunTool({"import", source, "новая"}, FDir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QStringLiteral("kvirt-register: В таблице Clients базы данных Jet «%1» нет "
                                      "столбца «ФИО»: это не реестр сумок. Реестр не перенесён.\n")
                           .arg(source));
    EXPECT_TRUE(run.out.isEmpty());
    // A refused import must not leave the target folder behind, although a successful one creates
    // it.
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("новая"))));

    // Too few arguments, too many, and an unknown option are mistakes in the call. They exit with
    // 2 and print the usage, while a register that is refused exits with 1.
    for (const QStringList& args :
         {QStringList{"import"}, QStringList{"import", source},
          QStringList{"import", source, "a", "b"}, QStringList{"import", "--force", source, "a"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun usage = RunTool(args, FDir.path());
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_THAT(usage.err.toStdString(), HasSubstr("kvirt-register import ФАЙЛ ПАПКА"));
    }
}

TEST_F(ImportToolTest, AFileOnWhichTheLibraryLoopsEndsInExitOneWithinTheDeadline) {
    const QString source = Source(QStringLiteral("jet4-properties-loop.mdb"));
    QElapsedTimer clock;
    clock.start();
    const ToolRun run = RunTool({"import", source, "новая"}, FDir.path());
    // The allowance is 5 s here, more than for the direct call, because the time also covers
    // starting and ending a separate process.
    EXPECT_LT(clock.elapsed(), JetReadDeadline(QFileInfo(source).size()).count() + 5000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QStringLiteral("kvirt-register: Файл «%1» — повреждённая база данных Jet "
                                      "(Microsoft Access): её чтение не закончилось за отведённое "
                                      "время (3 с). Реестр не перенесён.\n")
                           .arg(source));
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("новая"))));
}

TEST_F(ImportToolTest, OnATerminalALineCountsTheBags) {
    const QString source = FDir.filePath(QStringLiteral("large.mdb"));
    ASSERT_TRUE(UnpackLargeRegister(source));
    // script(1) gives the tool a terminal as its standard output.
    QProcess script;
    script.setWorkingDirectory(FDir.path());
    // script(1) passes this line to a shell, so the paths are quoted; they must not contain a
    // single quote themselves.
    const QString command = QStringLiteral("'%1' import '%2' out").arg(ToolPath(), source);
    // -q drops script's own messages, -e passes on the exit code of the command, and /dev/null
    // takes the transcript, so that just the screen's text reaches standard output.
    script.start(QStringLiteral("script"), {"-qec", command, "/dev/null"});
    ASSERT_TRUE(script.waitForFinished(60000));
    const QString screen = QString::fromUtf8(script.readAllStandardOutput());
    // The carriage return takes the cursor back to the start of the line, so each count overwrites
    // the one before; in the captured text all of them remain and can be searched for.
    EXPECT_THAT(screen.toStdString(), HasSubstr("\rЗаписано сумок: 1000 из 20007"));
    EXPECT_THAT(screen.toStdString(), HasSubstr("\rЗаписано сумок: 20007 из 20007"));
    EXPECT_THAT(screen.toStdString(), HasSubstr("Перенесено 20007 сумок из"));
    EXPECT_EQ(Peer(FDir.filePath(QStringLiteral("out/db.mdb"))).Rows().size(), 20007u);
}

}  // namespace
