/*
 * Keeps the table's rows, its current record and the edit in progress, and tells the controls
 * linked through data sources what changed. Rows come from the engine into FRows. An edit works on
 * FBuffer, one value per field, and reaches the engine and then FRows only in WriteCurrent, so a
 * refused write leaves both the stored row and the operator's values. FState, FBuffer, FModified
 * and FCurrent must agree whenever a signal goes out, because slots read the table back. Moving,
 * refreshing, inserting and posting first collect what the controls still hold.
 */
#include "store/DataSet.h"

#include <algorithm>
#include <limits>

#include "store/sqlite/SqliteConnection.h"
#include "store/sqlite/SqliteEngine.h"

namespace {

// "+5", "-0" and "0012" read as integers; a sign alone, spaces or any other character do not.
bool ParseInt32(const QString& text, int* value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // True for an empty text as well as for a sign alone.
    if (i == text.size()) return false;
    // The bound depends on the sign, as int reaches one further below zero: "-2147483648" is read,
    // "2147483648" is refused.
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min())
                                  : qint64(std::numeric_limits<int>::max());
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return false;
        magnitude = magnitude * 10 + (c - u'0');
        // Checked after every digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > limit) return false;
    }
    *value = int(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TADOTable& dataSet, int index, QString fieldName, TFieldKind kind, int size,
               int displayWidth, Qt::Alignment alignment)
    : FDataSet(dataSet),
      FIndex(index),
      FFieldName(std::move(fieldName)),
      FKind(kind),
      FSize(kind == TFieldKind::Integer ? 0 : size),
      FDisplayWidth(displayWidth),
      FAlignment(alignment) {}

QVariant TField::Value() const {
    return FDataSet.CurrentValue(FIndex);
}

QString TField::AsString() const {
    return DisplayText(Value());
}

// A missing value and an empty text both show as empty; CheckUnique relies on this when it
// compares numbers.
QString TField::DisplayText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QString();
    if (value.typeId() == QMetaType::QByteArray) return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

// An empty text becomes an invalid QVariant, for an integer field too, not 0. Both checks come
// before SetCurrentValue, so a refused text neither starts an edit nor changes the buffer.
void TField::SetAsString(const QString& text) {
    QVariant value;
    if (FKind == TFieldKind::Integer) {
        int number = 0;
        if (!text.isEmpty()) {
            if (!ParseInt32(text, &number)) {
                throw EConvertError(
                    QStringLiteral("«%1» не является допустимым целым значением (поле «%2»)")
                        .arg(text, FFieldName));
            }
            value = number;
        }
    } else if (!text.isEmpty()) {
        // size() counts UTF-16 units, so a character outside the basic plane uses up two of FSize.
        if (text.size() > FSize) {
            throw EConvertError(
                QStringLiteral(
                    "Текст «%1» не помещается в поле «%2»: в нём %3 знаков, допустимо не более %4")
                    .arg(text, FFieldName)
                    .arg(text.size())
                    .arg(FSize));
        }
        value = text;
    }
    FDataSet.SetCurrentValue(FIndex, value);
}

void TField::Clear() {
    FDataSet.SetCurrentValue(FIndex, QVariant());
}

// Judges one character without its place: "1+2" passes here sign by sign and is refused later by
// ParseInt32.
bool TField::IsValidChar(QChar c) const {
    if (FKind == TFieldKind::Integer) {
        return c == QLatin1Char('+') || c == QLatin1Char('-') ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

// The table keeps plain pointers to its sources, so a source must take itself off that list before
// it goes.
TDataSource::~TDataSource() {
    SetDataSet(nullptr);
}

// The old table is left before the new one is joined, so a source stands in one table's list at
// most. The links are not notified of the change.
void TDataSource::SetDataSet(TADOTable* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) FDataSet->DetachSource(this);
    FDataSet = dataSet;
    if (FDataSet) FDataSet->AttachSource(this);
}

void TDataSource::AddLink(TDataLink* link) {
    // A link entered twice would get every notification twice.
    if (link && std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end())
        FLinks.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
    FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

// ---------------------------------------------------------------------------------------------
// TADOTable

TADOTable::TADOTable(QObject* parent) : QObject(parent) {}

TADOTable::~TADOTable() {
    // A copy is walked because SetDataSet(nullptr) calls DetachSource, which erases from FSources.
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

void TADOTable::SetConnection(TADOConnection* connection) {
    // The engine a table reads the file through and writes it with; the connection outlives it.
    SetEngine(connection ? std::make_unique<TSqliteEngine>(*connection) : nullptr);
}

void TADOTable::SetEngine(std::unique_ptr<TRegisterEngine> engine) {
    // The rows read through one engine are not written through another.
    Close();
    FEngine = std::move(engine);
}

TField& TADOTable::AddField(const QString& name, TFieldKind kind, int size, int displayWidth,
                            Qt::Alignment alignment) {
    // The index given to the field is its place in FFields, and FBuffer, the packed values and the
    // engine's columns are addressed by the same number. Held by unique_ptr, a field stays at its
    // address as the vector grows, so the returned reference remains good.
    FFields.push_back(std::make_unique<TField>(*this, int(FFields.size()), name, kind, size,
                                               displayWidth, alignment));
    return *FFields.back();
}

// The template needs a %1 for the refused value. A negative index turns the uniqueness check off.
void TADOTable::SetUniqueField(int fieldIndex, const QString& messageTemplate) {
    FUniqueField = fieldIndex;
    FUniqueMessage = messageTemplate;
}

TField* TADOTable::FieldByName(const QString& name) const {
    for (const auto& field : FFields)
        if (field->FieldName() == name) return field.get();
    return nullptr;
}

void TADOTable::RequireActive() const {
    if (!Active()) throw EStoreError(QStringLiteral("Таблица %1 не открыта.").arg(FTableName));
}

TRegisterEngine& TADOTable::RequireEngine() const {
    if (!FEngine || !FEngine->Opened())
        throw EStoreError(
            QStringLiteral("Таблица %1 не связана с открытой базой данных.").arg(FTableName));
    return *FEngine;
}

void TADOTable::Open() {
    if (Active()) return;
    if (!FEngine)
        throw EStoreError(QStringLiteral("Таблица %1 не связана с базой данных.").arg(FTableName));
    TEngineTable table{FTableName, {}};
    for (const auto& field : FFields) table.Columns.push_back({field->FieldName(), field->Kind()});
    FEngine->Open(table);
    std::unique_ptr<TRowStore> rows =
        FEngine->Paged() ? MakePagedRowStore(FCachedPages) : MakeWholeRowStore();
    // The rows load into a local store that becomes FRows only after the first fetch has
    // succeeded; a failure on the way leaves FRows and FState untouched.
    rows->Load(*FEngine);
    // The first record is shown as the table opens; the others' pages may come later.
    if (rows->Count() > 0) rows->FetchNow(*FEngine, 0);
    if (FEngine->ReadsAhead())
        FEngine->SetPageHandler([this](const TPageRows& page) { PageRead(page); });
    FRows = std::move(rows);
    FCurrent = FRows->Count() == 0 ? -1 : 0;
    FBuffer.clear();
    FModified = false;
    emit RowsReset();
    SetState(TDataSetState::Browse);
    NotifyRecordChanged();
}

void TADOTable::Refresh() {
    RequireActive();
    TRegisterEngine& engine = RequireEngine();
    // An unsaved edit is stored first, as a move to another record stores it; a refused write
    // stops the refresh with the operator's values still in the form.
    const bool wasEditing = Editing();
    const int dropped = LeaveRecord();
    // Dropping an untouched new record at the end leaves FCurrent one too high: with row 4 dropped
    // and 4 rows left, it becomes 3.
    if (dropped >= 0 && FCurrent >= RecordCount()) FCurrent = RecordCount() - 1;
    // The current bag's row, if it has not come yet, is read first: the bag it is stays current.
    if (FCurrent >= 0 && FCurrent < RecordCount() && !FRows->Has(FCurrent))
        FRows->FetchNow(engine, FCurrent);
    // The key has to be taken before Load replaces the rows, since the same position may then hold
    // another bag.
    const TRowKey current = FCurrent >= 0 && FCurrent < RecordCount()
                                ? engine.KeyNow(FRows->At(FCurrent).Key)
                                : kNewRowKey;
    const int position = FCurrent;
    FRows->Load(engine);
    // The current bag stays current while it is there; otherwise the one now at its place.
    const int found =
        current != kNewRowKey && current != kGoneRowKey ? FRows->Find(engine, current) : -1;
    // If the bag at position 7 is gone and 5 rows remain, row 4 becomes current; with no rows left
    // it is -1.
    if (found >= 0)
        FCurrent = found;
    else
        FCurrent = FRows->Count() == 0 ? -1 : std::clamp(position, 0, RecordCount() - 1);
    if (FCurrent >= 0) FRows->FetchNow(engine, FCurrent);
    emit RowsReset();
    // LeaveRecord has already put FState to Browse without a signal, so SetState below sees no
    // change and would stay silent.
    if (wasEditing) emit StateChanged();
    SetState(TDataSetState::Browse);
    NotifyRecordChanged();
}

// An unsaved edit is dropped here without being written.
void TADOTable::Close() {
    if (!Active()) return;
    FBuffer.clear();
    FModified = false;
    FRows.reset();
    FCurrent = -1;
    emit RowsReset();
    SetState(TDataSetState::Inactive);
    NotifyRecordChanged();
}

// Input still held by a control counts too, although FModified knows nothing of it until
// UpdateRecord has run.
bool TADOTable::Modified() const {
    if (!Active()) return false;
    if (FModified) return true;
    for (const TDataSource* source : FSources)
        for (const TDataLink* link : source->Links())
            if (link->PendingChange()) return true;
    return false;
}

int TADOTable::RecordCount() const {
    return FRows ? FRows->Count() : 0;
}

bool TADOTable::Paged() const {
    return FEngine && FEngine->Paged();
}

void TADOTable::FetchRows(int first, int count) {
    if (!Active()) return;
    FRows->Fetch(RequireEngine(), first, count, FCurrent);
}

bool TADOTable::RowRead(int row) const {
    // The record being edited shows from FBuffer, so it counts as read whatever FRows holds.
    return Active() && ((row == FCurrent && Editing()) || FRows->Has(row));
}

bool TADOTable::CurrentRead() const {
    return Active() && (Editing() || (FCurrent >= 0 && FRows->Has(FCurrent)));
}

void TADOTable::PageRead(const TPageRows& page) {
    // With reading ahead, a page may arrive after the table was closed.
    if (!Active()) return;
    if (!page.Error.isEmpty()) {
        emit PageFailed(page.Error);
        return;
    }
    int first = 0, count = 0;
    if (!FRows->Deliver(page, &first, &count)) return;
    emit RowsRead(first, count);
    // The current record's row has come: the form shows it now.
    if (FCurrent >= first && FCurrent < first + count && !Editing()) NotifyRecordChanged();
}

// Signals only a real change of state. LeaveRecord sets FState directly, and its callers make up
// for the missing signal.
void TADOTable::SetState(TDataSetState state) {
    if (state == FState) return;
    FState = state;
    emit StateChanged();
}

void TADOTable::NotifyRecordChanged() {
    emit DataChanged();
    // Both lists are copied because a link may add or remove links or sources while it is being
    // notified.
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) {
        const std::vector<TDataLink*> links = source->Links();
        for (TDataLink* link : links) link->RecordChanged();
    }
}

// Has to run before FModified is looked at: a value handed over through SetCurrentValue sets that
// flag, and may itself start the edit.
void TADOTable::UpdateRecord() {
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) {
        const std::vector<TDataLink*> links = source->Links();
        for (TDataLink* link : links)
            if (link->PendingChange()) link->UpdateData();
    }
}

void TADOTable::AttachSource(TDataSource* source) {
    if (std::find(FSources.begin(), FSources.end(), source) == FSources.end())
        FSources.push_back(source);
}

void TADOTable::DetachSource(TDataSource* source) {
    FSources.erase(std::remove(FSources.begin(), FSources.end(), source), FSources.end());
}

QVariant TADOTable::CurrentValue(int field) const {
    if (field < 0 || field >= int(FFields.size())) return QVariant();
    // The buffer comes first, as FRows keeps the old values during an edit. No current record and
    // a row not yet read both give an invalid value; CurrentRead tells whether the row is there.
    if (Editing()) return FBuffer[size_t(field)];
    if (FCurrent < 0 || FCurrent >= RecordCount()) return QVariant();
    if (!FRows->Has(FCurrent)) return QVariant();
    return UnpackValue(FRows->At(FCurrent).Values, field);
}

TRowMark TADOTable::RowMark(int row) const {
    if (!FEngine || row < 0 || row >= RecordCount() || !FRows->Has(row)) return TRowMark::None;
    return FEngine->Mark(FRows->At(row).Key);
}

QString TADOTable::DisplayText(int row, int field) const {
    if (row < 0 || row >= RecordCount() || field < 0 || field >= int(FFields.size()))
        return QString();
    if (row == FCurrent && Editing()) return TField::DisplayText(FBuffer[size_t(field)]);
    // A row not read yet (a page not fetched) shows empty.
    if (!FRows->Has(row)) return QString();
    return TField::DisplayText(UnpackValue(FRows->At(row).Values, field));
}

void TADOTable::SetCurrentValue(int field, const QVariant& value) {
    RequireActive();
    if (field < 0 || field >= int(FFields.size())) return;
    // Giving a value starts the edit by itself. On an empty table Edit inserts a record, so
    // FCurrent and FBuffer are valid below in either case.
    if (!Editing()) Edit();
    FBuffer[size_t(field)] = value;
    // Set even when the new value equals the old one, so such an edit is still written.
    FModified = true;
    emit FieldChanged(field);
    emit RowChanged(FCurrent);
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) {
        const std::vector<TDataLink*> links = source->Links();
        for (TDataLink* link : links) link->FieldChanged(field);
    }
}

void TADOTable::Edit() {
    RequireActive();
    if (Editing()) return;
    if (IsEmpty()) {
        Insert();
        return;
    }
    // A row not come yet is read now: its values are what the edit starts from.
    if (!FRows->Has(FCurrent)) FRows->FetchNow(RequireEngine(), FCurrent);
    // The buffer is a copy; the row in FRows keeps the values as read, which WriteCurrent hands to
    // the engine to detect a change made by someone else.
    FBuffer = UnpackValues(FRows->At(FCurrent).Values, FFields.size());
    FModified = false;
    SetState(TDataSetState::Edit);
}

// Ends the edit for MoveTo, Refresh and Insert. A changed record is written; an untouched new one
// is erased and its index returned, by which the caller corrects its own positions; otherwise the
// result is -1. If the write throws, the lines after it do not run and the edit goes on.
int TADOTable::LeaveRecord() {
    if (!Editing()) return -1;
    UpdateRecord();
    int dropped = -1;
    if (FModified) {
        WriteCurrent();
    } else if (FState == TDataSetState::Insert) {
        dropped = FCurrent;
        FRows->Erase(FCurrent);
    }
    FBuffer.clear();
    FModified = false;
    FState = TDataSetState::Browse;  // StateChanged is emitted by the caller, once
    return dropped;
}

void TADOTable::MoveTo(int index) {
    RequireActive();
    if (IsEmpty()) return;
    index = std::clamp(index, 0, RecordCount() - 1);
    // A move that ends on the current row, such as one past the last record, returns before
    // LeaveRecord and leaves the edit open.
    if (index == FCurrent) return;
    // The row to be current is read first: a read that fails moves nothing. Read ahead, it is
    // asked for, and the form shows it when it comes.
    if (Paged()) FRows->Want(RequireEngine(), index, FCurrent);
    const int previous = FCurrent;
    const bool wasEditing = Editing();
    const int dropped = LeaveRecord();
    // Erasing the dropped row moves the later ones up: going from a dropped row 2 to row 5 ends on
    // 4, the same record.
    if (dropped >= 0 && index > dropped) --index;
    FCurrent = index;
    if (dropped >= 0) {
        // After a drop the rows have shifted, so repainting only the old and the new row would not
        // be enough.
        emit RowsReset();
    } else {
        emit RowChanged(previous);
        emit RowChanged(FCurrent);
    }
    if (wasEditing) emit StateChanged();
    NotifyRecordChanged();
}

void TADOTable::Insert() {
    RequireActive();
    if (Editing()) {
        const int dropped = LeaveRecord();
        // A dropped new record gives its place to the record that was after it.
        if (dropped >= 0) FCurrent = dropped;
    }
    // The new record takes the current one's place and pushes it down. An empty table's -1 becomes
    // 0, and after a dropped last row FCurrent may equal the count, which puts the record at the
    // end.
    const int position = FCurrent < 0 ? 0 : std::min(FCurrent, RecordCount());
    FRows->InsertNew(position);
    FCurrent = position;
    FBuffer.assign(FFields.size(), QVariant());
    FModified = false;
    emit RowsReset();
    SetState(TDataSetState::Insert);
    NotifyRecordChanged();
}

void TADOTable::Post() {
    RequireActive();
    // Comes before the Editing check, since a control's pending input may be what starts the edit.
    UpdateRecord();
    if (!Editing()) return;
    if (!FModified) {
        // Nothing was given a value: there is nothing to write, and an untouched new record is
        // dropped, as leaving it would.
        Cancel();
        return;
    }
    // A refusal throws from here, with the state, the buffer and the flag still those of the edit.
    WriteCurrent();
    FBuffer.clear();
    FModified = false;
    SetState(TDataSetState::Browse);
    emit RowChanged(FCurrent);
    NotifyRecordChanged();
}

void TADOTable::Cancel() {
    RequireActive();
    // An edit never touched FRows, so forgetting the buffer is enough; a new record also has a row
    // there to take out.
    if (FState == TDataSetState::Edit) {
        FBuffer.clear();
        FModified = false;
        SetState(TDataSetState::Browse);
        emit RowChanged(FCurrent);
        NotifyRecordChanged();
    } else if (FState == TDataSetState::Insert) {
        RemoveCurrentRow();
    }
}

void TADOTable::RemoveCurrentRow() {
    FRows->Erase(FCurrent);
    // The next record moves into the freed place. Removing the last of 3 rows makes row 1 current,
    // and removing the only one gives -1.
    if (FCurrent >= RecordCount()) FCurrent = RecordCount() - 1;
    FBuffer.clear();
    FModified = false;
    emit RowsReset();
    SetState(TDataSetState::Browse);
    NotifyRecordChanged();
}

void TADOTable::Delete() {
    RequireActive();
    // A new record is not in the database yet, so deleting it only cancels it.
    if (FState == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (IsEmpty()) {
        throw EStoreError(QStringLiteral("Нельзя удалить запись: в реестре нет ни одной записи."));
    }
    if (!FRows->Has(FCurrent)) FRows->FetchNow(RequireEngine(), FCurrent);
    // The database goes first: if it refuses, the row stays on show. The values sent are those
    // read, not the buffer's; an edit in progress is dropped along with the record.
    WriteDelete(FRows->At(FCurrent));
    RemoveCurrentRow();
}

// ---------------------------------------------------------------------------------------------
// Writing

void TADOTable::WriteCurrent() {
    TRegisterEngine& engine = RequireEngine();
    const TStoredRow& row = FRows->At(FCurrent);
    // Begun before the uniqueness check, so that the check and the change belong to one write. Any
    // exception below leaves without reaching Commit.
    const std::unique_ptr<TRegisterWrite> write = engine.BeginWrite(TWriteKind::Post);
    CheckUnique(engine, row);
    TRowKey key = row.Key;
    try {
        if (key == kNewRowKey) {
            key = engine.Insert(FBuffer);
        } else if (!engine.Update(key, UnpackValues(row.Values, FFields.size()), FBuffer)) {
            RefuseConflict(engine, key, TWriteKind::Post);
        }
    } catch (const EValueTaken&) {
        // The engine can report a taken value even after CheckUnique has passed. Without a unique
        // field there is no message template to fill, so its own exception goes on.
        if (FUniqueField < 0) throw;
        RefuseTaken();
    }
    write->Commit();
    // Only after Commit does the row take the new values, so FRows does not show what was not
    // stored. It also takes the key from Insert, which makes the next edit of this record an
    // Update.
    FRows->Set(FCurrent, key, PackValues(FBuffer));
}

void TADOTable::CheckUnique(TRegisterEngine& engine, const TStoredRow& row) {
    if (FUniqueField < 0) return;
    // An old register may hold duplicates already: a record is checked when it is new or its
    // number was changed, not when another of its fields was.
    const QString value = TField::DisplayText(FBuffer[size_t(FUniqueField)]);
    const bool changed = row.Key == kNewRowKey ||
                         value != TField::DisplayText(UnpackValue(row.Values, FUniqueField));
    // An empty number is not checked, so several records may be without one.
    if (!value.isEmpty() && changed && engine.ValueTaken(FUniqueField, value, row.Key))
        RefuseTaken();
}

void TADOTable::RefuseTaken() const {
    throw EStoreError(FUniqueMessage.arg(TField::DisplayText(FBuffer[size_t(FUniqueField)])));
}

void TADOTable::WriteDelete(const TStoredRow& row) {
    TRegisterEngine& engine = RequireEngine();
    const std::unique_ptr<TRegisterWrite> write = engine.BeginWrite(TWriteKind::Delete);
    // False means that no row was deleted for this key and these values; RefuseConflict finds out
    // why and throws.
    if (!engine.Delete(row.Key, UnpackValues(row.Values, FFields.size())))
        RefuseConflict(engine, row.Key, TWriteKind::Delete);
    write->Commit();
}

void TADOTable::RefuseConflict(TRegisterEngine& engine, TRowKey key, TWriteKind kind) {
    // Tells a record changed by someone else from one that is gone. Both end in an exception
    // thrown before Commit, and for a post before the buffer is cleared, which is why the message
    // can say that the values are still in the form.
    const bool exists = engine.RowExists(key, kind);
    const QString restart = QStringLiteral("Нажмите F5, чтобы увидеть изменения.");
    if (kind == TWriteKind::Delete) {
        throw EStoreError(
            (exists ? QStringLiteral("Запись изменена другим пользователем после того, как была "
                                     "прочитана, и не удалена. ")
                    : QStringLiteral("Запись уже удалена другим пользователем после того, как "
                                     "была прочитана. ")) +
            restart);
    }
    throw EStoreError(
        (exists ? QStringLiteral("Запись изменена другим пользователем после того, как была "
                                 "прочитана; ")
                : QStringLiteral("Запись удалена другим пользователем после того, как была "
                                 "прочитана; ")) +
        QStringLiteral("ваши значения не сохранены в базе, но остались в форме. ") + restart);
}
