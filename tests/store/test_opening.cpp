// Opening the register: db.mdb looked up in the current directory, never created; a file that is
// not a bag register refused with its full path and left byte for byte as it was; columns other
// than the seven ignored; one SQLite connection of its own per connection object, closed with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "support/StoreTestSupport.h"
#include "tests/support/UnprivilegedRun.h"

using namespace storetest;

namespace {

// Hidden entries are listed too, so a dot file left beside the database would fail the comparisons
// just as a journal or a newly created db.mdb would.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// An old modification time, so that a write would show even within the file system's
// timestamp resolution.
void AgeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // setFileTime works only on an open file, and opening it read-only leaves the content alone.
    // The caller must age the file before taking its snapshot, or this change of time would fall
    // between the two states compared.
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)),
                                 QFileDevice::FileModificationTime));
}

// How many of this process's descriptors are open on the file `path` (or on its journal):
// the SQLite connections that hold it open.
int DescriptorsOn(const QString& path) {
    // The links under /proc/self/fd hold resolved paths, so `path` is resolved the same way first.
    // The file must exist: for a missing one canonicalFilePath gives an empty string.
    const QString file = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name :
         descriptors.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFileInfo(descriptors.filePath(name)).symLinkTarget();
        // For /tmp/x/db.mdb this counts db.mdb and db.mdb-journal but not db.mdb2. A connection in
        // the middle of a write may count twice, so the tests count only while no write is in
        // progress.
        if (target == file || target.startsWith(file + QLatin1Char('-'))) ++count;
    }
    return count;
}

// The same size and seed give the same bytes on every run, so a failing case can be repeated. The
// quint32 arithmetic wraps modulo 2^32 by definition.
QByteArray PseudoRandomBytes(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    for (char& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = char(seed >> 24);
    }
    return bytes;
}

// The first bytes of an Access 2000 (Jet 4) database page, as the Windows program's db.mdb has.
QByteArray JetDatabase() {
    // The length is given because the text starts with a NUL: without it the array would be empty.
    // The count is 4 + 15 + 5 = 24 bytes, and the filler below brings the page to 4096.
    QByteArray bytes("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 24);
    return bytes + PseudoRandomBytes(4096 - 24, 7);
}

// Runs the statements in the order given, so a table must come before a view on it. The peer is
// destroyed on return, before the caller opens the file itself or counts its descriptors.
void WriteSqlite(const QString& path, const QStringList& statements) {
    Peer peer(path);
    for (const QString& statement : statements) peer.Exec(statement);
}

// Six of the seven columns the register needs: "ФИО" is left out, so that a test can add it where
// it wants or make a table that lacks it.
const QString kAllColumns = QStringLiteral(
    "\"Номер сумки\" text, \"Номер пакета\" integer, \"Получатель\" text, \"Счет\" text, "
    "\"Инн\" text, \"Символ\" integer");

class OpeningTest : public StoreTest {
protected:
    // Resolves the folder and then appends the name, because canonicalFilePath of db.mdb itself
    // would be empty while the file does not exist.
    QString CanonicalPath() const {
        return QFileInfo(Folder()).canonicalFilePath() + QStringLiteral("/db.mdb");
    }
};

TEST_F(OpeningTest, AMissingRegisterIsRefusedWithItsFullPathAndNotCreated) {
    const CurrentDirectory here(Folder());
    TForm2 module;
    try {
        module.Load();
        FAIL() << "a missing register was opened";
    } catch (const EStoreError& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Не найден файл базы данных: ") + CanonicalPath());
    }
    EXPECT_FALSE(module.ADOConnection1->Connected());
    EXPECT_FALSE(module.ADOTable1->Active());
    EXPECT_TRUE(Entries(Folder()).isEmpty());
}

TEST_F(OpeningTest, TheRegisterIsLookedUpInTheCurrentDirectory) {
    WriteRegister(Path(), {Bag("1", 2)});
    const CurrentDirectory here(Folder());
    TForm2 module;
    module.Load();
    EXPECT_EQ(module.ADOConnection1->FilePath(), CanonicalPath());
    EXPECT_EQ(module.ADOTable1->RecordCount(), 1);
    EXPECT_EQ(module.ADOTable1WideStringField->AsString(), QStringLiteral("1"));
}

TEST_F(OpeningTest, AFolderNameWithUriCharactersIsTakenLiterally) {
    // Read as part of an SQLite URI, this name would fall apart: the path would end at "?",
    // mode=ro would ask for read-only, "#" would start a fragment and %41 would become "A".
    const QString folder = FDir.filePath(QStringLiteral("Касса ?mode=ro#1 %41%"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("db.mdb"));

    TADOConnection missing;
    missing.SetDatabaseFile(path);
    try {
        missing.Open();
        FAIL() << "a missing register was opened";
    } catch (const EStoreError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Не найден файл базы данных: ") + path);
    }
    EXPECT_TRUE(Entries(folder).isEmpty());

    WriteRegister(path, {Bag("1", 2)});
    TForm2 module;
    module.ADOConnection1->SetDatabaseFile(path);
    module.Load();
    // Had mode=ro been taken from the folder name, the connection would be read-only and the Post
    // below could not store its change.
    EXPECT_FALSE(module.ADOConnection1->ReadOnly());
    module.ADOTable1WideStringField5->SetAsString(QStringLiteral("Записано"));
    module.ADOTable1->Post();
    EXPECT_EQ(Peer(path).Rows(), (std::vector<Values>{Bag("1", 2, {}, {}, {}, {}, "Записано")}));
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("db.mdb")});
    // A path cut at the "?" would have left a file named "Касса " here, beside the real folder.
    EXPECT_EQ(Entries(Folder()), QStringList{QFileInfo(folder).fileName()});
}

TEST_F(OpeningTest, AFileThatIsNotABagRegisterIsRefusedAndLeftUntouched) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
    };
    // The first cases fail on the file's content, the later ones are sound SQLite databases that
    // fail only on their schema.
    const Case cases[] = {
        {"Jet database of the Windows program", [](auto& p) { WriteBytes(p, JetDatabase()); }},
        {"random bytes", [](auto& p) { WriteBytes(p, PseudoRandomBytes(8192, 12345)); }},
        {"empty file", [](auto& p) { WriteBytes(p, QByteArray()); }},
        {"SQLite header over garbage",
         [](auto& p) {
             // "SQLite format 3" has 15 characters; the length 16 takes in the closing NUL, which
             // belongs to the header string. With 4080 bytes of filler the file is 4096 bytes
             // long.
             WriteBytes(p, QByteArray("SQLite format 3", 16) + PseudoRandomBytes(4080, 99));
         }},
        {"SQLite without Clients",
         [](auto& p) { WriteSqlite(p, {QStringLiteral("CREATE TABLE Bags (n text)")}); }},
        {"Clients without ФИО",
         [](auto& p) {
             WriteSqlite(p, {QStringLiteral("CREATE TABLE Clients (") + kAllColumns + ")"});
         }},
        {"Clients is a view",
         [](auto& p) {
             // The view offers all seven columns under the right name, so only its being a view
             // and not a table can get it refused.
             WriteSqlite(p, {QStringLiteral("CREATE TABLE T (") + kAllColumns + ", \"ФИО\" text)",
                             QStringLiteral("CREATE VIEW Clients AS SELECT * FROM T")});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("db.mdb"));
        c.make(path);
        AgeFile(path);
        const FileSnapshot before = FileSnapshot::Of(path);

        TForm2 module;
        module.ADOConnection1->SetDatabaseFile(path);
        try {
            module.Load();
            // ADD_FAILURE does not return as FAIL would, so the checks below and the remaining
            // cases still run.
            ADD_FAILURE() << "opened";
        } catch (const EStoreError& error) {
            EXPECT_TRUE(error.Message().contains(path)) << error.Message().toStdString();
        }
        EXPECT_FALSE(module.ADOConnection1->Connected());
        // The module is still alive here, so the refused open itself must have released the file,
        // not the destructor.
        EXPECT_EQ(DescriptorsOn(path), 0);
        EXPECT_EQ(FileSnapshot::Of(path), before);
        EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("db.mdb")});
    }
}

// A db.mdb that is no regular file is named for what it is: a folder as a folder, a FIFO or a
// link to a device as no regular file; none is opened or waited on.
TEST_F(OpeningTest, ADatabaseThatIsNoRegularFileIsNamedForWhatItIs) {
    const struct {
        const char* What;
        std::function<void(const QString&)> Make;
        const char* Says;
    } cases[] = {
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "а папка"},
        {"a FIFO",
         [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "не обычный файл базы данных"},
        {"a link to /dev/zero",
         [](const QString& p) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p)); },
         "не обычный файл базы данных"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("db.mdb"));
        c.Make(path);
        TForm2 module;
        module.ADOConnection1->SetDatabaseFile(path);
        try {
            // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never
            // ends, so a Load that opened the path before looking at its kind could hang here
            // instead of failing.
            module.Load();
            ADD_FAILURE() << "opened";
        } catch (const EStoreError& error) {
            EXPECT_THAT(error.Message().toStdString(), ::testing::HasSubstr(c.Says));
            EXPECT_TRUE(error.Message().contains(path)) << error.Message().toStdString();
        }
    }
}

TEST_F(OpeningTest, ColumnsOtherThanTheSevenAreIgnored) {
    // The unknown columns stand first, in the middle and last, and "ФИО" comes second, so reading
    // by position instead of by name would give wrong values.
    WriteSqlite(Path(), {QStringLiteral("CREATE TABLE Clients (\"Код\" INTEGER PRIMARY KEY, "
                                        "\"ФИО\" text, \"Примечание\" text DEFAULT 'нет', ") +
                             kAllColumns + ", \"Дата\" text)",
                         QStringLiteral("INSERT INTO Clients VALUES (10, 'Иванов И. И.', "
                                        "'особая', '101', 5001, 'ООО «Альфа»', "
                                        "'40702810000000000101', '7701000101', 2, '2019-03-01')")});
    LoadExisting();
    EXPECT_EQ(CurrentTexts(Table()),
              (QStringList{"101", "5001", "ООО «Альфа»", "40702810000000000101", "7701000101", "2",
                           "Иванов И. И."}));

    Form().ADOTable1WideStringField5->SetAsString(QStringLiteral("Петров П. П."));
    Table().Post();
    Table().Insert();
    Form().ADOTable1WideStringField->SetAsString(QStringLiteral("102"));
    Table().Post();

    Peer peer(Path());
    EXPECT_EQ(peer.Rows(),
              (std::vector<Values>{Bag("101", 5001, "ООО «Альфа»", "40702810000000000101",
                                       "7701000101", 2, "Петров П. П."),
                                   Bag("102", {})}));
    // An INTEGER PRIMARY KEY is the rowid itself, so "Код" 10 is row 10. The insert gives no key,
    // and SQLite takes the largest plus one, 11.
    EXPECT_EQ(peer.RowIds(), (std::vector<qint64>{10, 11}));
    // What the store does not know it leaves as it was, or to the table's defaults.
    EXPECT_EQ(
        peer.Select(QStringLiteral("SELECT \"Примечание\", \"Дата\" FROM Clients ORDER BY rowid")),
        (std::vector<QStringList>{{"особая", "2019-03-01"}, {"нет", ""}}));
}

TEST_F(OpeningTest, EachConnectionHasItsOwnSqliteConnectionClosedWhenItIsFreed) {
    WriteRegister(Path(), {Bag("1", 2)});
    EXPECT_EQ(DescriptorsOn(Path()), 0);
    {
        TADOConnection a;
        TADOConnection b;
        a.SetDatabaseFile(Path());
        b.SetDatabaseFile(Path());
        a.Open();
        b.Open();
        sqlite3* first = a.Handle();
        a.Open();  // already open: nothing happens
        EXPECT_TRUE(a.Connected());
        EXPECT_EQ(a.Handle(), first);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(b.Handle(), nullptr);
        EXPECT_NE(first, b.Handle());
        // Both connections are on the same file, yet each holds a descriptor of its own; a shared
        // connection would give 1.
        EXPECT_EQ(DescriptorsOn(Path()), 2);
        a.Close();
        EXPECT_FALSE(a.Connected());
        EXPECT_EQ(a.Handle(), nullptr);
        EXPECT_EQ(DescriptorsOn(Path()), 1);
        // The path set before the first Open still holds after Close. The new handle is not
        // compared with `first`, because SQLite may reuse the freed address.
        a.Open();
        EXPECT_TRUE(a.Connected());
        EXPECT_EQ(DescriptorsOn(Path()), 2);
    }
    // Neither object was closed by hand after the last opens, so the drop from 2 to 0 is the work
    // of the destructors.
    EXPECT_EQ(DescriptorsOn(Path()), 0);
}

TEST_F(OpeningTest, ReadOnlyIsOpenedOnRequest) {
    WriteRegister(Path(), {Bag("1", 2)});
    TADOConnection requested;
    requested.SetDatabaseFile(Path());
    requested.SetReadOnly(true);
    requested.Open();
    EXPECT_TRUE(requested.ReadOnly());

    // A second connection to the same file stays writable, so the request belongs to the one
    // object and leaves no mark on the file.
    TADOConnection writable;
    writable.SetDatabaseFile(Path());
    writable.Open();
    EXPECT_FALSE(writable.ReadOnly());
}

// An ordinary user's case (root may write a write-protected file): as root, it runs as nobody.
TEST_F(OpeningTest, AWriteProtectedFileIsOpenedReadOnly) {
    // This must come before the register is written: a true result means the test body has nothing
    // left to do in this process.
    if (RanAsUnprivilegedUser()) return;
    WriteRegister(Path(), {Bag("1", 2)});
    // The new set replaces the old permissions whole, which takes away the owner's write bit. No
    // SetReadOnly follows, so the read-only state must come from the file alone, and Open must not
    // throw.
    QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    TADOConnection protectedFile;
    protectedFile.SetDatabaseFile(Path());
    protectedFile.Open();
    EXPECT_TRUE(protectedFile.ReadOnly());
}

}  // namespace
