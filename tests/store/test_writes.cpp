// Writes refused by the register, with the operator's values kept and the record still being
// edited: a read-only file, another program's change or delete after the rows were read, another
// program's lock, a bag number already in the register. And values that look like SQL are stored
// as typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <functional>

#include "store/sqlite/SqliteEngine.h"
#include "support/StoreTestSupport.h"

using namespace storetest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Seven values in column order; the tests below index them as 0 bag number, 2 recipient, 5 symbol,
// 6 name.
const Values kBagA = Bag("101", 5001, "ООО «Альфа»", "40702810000000000101", "7701000101", 2,
                         "Иванов Иван Иванович");
// The symbol is null here, so comparing stored rows also covers a null. Its number 105 is the one
// the duplicate tests try to take.
const Values kBagB = Bag("105", 5005, "ООО «Бета»", "40702810000000000105", "7701000105", {},
                         "Петров Пётр Петрович");

// The posts are held to this wording. A refused delete has messages of its own, which the tests
// match by shorter beginnings.
const char kChanged[] =
    "Запись изменена другим пользователем после того, как была прочитана; ваши значения не "
    "сохранены в базе, но остались в форме. Нажмите F5, чтобы увидеть изменения.";
const char kDeleted[] =
    "Запись удалена другим пользователем после того, как была прочитана; ваши значения не "
    "сохранены в базе, но остались в форме. Нажмите F5, чтобы увидеть изменения.";

// QString::toStdString gives UTF-8, the form in which the matchers compare the messages with the
// literals.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

// Runs `operation` and returns the message of the EStoreError it must raise.
std::string Refusal(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EConvertError& error) {
        // A conversion error is not the refusal these tests look for, so it fails the test
        // although an exception did come.
        ADD_FAILURE() << "a conversion error: " << Utf8(error.Message());
        return {};
    } catch (const EStoreError& error) {
        return Utf8(error.Message());
    }
    // ADD_FAILURE does not stop the test: the caller goes on with an empty message, which then
    // fails its own match on the text as well.
    ADD_FAILURE() << "not refused";
    return {};
}

// Runs one set of write operations against different obstacles. A test loads {A, B}, calls
// prepare, sets up its obstacle before or after that, expects write to be refused, then checks the
// form with ExpectUnchangedAfterRefusal.
class WriteTest : public StoreTest {
public:
    TField& Number() { return *Form().ADOTable1WideStringField; }
    TField& Recipient() { return *Form().ADOTable1WideStringField2; }
    TField& Name() { return *Form().ADOTable1WideStringField5; }

    // The operations that write, each starting from the first record of {A, B} and typing.
    struct Operation {
        const char* what;
        // Kept apart from write so that a test can bring in another program's lock between the
        // typing and the write, and so that an error raised while typing is not taken for the
        // refusal.
        std::function<void(WriteTest&)> prepare;
        std::function<void(WriteTest&)> write;
        // Insert here also marks the operation that adds a record; the tests use it to skip that
        // case or to expect one more row.
        TDataSetState stateAfterRefusal;
        // Chooses the delete wording of a message and turns off the checks of a typed value, as a
        // delete has none.
        bool deletes;
    };
    static std::vector<Operation> Operations() {
        // The second entry has no call to Post: moving to another record writes the pending edit
        // first, so the refusal must also stop the move.
        return {
            {"post of a changed record",
             [](WriteTest& t) { t.Name().SetAsString(QStringLiteral("Новое имя")); },
             [](WriteTest& t) { t.Table().Post(); }, TDataSetState::Edit, false},
            {"write of a changed record on navigation",
             [](WriteTest& t) { t.Name().SetAsString(QStringLiteral("Новое имя")); },
             [](WriteTest& t) { t.Table().MoveTo(1); }, TDataSetState::Edit, false},
            {"post of a new record",
             [](WriteTest& t) {
                 // The bag number is left unset, so a clash of numbers cannot be the reason for
                 // the refusal.
                 t.Table().Insert();
                 t.Name().SetAsString(QStringLiteral("Новое имя"));
             },
             [](WriteTest& t) { t.Table().Post(); }, TDataSetState::Insert, false},
            {"delete", [](WriteTest&) {}, [](WriteTest& t) { t.Table().Delete(); },
             TDataSetState::Browse, true},
        };
    }

    // After a refused operation: the same record current, its state, the typed value kept.
    void ExpectUnchangedAfterRefusal(const Operation& op, int recordCount) {
        EXPECT_EQ(Table().State(), op.stateAfterRefusal);
        // Records count from 0, so a refused MoveTo(1) that moved all the same would show here as
        // 1.
        EXPECT_EQ(Table().RecNo(), 0);
        EXPECT_EQ(Table().RecordCount(), recordCount);
        if (!op.deletes) {
            EXPECT_TRUE(Table().Modified());
            EXPECT_EQ(Name().AsString(), QStringLiteral("Новое имя"));
        }
    }
};

TEST_F(WriteTest, AReadOnlyRegisterRefusesEveryWriteAndStaysAsItWas) {
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.what);
        // Each operation starts from a new file, so nothing done by the one before can hide or
        // cause a difference.
        QFile::remove(Path());
        Load({kBagA, kBagB}, /*readOnly=*/true);
        EXPECT_TRUE(Form().ADOConnection1->ReadOnly());
        // Taken once the register is open and before anything is typed, to be compared with the
        // file after the form is closed.
        const FileSnapshot before = FileSnapshot::Of(Path());
        op.prepare(*this);
        // Counted after prepare, since starting a new record may itself change the count; the
        // refusal must not change it further.
        const int count = Table().RecordCount();
        const std::string message = Refusal([&] { op.write(*this); });
        EXPECT_THAT(message,
                    StartsWith("Файл базы данных «" + Utf8(Path()) + "» открыт только для чтения"));
        EXPECT_THAT(message, HasSubstr(op.deletes ? "Запись не удалена." : "Запись не сохранена."));
        ExpectUnchangedAfterRefusal(op, count);
        // The form goes first, so that anything closing it might write to the file is part of the
        // comparison.
        FForm.reset();
        EXPECT_EQ(FileSnapshot::Of(Path()), before);
    }
}

TEST_F(WriteTest, ARowChangedOrDeletedByAnotherProgramIsNotOverwritten) {
    struct Peers {
        const char* what;
        const char* statement;
        const char* postMessage;
        const char* deleteMessage;
    };
    // The statements touch row 1, the record being edited. Posts are matched against the full
    // text, deletes against the beginning of theirs.
    const Peers peers[] = {
        {"changes a value", "UPDATE Clients SET \"Получатель\" = 'ООО «Другое»' WHERE rowid = 1",
         kChanged, "Запись изменена другим пользователем"},
        {"fills a null value", "UPDATE Clients SET \"Символ\" = 19 WHERE rowid = 1", kChanged,
         "Запись изменена другим пользователем"},
        {"deletes the row", "DELETE FROM Clients WHERE rowid = 1", kDeleted,
         "Запись уже удалена другим пользователем"},
    };
    for (const Peers& p : peers) {
        for (const Operation& op : Operations()) {
            if (op.stateAfterRefusal == TDataSetState::Insert) continue;  // a new row is no one's
            SCOPED_TRACE(std::string(p.what) + ", then " + op.what);
            QFile::remove(Path());
            Values first = kBagA;
            // A null symbol lets the second peer turn null into 19. A check that passed over
            // columns read as null would miss that change and overwrite it.
            first[5] = QVariant();
            Load({first, kBagB});
            Peer other(Path());
            // Runs after Load has read the rows and before the write, which is what makes the
            // form's copy of row 1 out of date.
            other.Exec(QString::fromUtf8(p.statement));
            // Read after the peer's statement: the final comparison then shows that the refused
            // write left the peer's result alone.
            const std::vector<Values> theirs = other.Rows();
            op.prepare(*this);
            const std::string message = Refusal([&] { op.write(*this); });
            EXPECT_THAT(message, StartsWith(op.deletes ? p.deleteMessage : p.postMessage));
            EXPECT_THAT(message, HasSubstr("Нажмите F5"));
            // The count is 2 even where the peer deleted the row, because the table still holds
            // the rows it loaded.
            ExpectUnchangedAfterRefusal(op, 2);
            EXPECT_EQ(other.Rows(), theirs);
        }
    }
}

TEST_F(WriteTest, ChangesElsewhereOrToTheSameValuesAreNoConflict) {
    Load({kBagA, kBagB});
    Peer other(Path());
    other.Exec(QStringLiteral("UPDATE Clients SET \"ФИО\" = 'Другой' WHERE rowid = 2"));
    // Bag A already has symbol 2, so the row is written but its values stay equal. The conflict
    // check goes by values, not by whether someone wrote.
    other.Exec(QStringLiteral("UPDATE Clients SET \"Символ\" = 2 WHERE rowid = 1"));
    Name().SetAsString(QStringLiteral("Новое имя"));
    Table().Post();
    Values mine = kBagA;
    mine[6] = QStringLiteral("Новое имя");
    Values theirs = kBagB;
    theirs[6] = QStringLiteral("Другой");
    EXPECT_EQ(Stored(), (std::vector<Values>{mine, theirs}));

    // The written values are now the ones the next write is checked against.
    Name().SetAsString(QStringLiteral("Ещё новее"));
    Table().Post();
    // The peer changes another column than the one typed next. The check covers values the
    // operator did not touch, so the post is refused.
    other.Exec(QStringLiteral("UPDATE Clients SET \"Инн\" = '0000000000' WHERE rowid = 1"));
    Name().SetAsString(QStringLiteral("Не будет записано"));
    EXPECT_EQ(Refusal([&] { Table().Post(); }), kChanged);
}

TEST_F(WriteTest, ALockHeldByAnotherProgramRefusesTheWriteAfterTheBusyTimeout) {
    struct Lock {
        const char* what;
        QStringList statements;
    };
    // Three strengths of SQLite lock. BEGIN alone takes none, so the last entry needs its SELECT
    // to get a shared lock, kept until the transaction ends; with a rollback journal that stops a
    // writer from committing.
    const Lock locks[] = {
        {"exclusive transaction", {QStringLiteral("BEGIN EXCLUSIVE")}},
        {"write transaction",
         {QStringLiteral("BEGIN IMMEDIATE"),
          QStringLiteral("UPDATE Clients SET \"ФИО\" = 'x' WHERE rowid = 2")}},
        {"read in progress",
         {QStringLiteral("BEGIN"), QStringLiteral("SELECT count(*) FROM Clients")}},
    };
    for (const Lock& lock : locks) {
        for (const Operation& op : Operations()) {
            SCOPED_TRACE(std::string(lock.what) + ", then " + op.what);
            QFile::remove(Path());
            // The timeout is short because 3 locks by 4 operations make 12 rounds, and a round may
            // wait it out.
            Load({kBagA, kBagB}, false, /*busyTimeout=*/50);
            // The typing comes before the lock, so the write alone meets it.
            op.prepare(*this);
            const int count = Table().RecordCount();
            {
                Peer other(Path());
                for (const QString& statement : lock.statements) other.Exec(statement);
                const std::string message = Refusal([&] { op.write(*this); });
                EXPECT_THAT(message, StartsWith("База данных занята другой программой"));
                EXPECT_THAT(message, HasSubstr(Utf8(Path())));
                EXPECT_THAT(message,
                            HasSubstr(op.deletes ? "Запись не удалена, повторите удаление."
                                                 : "Запись не сохранена, повторите сохранение."));
                ExpectUnchangedAfterRefusal(op, count);
                // Rolled back before the rows are read: inside its own transaction the peer would
                // see its uncommitted 'x' in row 2, and the comparison would fail.
                other.Exec(QStringLiteral("ROLLBACK"));
                EXPECT_EQ(other.Rows(), (std::vector<Values>{kBagA, kBagB}));
            }
            // Once the other program is done, the same operation goes through.
            op.write(*this);
            EXPECT_EQ(Table().State(), TDataSetState::Browse);
            // From 2 rows an edit leaves 2, a delete 1 and an insert 3. prepare is not run again,
            // so what is stored is the value kept through the refusal.
            size_t rows = 2;
            if (op.deletes) rows = 1;
            if (op.stateAfterRefusal == TDataSetState::Insert) rows = 3;
            EXPECT_EQ(Stored().size(), rows);
        }
    }
}

TEST_F(WriteTest, ASecondRecordWithTheSameBagNumberIsRefused) {
    const std::string message =
        "Сумка с номером «105» уже есть в реестре: номер сумки должен быть уникальным. Запись "
        "не сохранена.";
    struct Case {
        const char* what;
        // Without the index SQLite itself would accept a second 105, so the refusal has to come
        // from the program's own check, in the same words.
        bool uniqueIndex;
        std::function<void(WriteTest&)> write;
        TDataSetState state;
    };
    // The current record is A, number 101, and each case tries to give 105, which B has, to a new
    // record or to A.
    const Case cases[] = {
        {"new record", true,
         [](WriteTest& t) {
             t.Table().Insert();
             t.Number().SetAsString(QStringLiteral("105"));
             t.Table().Post();
         },
         TDataSetState::Insert},
        {"new record, register without the unique index", false,
         [](WriteTest& t) {
             t.Table().Insert();
             t.Number().SetAsString(QStringLiteral("105"));
             t.Table().Post();
         },
         TDataSetState::Insert},
        {"another record renumbered, without the unique index", false,
         [](WriteTest& t) {
             t.Number().SetAsString(QStringLiteral("105"));
             t.Table().Post();
         },
         TDataSetState::Edit},
        {"another record renumbered, written on navigation", true,
         [](WriteTest& t) {
             t.Number().SetAsString(QStringLiteral("105"));
             t.Table().MoveTo(1);
         },
         TDataSetState::Edit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path());
        // The file is written directly, as the index has to be chosen, and then opened as an
        // existing register.
        WriteRegister(Path(), {kBagA, kBagB}, c.uniqueIndex);
        LoadExisting();
        EXPECT_EQ(Refusal([&] { c.write(*this); }), message);
        EXPECT_EQ(Table().State(), c.state);
        EXPECT_EQ(Table().RecNo(), 0);
        EXPECT_EQ(Number().AsString(), QStringLiteral("105"));
        EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB}));
    }
}

TEST_F(WriteTest, ABagNumberStoredByAnotherProgramMeanwhileIsRefused) {
    WriteRegister(Path(), {kBagA}, /*uniqueIndex=*/false);
    LoadExisting();
    // The temporary Peer is gone at the end of this statement, so it holds no lock. Number 300 is
    // in the file but not among the rows the form loaded, so the check must ask the file.
    Peer(Path()).Exec(QStringLiteral("INSERT INTO Clients (\"Номер сумки\") VALUES ('300')"));
    Table().Insert();
    Number().SetAsString(QStringLiteral("300"));
    EXPECT_THAT(Refusal([&] { Table().Post(); }), StartsWith("Сумка с номером «300» уже есть"));
    EXPECT_EQ(Table().State(), TDataSetState::Insert);
}

TEST_F(WriteTest, ARecordKeepsItsOwnNumberAndEmptyNumbersMayRepeat) {
    Values emptyNumber = kBagB;
    // Empty but not null, unlike the new records in the loop below, whose number is not set at
    // all.
    emptyNumber[0] = QString("");
    Load({kBagA, emptyNumber});
    Name().SetAsString(QStringLiteral("Своя сумка"));  // record "101" keeps its number
    Table().Post();
    // Twice, so that the second record without a number meets the first.
    for (int i = 0; i < 2; ++i) {
        Table().Insert();
        Name().SetAsString(QStringLiteral("Без номера %1").arg(i));
        Table().Post();
    }
    Table().Insert();
    // An empty number typed by the operator, with bag B's empty number already stored: it must not
    // count as a duplicate.
    Number().SetAsString(QStringLiteral(""));
    Recipient().SetAsString(QStringLiteral("Пустой номер"));
    Table().Post();
    const std::vector<Values> stored = Stored();
    // Two loaded, two without a number and one with an empty number typed make five.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[0][0], QVariant("101"));
    EXPECT_EQ(stored[0][6], QVariant("Своя сумка"));
}

TEST_F(WriteTest, AnOldRegisterWithDuplicatesStillTakesChangesToOtherFields) {
    Values again = kBagB;
    again[6] = QStringLiteral("Второй с тем же номером");
    WriteRegister(Path(), {kBagB, again}, /*uniqueIndex=*/false);
    LoadExisting();
    Table().MoveTo(1);
    // The number 105 is left as it was, and both rows have it. Checking uniqueness on an unchanged
    // number would make such old records impossible to correct.
    Name().SetAsString(QStringLiteral("Исправлено"));
    Table().Post();
    EXPECT_EQ(TField::DisplayText(Stored()[1][6]), QStringLiteral("Исправлено"));
}

TEST_F(WriteTest, TextsThatLookLikeSqlAreStoredAndReadBackAsTyped) {
    // Quotes that would end a literal or a name, comment marks, LIKE wildcards and the forms of
    // SQLite parameters.
    const QString texts[] = {
        QStringLiteral("'); DROP TABLE Clients; --"),
        QStringLiteral("\" OR \"1\"=\"1"),
        QStringLiteral("x' WHERE 1=1; DELETE FROM Clients; --"),
        QStringLiteral("%_\\ ? ?1 :name @p $v"),
        QStringLiteral("ООО \"Кавычки\" 'и' «ёлочки»"),
    };
    Load({kBagA});
    Values expected;
    for (int i = 0; i < 5; ++i) {
        Table().Insert();
        // The text columns; 1 and 5 hold numbers and stay null in the expected row.
        const int fields[] = {0, 2, 3, 4, 6};
        Values row(7);
        for (int f : fields) {
            // The texts rotate: record 0 puts texts 0, 2, 3, 4, 1 into fields 0, 2, 3, 4, 6,
            // record 1 puts 1, 3, 4, 0, 2. Over five records each field gets each text, and no bag
            // number repeats.
            Table().Fields()[size_t(f)]->SetAsString(texts[(i + f) % 5]);
            row[size_t(f)] = texts[(i + f) % 5];
        }
        Table().Post();
        expected = row;
        EXPECT_EQ(Stored().back(), expected);
    }
    EXPECT_EQ(Stored().size(), 6u);
    // Changing and deleting such a record goes through the same bound values.
    Recipient().SetAsString(texts[0] + texts[1]);
    Table().Post();
    expected[2] = texts[0] + texts[1];
    EXPECT_EQ(Stored().back(), expected);
    // Closed and opened again, so the values compared below come from the file and not from the
    // form's memory.
    FForm.reset();
    LoadExisting();
    Table().Last();
    EXPECT_EQ(CurrentValues(Table()), expected);
    Table().Delete();
    EXPECT_EQ(Stored().size(), 5u);
}

// Whether a row is still stored is asked after a write found it different; a query the file
// refuses is the file's refusal, worded for the write, never taken for "the row is there".
TEST_F(WriteTest, ARowLookupTheFileRefusesIsAnErrorNotAnAnswer) {
    WriteRegister(Path(), {kBagA});
    TADOConnection connection;
    connection.SetDatabaseFile(Path());
    TSqliteEngine engine(connection);
    TEngineTable table{QStringLiteral("Clients"), {}};
    for (const QString& column : Columns()) table.Columns.push_back({column});
    engine.Open(table);
    // Both real answers first, present and absent, so that the errors below are known to come from
    // the rename.
    EXPECT_TRUE(engine.RowExists(1, TWriteKind::Post));
    EXPECT_FALSE(engine.RowExists(2, TWriteKind::Post));
    // The engine still asks for Clients, so its query now fails for want of the table instead of
    // finding no row.
    Peer(Path()).Exec(QStringLiteral("ALTER TABLE Clients RENAME TO Gone"));
    for (const auto& [kind, notDone] : {std::pair{TWriteKind::Post, "Запись не сохранена."},
                                        std::pair{TWriteKind::Delete, "Запись не удалена."}}) {
        // kind is a structured binding, which a lambda cannot capture by reference before C++20,
        // so it is copied into a variable of its own.
        const std::string message = Refusal([&, kind = kind] { engine.RowExists(1, kind); });
        EXPECT_THAT(
            message,
            HasSubstr(Utf8(
                QStringLiteral("База данных «%1» отказала в записи").arg(connection.FilePath()))));
        EXPECT_THAT(message, HasSubstr("Clients"));
        EXPECT_THAT(message, HasSubstr(notDone));
    }
}

}  // namespace
