#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <functional>

#include "store/DataSet.h"

// Whether a key event types a character (what the forms' key filters look at): Delete, the
// arrows, Home, End and the other editing keys do not.
bool IsTypedCharacter(const class QKeyEvent* event);

// Data-aware controls: each shows one field of the current record of a data source, puts the
// record into editing when the operator changes it, and writes its text into the field when
// the record is posted.

// Base of the field-bound controls: the link to the data source and field.
class TFieldDataLink : public TDataLink {
public:
    ~TFieldDataLink() override;
    void SetDataSource(TDataSource* source);
    void SetDataField(const QString& fieldName);
    TDataSource* DataSource() const { return FSource; }
    TADOTable* DataSet() const { return FSource ? FSource->DataSet() : nullptr; }
    TField* Field() const;

    bool PendingChange() const override { return FPending; }
    // A new current record shows at once; a changed field shows unless the operator's own
    // change of it is pending.
    void RecordChanged() override { ShowField(); }
    void FieldChanged(int fieldIndex) override;

protected:
    // Shows the field's value of the current record (nothing without one) and drops the
    // pending change.
    virtual void ShowField() = 0;
    // Puts the record into editing before the operator's change takes effect (auto edit).
    // False when the control must not change (no data set, or auto edit off).
    bool BeginChange();
    virtual void Bind() = 0;

    TDataSource* FSource = nullptr;
    QString FFieldName;
    bool FPending = false;
    bool FLoading = false;  // the control is showing the field's value, not typed text
};

class TDBEdit : public QLineEdit, public TFieldDataLink {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    // Called with every typed character before the edit sees it; setting it to a null character
    // discards it (the form's key filter).
    std::function<void(QObject* sender, QChar& key)> OnKeyPress;

    void UpdateData() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void Bind() override;
    void ShowField() override;
};

// A drop-down list bound to a field: shows the item whose text equals the field's text (no item
// when none does); a picked item is written into the field when the record is posted. The item
// of blanks stands for no value and writes a null.
class TDBComboBox : public QComboBox, public TFieldDataLink {
    Q_OBJECT
public:
    explicit TDBComboBox(QWidget* parent = nullptr);

    void UpdateData() override;

protected:
    void Bind() override;
    void focusOutEvent(QFocusEvent* event) override;
    void ShowField() override;

private:
    void Picked(int index);
};

// The rows of a data set for a grid: the fields as columns titled with their names, the record
// indicator in the vertical header. Windowed, it holds only a window of the rows: its row r is
// the data set's row Top() + r, and it has at most Capacity() rows (a register read page by
// page keeps the view from holding a header section for every one of millions of rows).
class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDBGridModel(QObject* parent = nullptr);
    void SetDataSet(TADOTable* dataSet);

    void SetWindowed(bool windowed);
    bool Windowed() const { return FWindowed; }
    // Shows the data set's rows from `top` on, at most `capacity` of them.
    void SetWindow(int top, int capacity);
    int Top() const { return FWindowed ? FTop : 0; }
    int Capacity() const { return FCapacity; }
    // The model's row of data set row `record`; -1 when the window does not show it.
    int RowOf(int record) const;
    // The rows the window shows at `top` with `capacity` rows.
    int WindowRows(int top, int capacity) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TADOTable* FDataSet = nullptr;
    int FIndicatorRow = -1;  // the data set row the indicator was last shown on
    bool FWindowed = false;
    int FTop = 0;
    int FCapacity = 1;
    void IndicatorChanged();
    void RecordRowChanged(int record);
};

// The register grid: every record a row, a click selects the whole row and makes it current,
// Ctrl+Delete deletes it after a question, Escape drops its changes; cells are not edited.
//
// Over a data set read page by page (Paged()) the grid shows a window of the rows: as many as fit
// the viewport, and one more, read with FetchRows before they are shown (a failed read is
// reported once and the rows show empty). The vertical scroll bar then spans the whole register
// and moves the window; the keys that move the current record, the wheel and the thumb behave as
// over a register held whole.
class TDBGrid : public QTableView, public TDataLink {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return FSource; }

    // Shows a window of the rows over any data set, as over one read page by page: for checks of
    // the window on a register file. False leaves the choice to the data set (Paged()).
    void SetWindowed(bool windowed);
    bool Windowed() const { return FModel.Windowed(); }
    // The data set row shown at the top of the grid.
    int TopRecord() const;

    void UpdateData() override {}
    bool PendingChange() const override { return false; }
    void RecordChanged() override;

signals:
    // A cell was clicked, after its record became current.
    void CellClick(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

public:
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

private:
    void SelectCurrentRecord();
    TADOTable* DataSet() const { return FSource ? FSource->DataSet() : nullptr; }

    // The window.
    void ApplyMode();
    // Shows the window from the register's start, then at the current record.
    void StartWindow();
    void RowsReset();
    int RowHeight() const;
    // The rows wholly inside the viewport (at least 1), and the window's capacity: one more.
    int VisibleRows() const;
    int RecordCount() const;
    // Shows the window at scroll bar position `position` (kept inside the register): the rows
    // from that one on, its rows read first when it shows other rows than before or `read` is
    // set; the scroll bar and the selection follow.
    void ShowWindow(int position, bool read);
    // Scrolls the window as little as needed for data set row `record` to be wholly visible.
    void ShowRecord(int record);
    void UpdateScrollBar();
    void ScrollBarMoved(int value);
    // The keys that move the current record in a window; false for the others, which the view
    // handles.
    bool WindowKey(QKeyEvent* event);
    bool BringCurrentIntoView();

    TDataSource* FSource = nullptr;
    TDBGridModel FModel;
    bool FSyncing = false;
    bool FForceWindowed = false;
    bool FAdjusting = false;  // the grid sets the scroll bar itself
    bool FLayingOut = false;
    int FPosition = 0;  // the scroll bar's value: the first data set row wholly in view
    int FOffset = 0;    // how much of the window's first row is above the viewport
    bool FReading = false;
    bool FPressing = false;  // a mouse press is being handled
};
