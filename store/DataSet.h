#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

#include "store/FieldKind.h"
#include "store/PackedRow.h"
#include "store/RegisterEngine.h"
#include "store/RowStore.h"
#include "store/StoreError.h"

class TADOConnection;
class TADOTable;
class TDataSource;

// One column of the table as the data set presents it: the current record's value, its text,
// and the conversion of typed text into the value.
class TField {
public:
    TField(TADOTable& dataSet, int index, QString fieldName, TFieldKind kind, int size,
           int displayWidth, Qt::Alignment alignment);

    const QString& FieldName() const { return FFieldName; }
    TFieldKind Kind() const { return FKind; }
    int Size() const { return FSize; }  // characters for text fields; 0 for integers
    int DisplayWidth() const { return FDisplayWidth; }  // grid column width in characters
    Qt::Alignment Alignment() const { return FAlignment; }
    int Index() const { return FIndex; }

    // The current record's value; a null value is an invalid QVariant.
    QVariant Value() const;
    bool IsNull() const { return !Value().isValid(); }
    // Display text: an integer in plain decimal, null as the empty text.
    QString AsString() const;
    // Puts the record into editing (as typing does) and stores the text converted to the
    // field's kind. Throws EConvertError for a text that is not a 32-bit integer (integer
    // fields; the empty text gives null) or that is longer than Size (text fields).
    void SetAsString(const QString& text);
    void Clear();

    // Whether a typed character may appear in this field's text.
    bool IsValidChar(QChar c) const;

    static QString DisplayText(const QVariant& value);

private:
    TADOTable& FDataSet;
    int FIndex;
    QString FFieldName;
    TFieldKind FKind;
    int FSize;
    int FDisplayWidth;
    Qt::Alignment FAlignment;
};

// Something bound to a data source: a data-aware control. The data set asks it to write its
// pending text into its field before a post, and tells it when the record or state changed.
class TDataLink {
public:
    virtual ~TDataLink() = default;
    // Writes the control's pending text into the field; may throw EConvertError.
    virtual void UpdateData() = 0;
    // Whether the control holds a text that has not been written into its field yet.
    virtual bool PendingChange() const = 0;
    // The current record changed (navigation, insert, delete, cancel, post, open): show it.
    virtual void RecordChanged() = 0;
    // The value of field `fieldIndex` of the current record was set.
    virtual void FieldChanged(int fieldIndex) { (void)fieldIndex; }
};

// Connects data-aware controls to a data set. With AutoEdit, the first keystroke that changes
// a bound control puts the current record into editing.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    void SetDataSet(TADOTable* dataSet);
    TADOTable* DataSet() const { return FDataSet; }
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool value) { FAutoEdit = value; }

    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    const std::vector<TDataLink*>& Links() const { return FLinks; }

private:
    TADOTable* FDataSet = nullptr;
    bool FAutoEdit = true;
    std::vector<TDataLink*> FLinks;
};

enum class TDataSetState { Inactive, Browse, Edit, Insert };

// The table `Clients` as a data set with a static client-side cursor: every row is read when
// the table opens and kept in memory; one record is current; it is browsed, edited or a new
// record is inserted; post writes the current record with optimistic checks against what was
// read. Navigation writes a changed record first, as post does, and drops an untouched new one.
// The rows are read and written through an engine (store/RegisterEngine.h).
class TADOTable : public QObject {
    Q_OBJECT
public:
    explicit TADOTable(QObject* parent = nullptr);
    ~TADOTable() override;

    // The register in the connection's SQLite file, through the engine the connection gives
    // (the connection outlives the table). Closes the table if it is open, as SetEngine does.
    void SetConnection(TADOConnection* connection);
    // The engine the table is read through and written to; null for none.
    void SetEngine(std::unique_ptr<TRegisterEngine> engine);
    TRegisterEngine* Engine() const { return FEngine.get(); }
    void SetTableName(const QString& name) { FTableName = name; }
    // How many pages of rows a table read page by page keeps, at the next Open (32 unless set):
    // its memory stays within that however far the operator scrolls.
    void SetCachedPages(int pages) { FCachedPages = pages; }
    const QString& TableName() const { return FTableName; }

    // Declares a field; the fields of the table are declared before Open, in their order.
    TField& AddField(const QString& name, TFieldKind kind, int size, int displayWidth,
                     Qt::Alignment alignment);
    // Post refuses a record whose value of this text field is not empty and equal to that of
    // another stored record; `messageTemplate` is the operator's message, %1 the value.
    void SetUniqueField(int fieldIndex, const QString& messageTemplate);
    const std::vector<std::unique_ptr<TField>>& Fields() const { return FFields; }
    TField* FieldByName(const QString& name) const;

    // Reads every row; the first record becomes current. Throws EStoreError when the table
    // cannot be read (missing table or column).
    void Open();
    // Drops a record being edited or inserted and releases the rows.
    void Close();
    // Reads every row again (the other desks' changes), keeping the current record current when
    // it is still there; an unsaved edit is stored first, as a move to another record stores it.
    void Refresh();
    bool Active() const { return FState != TDataSetState::Inactive; }

    TDataSetState State() const { return FState; }
    // True once a field of the current record was given a value (or a bound control holds a
    // typed change) since the record was last read, written or dropped.
    bool Modified() const;

    // The rows the grid shows, a new record being inserted included.
    int RecordCount() const;
    // Whether the rows are read page by page as they are shown (a large register on a server)
    // rather than all at open.
    bool Paged() const;
    // Makes sure that rows `first` to `first + count - 1` are read, so that DisplayText shows
    // them: a paged table reads their pages (throws EStoreError when that fails; the rows
    // then show empty), the others hold every row already.
    void FetchRows(int first, int count);
    // Whether the current record's values are there to show: false while its page, read ahead,
    // has not come yet (the form then shows it empty).
    bool CurrentRead() const;
    // Whether row `row` has been read (or is this desk's new record).
    bool RowRead(int row) const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // Index of the current record, from 0; -1 when the table is empty.
    int RecNo() const { return FCurrent; }

    // Makes record `index` current; a changed record is posted first (its refusal is raised and
    // nothing moves) and an untouched new record is dropped.
    void MoveTo(int index);
    void First() { MoveTo(0); }
    void Last() { MoveTo(RecordCount() - 1); }
    void Next() { MoveTo(FCurrent + 1); }
    void Prior() { MoveTo(FCurrent - 1); }

    // Browse to editing; on an empty table, inserts instead.
    void Edit();
    // A new empty record at the current position, current, inserting, not modified.
    void Insert();
    // Takes the pending texts of the bound controls, then writes the current record.
    void Post();
    // Drops the current record's changes, or the new record being inserted.
    void Cancel();
    // Drops a new record; otherwise deletes the current record from the table at once.
    void Delete();

    // Display text of field `field` in row `row` (the current record's row shows its pending
    // values).
    QString DisplayText(int row, int field) const;
    // Whether row `row`'s last change is still on its way to the register (see TRowMark).
    TRowMark RowMark(int row) const;

    // For TField.
    QVariant CurrentValue(int field) const;
    void SetCurrentValue(int field, const QVariant& value);

    // Data sources bound to this table (a data source registers itself).
    void AttachSource(TDataSource* source);
    void DetachSource(TDataSource* source);

signals:
    // The current record changed (also after post and cancel); bound controls re-read it.
    void DataChanged();
    // A field of the current record was given a value.
    void FieldChanged(int fieldIndex);
    void StateChanged();
    // Rows inserted, removed or rewritten: the grid re-reads them.
    void RowsReset();
    void RowChanged(int row);
    // Rows read ahead have come: the grid shows them.
    void RowsRead(int first, int count);
    // A page read ahead could not be read (the server away): why.
    void PageFailed(const QString& why);

private:
    void PageRead(const TPageRows& page);
    bool Editing() const {
        return FState == TDataSetState::Edit || FState == TDataSetState::Insert;
    }
    void RequireActive() const;
    TRegisterEngine& RequireEngine() const;
    void UpdateRecord();
    void NotifyRecordChanged();
    void SetState(TDataSetState state);
    // Ends editing or inserting before another record becomes current or a new one is placed:
    // a changed record is written (a refusal is raised and nothing changes), an untouched new
    // record is dropped. Returns the index of a dropped new record, or -1.
    int LeaveRecord();
    // Writes the editing buffer (new or changed record) in one transaction; on success the row
    // keeps the written values. The state is left to the caller.
    void WriteCurrent();
    // Refuses a new or renumbered record whose unique field's value another record holds.
    void CheckUnique(TRegisterEngine& engine, const TStoredRow& row);
    void WriteDelete(const TStoredRow& row);
    // Takes the current row out of the rows (a dropped new record or a deleted one); the record
    // after it, or the one before it if it was the last, becomes current, browsed.
    void RemoveCurrentRow();
    // The refusal of a write whose row was changed or deleted since it was read.
    [[noreturn]] void RefuseConflict(TRegisterEngine& engine, TRowKey key, TWriteKind kind);
    // The unique field's refusal, for the value being posted.
    [[noreturn]] void RefuseTaken() const;

    std::unique_ptr<TRegisterEngine> FEngine;
    QString FTableName;
    std::vector<std::unique_ptr<TField>> FFields;
    // Every row read at open (a register file), or the rows read page by page as they are shown.
    std::unique_ptr<TRowStore> FRows;
    int FCachedPages = 32;
    int FCurrent = -1;
    TDataSetState FState = TDataSetState::Inactive;
    std::vector<QVariant> FBuffer;  // the current record's values while editing or inserting
    bool FModified = false;
    std::vector<TDataSource*> FSources;
    int FUniqueField = -1;
    QString FUniqueMessage;
};
