#pragma once

#include <QTableView>

#include "app/controls/DBGridModel.h"
#include "store/DataSet.h"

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
