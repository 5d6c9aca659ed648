// The table `Clients` as a data set: browse, edit and insert, the current record, the modified
// flag, post, cancel, delete and the write of a changed record when another row becomes current,
// with what the bound controls and the grid are told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include "support/StoreTestSupport.h"

using namespace storetest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

// The values stand in field order, so later tests can patch one by index: 1 is the number
// Package() sets and 6 is the name Name() sets. The three bags differ in every column, so a test
// that reads the wrong row or the wrong field can't pass by chance.
const Values kBagA = Bag("101", 5001, "ООО «Альфа»", "40702810000000000101", "7701000101", 2,
                         "Иванов Иван Иванович");
const Values kBagB = Bag("102", 5002, "ООО «Бета»", "40702810000000000102", "7701000102", 11,
                         "Петров Пётр Петрович");
// The empty sixth value gives the loaded register one null, so the full comparisons below also
// cover a null cell being read, shown and stored back.
const Values kBagC = Bag("103", 5003, "АО «Гамма»", "40702810000000000103", "7701000103", {},
                         "Сидорова Анна Сергеевна");

// Expected texts go through TField::DisplayText, so a stored bag can be compared with what the
// current record's fields or a grid row show, nulls included.
QStringList Texts(const Values& values) {
    QStringList texts;
    for (const QVariant& value : values) texts << TField::DisplayText(value);
    return texts;
}

// One empty text for each of the seven fields. A new record and a table without a current record
// both read like this, so tests tell them apart by RecNo(), State() or RecordCount().
const QStringList kEmptyRecord(7, QString());

// A data-aware control: it may hold a typed text not yet written into its field, and it records
// what the data set tells it.
class FakeLink : public TDataLink {
public:
    // The link keeps a bare pointer to the field and owns nothing, so the field must outlive it.
    explicit FakeLink(TField* field) : FField(field) {}

    // The field isn't touched here. Until UpdateData() runs, only PendingChange() shows that there
    // is something to write.
    void Type(const QString& text) {
        FPending = text;
        FHasPending = true;
    }
    void UpdateData() override {
        // Counted before the early return, so a call that finds nothing pending is counted as
        // well.
        ++UpdateCalls;
        if (!FHasPending) return;
        FField->SetAsString(FPending);  // may throw: the text stays pending
        FHasPending = false;
    }
    bool PendingChange() const override { return FHasPending; }
    // A pending text is lost here. The data set must therefore call UpdateData() before it
    // announces a record, or the typed text would never reach the field.
    void RecordChanged() override {
        FHasPending = false;  // shows the record's value again
        Events << QStringLiteral("link:RecordChanged");
    }
    // Unlike RecordChanged(), this keeps the pending text: a change to one field must not wipe
    // what is being typed into a control.
    void FieldChanged(int fieldIndex) override {
        Events << QStringLiteral("link:FieldChanged(%1)").arg(fieldIndex);
    }

    int UpdateCalls = 0;
    // Entries carry the prefix "link:" so they stay distinct from the table's own signals when a
    // test joins both lists.
    QStringList Events;

private:
    TField* FField;
    QString FPending;
    bool FHasPending = false;
};

class DataSetTest : public StoreTest {
protected:
    // Loads a register of the three bags A, B, C.
    void LoadThree() { Load({kBagA, kBagB, kBagC}); }

    // Starts logging the table's signals into FEvents. Call it after loading, since it connects to
    // the table that exists at that moment, and once per table, since a second call would log each
    // signal twice.
    void Record() {
        TADOTable* table = &Table();
        QObject::connect(table, &TADOTable::DataChanged, [this] { FEvents << "DataChanged"; });
        QObject::connect(table, &TADOTable::StateChanged, [this] { FEvents << "StateChanged"; });
        QObject::connect(table, &TADOTable::RowsReset, [this] { FEvents << "RowsReset"; });
        QObject::connect(table, &TADOTable::FieldChanged,
                         [this](int f) { FEvents << QStringLiteral("FieldChanged(%1)").arg(f); });
        QObject::connect(table, &TADOTable::RowChanged,
                         [this](int r) { FEvents << QStringLiteral("RowChanged(%1)").arg(r); });
    }

    // These three fields sit at indexes 0, 1 and 6 of a record. The same numbers appear in
    // DisplayText(row, field), in FieldChanged(6) and in the patched Values.
    TField& Number() { return *Form().ADOTable1WideStringField; }
    TField& Package() { return *Form().ADOTable1IntegerField2; }
    TField& Name() { return *Form().ADOTable1WideStringField5; }

    QStringList FEvents;
};

TEST_F(DataSetTest, OpenMakesTheFirstRecordCurrentInBrowse) {
    LoadThree();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_EQ(Table().RecordCount(), 3);
    EXPECT_EQ(Table().RecNo(), 0);
    EXPECT_FALSE(Table().Modified());
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagA));
    EXPECT_EQ(GridTexts(Table()),
              (std::vector<QStringList>{Texts(kBagA), Texts(kBagB), Texts(kBagC)}));
}

TEST_F(DataSetTest, OpenOfAnEmptyRegisterHasNoCurrentRecord) {
    Load({});
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_TRUE(Table().IsEmpty());
    // -1 means no current record, as opposed to 0 for the first row. The fields can still be read
    // in this state and give empty texts.
    EXPECT_EQ(Table().RecNo(), -1);
    EXPECT_EQ(CurrentTexts(Table()), kEmptyRecord);
}

TEST_F(DataSetTest, SettingAFieldEditsAndCancelRestoresTheStoredValues) {
    LoadThree();
    // No Edit() comes first: giving a field a value moves the table from Browse to Edit by itself.
    Name().SetAsString(QStringLiteral("Новое Имя"));
    EXPECT_EQ(Table().State(), TDataSetState::Edit);
    EXPECT_TRUE(Table().Modified());
    EXPECT_EQ(Name().AsString(), QStringLiteral("Новое Имя"));
    EXPECT_EQ(Table().DisplayText(0, 6), QStringLiteral("Новое Имя"));  // the grid's row too

    Table().Cancel();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_FALSE(Table().Modified());
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagA));
    // The changed name lived only in the table's memory, so the register still holds the loaded
    // bags.
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC}));
}

TEST_F(DataSetTest, InsertPlacesANewRecordBeforeTheCurrentOne) {
    struct Case {
        int current;
    };
    for (const Case c : {Case{0}, Case{1}, Case{2}}) {
        SCOPED_TRACE(c.current);
        LoadThree();
        Table().MoveTo(c.current);
        Table().Insert();
        EXPECT_EQ(Table().State(), TDataSetState::Insert);
        // The new record takes the current row's number and pushes that row down. With current 1
        // the grid becomes A, new, B, C and RecNo() stays 1.
        EXPECT_EQ(Table().RecNo(), c.current);
        EXPECT_EQ(Table().RecordCount(), 4);
        EXPECT_FALSE(Table().Modified());
        EXPECT_EQ(CurrentTexts(Table()), kEmptyRecord);
        std::vector<QStringList> grid = {Texts(kBagA), Texts(kBagB), Texts(kBagC)};
        grid.insert(grid.begin() + c.current, kEmptyRecord);
        EXPECT_EQ(GridTexts(Table()), grid);
        // Each case needs a fresh register, so the form is let go first and then the file it
        // worked on is removed before LoadThree() runs again.
        FForm.reset();
        QFile::remove(Path());
    }
}

TEST_F(DataSetTest, InsertIntoAnEmptyRegisterIsAtTheStart) {
    Load({});
    Table().Insert();
    EXPECT_EQ(Table().State(), TDataSetState::Insert);
    // There is no current row to insert before, so RecNo() goes from -1 to 0.
    EXPECT_EQ(Table().RecNo(), 0);
    EXPECT_EQ(Table().RecordCount(), 1);
}

TEST_F(DataSetTest, EditOnAnEmptyRegisterInserts) {
    Load({});
    // With no record to edit, Edit() falls back to an insert. The row it adds counts as unmodified
    // until a value is given.
    Table().Edit();
    EXPECT_EQ(Table().State(), TDataSetState::Insert);
    EXPECT_EQ(Table().RecordCount(), 1);
    EXPECT_FALSE(Table().Modified());

    // Typing into a bound control does the same.
    Table().Cancel();
    EXPECT_TRUE(Table().IsEmpty());
    Number().SetAsString(QStringLiteral("1"));
    EXPECT_EQ(Table().State(), TDataSetState::Insert);
    EXPECT_TRUE(Table().Modified());
    Table().Post();
    // Only the number was given, so the other six values are stored as nulls.
    EXPECT_EQ(Stored(), (std::vector<Values>{Bag("1", {})}));
}

TEST_F(DataSetTest, InsertThenDeleteDropsTheNewRecordAndDeletesNothing) {
    LoadThree();
    Table().MoveTo(1);
    Table().Insert();
    Number().SetAsString(QStringLiteral("999"));
    Table().Delete();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_EQ(Table().RecordCount(), 3);
    // Rows were A, new, B, C with the new one at 1. Once it is dropped, row 1 is B again, the
    // record that was current before the insert.
    EXPECT_EQ(Table().RecNo(), 1);
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagB));
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC}));
}

TEST_F(DataSetTest, PostOfAnUntouchedNewRecordWritesNothing) {
    LoadThree();
    Table().MoveTo(2);
    // The whole file is compared, not just its rows, so even a commit that left the same data
    // would be noticed.
    const FileSnapshot before = FileSnapshot::Of(Path());
    Table().Insert();
    Table().Post();
    EXPECT_EQ(FileSnapshot::Of(Path()), before);
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_EQ(Table().RecordCount(), 3);
    // Post() of an untouched insert acts like a cancel: the empty row at 2 goes away and C is
    // current there again.
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagC));
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC}));
}

TEST_F(DataSetTest, PostOfANewRecordStoresItAndItCanBeEditedAgain) {
    LoadThree();
    Table().MoveTo(1);
    Table().Insert();
    Number().SetAsString(QStringLiteral("104"));
    Package().SetAsString(QStringLiteral("5004"));
    Table().Post();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_FALSE(Table().Modified());
    EXPECT_EQ(Table().RecNo(), 1);
    EXPECT_EQ(Table().RecordCount(), 4);
    const Values added = Bag("104", 5004);
    // The table shows the new bag at row 1, where it was inserted, while Stored() returns it last.
    // The two orders differ until the register is loaded again, so compare each with its own
    // expectation.
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC, added}));

    // The new row knows its rowid and its stored values: a second post updates it.
    Name().SetAsString(QStringLiteral("Орлов Олег"));
    Table().Post();
    // Still four bags: an insert in place of an update would show up as a fifth.
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC,
                                             Bag("104", 5004, {}, {}, {}, {}, "Орлов Олег")}));
}

TEST_F(DataSetTest, PostOfAChangedRecordWritesIt) {
    LoadThree();
    Table().MoveTo(2);
    Package().SetAsString(QStringLiteral("-7"));
    Name().SetAsString(QString());
    Table().Post();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_FALSE(Table().Modified());
    Values changed = kBagC;
    changed[1] = -7;
    // An empty text given to the name is stored as a null, not as an empty string.
    changed[6] = QVariant();
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, changed}));
    EXPECT_EQ(CurrentTexts(Table()), Texts(changed));
}

TEST_F(DataSetTest, MovingToAnotherRowWritesAChangedRecord) {
    LoadThree();
    Table().MoveTo(1);
    Name().SetAsString(QStringLiteral("Записан при переходе"));
    // MoveTo() posts the changed record before it leaves it, which is why the state is Browse
    // afterwards with no call to Post().
    Table().MoveTo(2);
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_EQ(Table().RecNo(), 2);
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagC));
    Values changed = kBagB;
    changed[6] = QStringLiteral("Записан при переходе");
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, changed, kBagC}));
    EXPECT_EQ(Table().DisplayText(1, 6), QStringLiteral("Записан при переходе"));
}

TEST_F(DataSetTest, MovingAwayFromAnUntouchedNewRecordDropsIt) {
    // Rows A, new, B, C: the row the operator clicks keeps meaning the same record.
    struct Case {
        int target;
        int current;
        Values shown;
    };
    // Dropping the new row at 1 shifts the rows below it up by one. Target 2 is B while the new
    // row exists, so the table must end on row 1; target 3 is C and ends on row 2; target 0 lies
    // above the new row and needs no correction.
    for (const Case& c : {Case{0, 0, kBagA}, Case{2, 1, kBagB}, Case{3, 2, kBagC}}) {
        SCOPED_TRACE(c.target);
        LoadThree();
        Table().MoveTo(1);
        Table().Insert();
        Table().MoveTo(c.target);
        EXPECT_EQ(Table().State(), TDataSetState::Browse);
        EXPECT_EQ(Table().RecordCount(), 3);
        EXPECT_EQ(Table().RecNo(), c.current);
        EXPECT_EQ(CurrentTexts(Table()), Texts(c.shown));
        EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC}));
        FForm.reset();
        QFile::remove(Path());
    }
}

TEST_F(DataSetTest, MovingAwayFromAChangedNewRecordStoresIt) {
    LoadThree();
    Table().Insert();
    Number().SetAsString(QStringLiteral("100"));
    Table().MoveTo(3);
    EXPECT_EQ(Table().RecordCount(), 4);
    // The new record was inserted at row 0 and is kept, so the rows don't shift: target 3 is C
    // both before and after the write. Compare the untouched case above, where the target has to
    // be corrected.
    EXPECT_EQ(Table().RecNo(), 3);
    EXPECT_EQ(Table().DisplayText(0, 0), QStringLiteral("100"));
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC, Bag("100", {})}));
}

TEST_F(DataSetTest, EditWithoutChangesThenMovingWritesNothing) {
    LoadThree();
    const FileSnapshot before = FileSnapshot::Of(Path());  // a commit changes the file's header
    // Being in the Edit state isn't a change by itself. Next() must leave such a record without
    // opening a write.
    Table().Edit();
    EXPECT_EQ(Table().State(), TDataSetState::Edit);
    EXPECT_FALSE(Table().Modified());
    Table().Next();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_EQ(Table().RecNo(), 1);
    EXPECT_EQ(FileSnapshot::Of(Path()), before);
}

TEST_F(DataSetTest, NavigationStaysInsideTheTable) {
    LoadThree();
    Table().Prior();
    EXPECT_EQ(Table().RecNo(), 0);
    Table().Last();
    EXPECT_EQ(Table().RecNo(), 2);
    Table().Next();
    EXPECT_EQ(Table().RecNo(), 2);
    // A row number out of range is brought to the nearest end rather than refused: -5 becomes 0.
    Table().MoveTo(-5);
    EXPECT_EQ(Table().RecNo(), 0);
    Table().First();
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagA));
}

TEST_F(DataSetTest, DeleteMakesTheNextRecordCurrentOrThePreviousAtTheEnd) {
    struct Case {
        int deleted;
        int current;
        std::vector<Values> left;
    };
    // Deleting row 0 or 1 keeps the row number, which now names the following record. Row 2 has
    // none after it, so the current row steps back to 1.
    const Case cases[] = {
        {0, 0, {kBagB, kBagC}},
        {1, 1, {kBagA, kBagC}},
        {2, 1, {kBagA, kBagB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        LoadThree();
        Table().MoveTo(c.deleted);
        Table().Delete();
        EXPECT_EQ(Table().State(), TDataSetState::Browse);
        EXPECT_EQ(Table().RecordCount(), 2);
        EXPECT_EQ(Table().RecNo(), c.current);
        EXPECT_EQ(CurrentTexts(Table()), Texts(c.left[size_t(c.current)]));
        EXPECT_EQ(Stored(), c.left);
        FForm.reset();
        QFile::remove(Path());
    }
}

TEST_F(DataSetTest, DeleteOfAnEditedRecordDeletesTheStoredRecord) {
    LoadThree();
    Table().MoveTo(1);
    // The number field reads 777 when Delete() runs, but the stored bag still has 102. The delete
    // must hit the stored bag B and throw the unsaved text away with it.
    Number().SetAsString(QStringLiteral("777"));
    Table().Delete();
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_FALSE(Table().Modified());
    EXPECT_EQ(CurrentTexts(Table()), Texts(kBagC));
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagC}));
}

TEST_F(DataSetTest, DeleteOfTheOnlyRecordLeavesAnEmptyTable) {
    Load({kBagA});
    Table().Delete();
    EXPECT_TRUE(Table().IsEmpty());
    EXPECT_EQ(Table().RecNo(), -1);
    EXPECT_EQ(CurrentTexts(Table()), kEmptyRecord);
    EXPECT_TRUE(Stored().empty());
}

TEST_F(DataSetTest, DeleteOnAnEmptyTableIsRefusedAndChangesNothing) {
    Load({});
    const FileSnapshot before = FileSnapshot::Of(Path());
    // A plain try block instead of EXPECT_THROW, because the error's message is checked too.
    // FAIL() leaves the test if nothing is thrown.
    try {
        Table().Delete();
        FAIL() << "delete on an empty table was not refused";
    } catch (const EStoreError& error) {
        EXPECT_FALSE(error.Message().isEmpty());
    }
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_TRUE(Table().IsEmpty());
    EXPECT_EQ(FileSnapshot::Of(Path()), before);
}

TEST_F(DataSetTest, ModifiedFollowsValuesGivenSinceTheRecordWasReadWrittenOrDropped) {
    LoadThree();
    EXPECT_FALSE(Table().Modified());
    Table().Edit();
    EXPECT_FALSE(Table().Modified());
    Number().SetAsString(Number().AsString());  // the same value is still a value given
    EXPECT_TRUE(Table().Modified());
    Table().Post();
    EXPECT_FALSE(Table().Modified());
    Table().Insert();
    EXPECT_FALSE(Table().Modified());
    // The name of a new record is already empty, yet clearing it counts as giving a value, just as
    // the repeated number did above.
    Name().Clear();
    EXPECT_TRUE(Table().Modified());
    Table().Cancel();
    EXPECT_FALSE(Table().Modified());
}

TEST_F(DataSetTest, APendingControlTextCountsAsModifiedAndPostTakesItFirst) {
    LoadThree();
    FakeLink package(&Package());
    FakeLink name(&Name());
    Form().DataSource1->AddLink(&package);
    Form().DataSource1->AddLink(&name);

    Table().Edit();
    package.Type(QStringLiteral("6006"));
    // The field still holds 5001 here and the table was only put into Edit. Modified() is true
    // solely because a link reports a pending text.
    EXPECT_TRUE(Table().Modified());
    Table().Post();
    // One post asks each link for its text once.
    EXPECT_EQ(package.UpdateCalls, 1);
    EXPECT_FALSE(package.PendingChange());
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    Values changed = kBagA;
    changed[1] = 6006;
    EXPECT_EQ(Stored(), (std::vector<Values>{changed, kBagB, kBagC}));

    // Leaving a new record with a typed text stores it too.
    Table().Insert();
    name.Type(QStringLiteral("Введено в поле"));
    // The insert happened at row 0, so row 3 is C. Nothing was written into a field directly, so
    // the move has to count the pending text as a change, or it would drop the record as
    // untouched.
    Table().MoveTo(3);
    EXPECT_EQ(Stored().back(), Bag({}, {}, {}, {}, {}, {}, "Введено в поле"));
    // The data source holds the addresses of these local links, so they are taken off before they
    // go out of scope.
    Form().DataSource1->RemoveLink(&package);
    Form().DataSource1->RemoveLink(&name);
}

TEST_F(DataSetTest, APendingTextThatDoesNotConvertStopsThePostAndTheMove) {
    LoadThree();
    FakeLink package(&Package());
    Form().DataSource1->AddLink(&package);
    // An accepted change goes in first. If the post wrote anything before collecting the pending
    // texts, this name would turn up in the register despite the error.
    Name().SetAsString(QStringLiteral("Изменено"));
    package.Type(QStringLiteral("12a"));
    EXPECT_THROW(Table().Post(), EConvertError);
    EXPECT_THROW(Table().MoveTo(2), EConvertError);
    // Both attempts leave everything as it was: same state, same row, the accepted name in the
    // field and the refused text still pending, so the operator can correct it and try again.
    EXPECT_EQ(Table().State(), TDataSetState::Edit);
    EXPECT_EQ(Table().RecNo(), 0);
    EXPECT_EQ(Name().AsString(), QStringLiteral("Изменено"));
    EXPECT_TRUE(package.PendingChange());
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC}));
    Form().DataSource1->RemoveLink(&package);
}

TEST_F(DataSetTest, BoundControlsAndTheGridAreToldWhatChanged) {
    LoadThree();
    FakeLink link(&Name());
    Form().DataSource1->AddLink(&link);
    Record();
    // Returns and empties both logs, so each check sees only the events of its own step. Table
    // signals come first and link events after them, which loses the order between the two groups;
    // the matchers used don't depend on order.
    const auto take = [&] {
        QStringList all = FEvents + link.Events;
        FEvents.clear();
        link.Events.clear();
        return all;
    };
    const QStringList recordShown = {"DataChanged", "link:RecordChanged"};

    // The first value also starts the edit, hence StateChanged. 6 is the name's field index and 0
    // the current row.
    Name().SetAsString(QStringLiteral("x"));  // one field: no whole-record refresh
    QStringList events = take();
    EXPECT_THAT(events, IsSupersetOf({"StateChanged", "FieldChanged(6)", "RowChanged(0)",
                                      "link:FieldChanged(6)"}));
    EXPECT_THAT(events, Not(Contains("DataChanged")));
    EXPECT_THAT(events, Not(Contains("link:RecordChanged")));

    Table().Post();
    EXPECT_THAT(take(), IsSupersetOf({"StateChanged", "RowChanged(0)", "DataChanged",
                                      "link:RecordChanged"}));
    Table().MoveTo(2);
    EXPECT_THAT(take(), IsSupersetOf(recordShown));
    // The set of rows itself changes on an insert and on its cancel, so the grid is told RowsReset
    // instead of a single RowChanged.
    Table().Insert();
    EXPECT_THAT(take(),
                IsSupersetOf({"RowsReset", "StateChanged", "DataChanged", "link:RecordChanged"}));
    Table().Cancel();
    EXPECT_THAT(take(),
                IsSupersetOf({"RowsReset", "StateChanged", "DataChanged", "link:RecordChanged"}));
    Name().SetAsString(QStringLiteral("y"));
    // Throws away the events of the typing, so the next check covers the cancel alone.
    take();
    // Cancelling an edit keeps the number of rows, so here the grid only needs row 2 redrawn.
    Table().Cancel();
    EXPECT_THAT(take(), IsSupersetOf({"StateChanged", "RowChanged(2)", "DataChanged",
                                      "link:RecordChanged"}));
    Table().Delete();
    EXPECT_THAT(take(), IsSupersetOf({"RowsReset", "DataChanged", "link:RecordChanged"}));
    Table().Close();
    EXPECT_THAT(take(),
                IsSupersetOf({"StateChanged", "RowsReset", "DataChanged", "link:RecordChanged"}));
    EXPECT_EQ(Table().State(), TDataSetState::Inactive);
    Form().DataSource1->RemoveLink(&link);
}

TEST_F(DataSetTest, CloseDropsARecordBeingEdited) {
    LoadThree();
    Number().SetAsString(QStringLiteral("555"));
    Table().Close();
    EXPECT_FALSE(Table().Active());
    EXPECT_EQ(Table().RecordCount(), 0);
    // On a closed table a value is refused. An open but empty table would start an insert instead.
    EXPECT_THROW(Number().SetAsString(QStringLiteral("1")), EStoreError);
    EXPECT_EQ(Stored(), (std::vector<Values>{kBagA, kBagB, kBagC}));
}

TEST_F(DataSetTest, ADataSourceFollowsTheTableItIsBoundTo) {
    LoadThree();
    FakeLink link(&Name());
    // A second data source on the same table, next to the form's own. The link is declared before
    // it, so it is still alive when this source is destroyed.
    TDataSource other;
    other.AddLink(&link);
    other.SetDataSet(Form().ADOTable1);
    Table().MoveTo(1);
    EXPECT_THAT(link.Events, Contains("link:RecordChanged"));

    link.Events.clear();
    // The link stays registered with the source, but an unbound source passes nothing on, so the
    // move to row 2 leaves its log empty.
    other.SetDataSet(nullptr);
    Table().MoveTo(2);
    EXPECT_TRUE(link.Events.isEmpty());

    // A table freed before its data source leaves the source unbound.
    auto table = std::make_unique<TADOTable>();
    other.SetDataSet(table.get());
    table.reset();
    // The source must forget the destroyed table by itself. Otherwise DataSet() would return a
    // dangling pointer, which the source might use later.
    EXPECT_EQ(other.DataSet(), nullptr);
}

}  // namespace
