#include "app/controls/DBGrid.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "ui/MessageBoxes.h"

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    setModel(&FModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setMinimumWidth(12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::ScrollBarMoved);
}

TDBGrid::~TDBGrid() {
    if (FSource != nullptr) FSource->RemoveLink(this);
}

void TDBGrid::SetDataSource(TDataSource* source) {
    if (TADOTable* previous = DataSet()) disconnect(previous, nullptr, this, nullptr);
    if (FSource != nullptr) FSource->RemoveLink(this);
    FSource = source;
    // The grid hears of new rows before its model does: a data set now read page by page is
    // shown as a window before the model would lay out a row for every one of its rows.
    TADOTable* table = DataSet();
    if (table != nullptr) connect(table, &TADOTable::RowsReset, this, &TDBGrid::RowsReset);
    // Likewise a data set already open and read page by page is never laid out whole.
    const bool windowed = FForceWindowed || (table != nullptr && table->Paged());
    if (windowed != FModel.Windowed()) FModel.SetWindowed(windowed);
    FModel.SetDataSet(table);
    if (FSource == nullptr) return;
    FSource->AddLink(this);
    // Column widths are given in characters of the grid's font; a column is at least as wide
    // as its title and 4 pixels.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const QFontMetrics title(horizontalHeader()->font());
    const auto& fields = DataSet()->Fields();
    for (int i = 0; i < static_cast<int>(fields.size()); ++i)
        setColumnWidth(i, std::max(fields[i]->DisplayWidth() * digit + 4,
                                   title.horizontalAdvance(fields[i]->FieldName()) + 4));
    if (FModel.Windowed()) StartWindow();
    SelectCurrentRecord();
}

void TDBGrid::SetWindowed(bool windowed) {
    FForceWindowed = windowed;
    ApplyMode();
    SelectCurrentRecord();
}

void TDBGrid::ApplyMode() {
    TADOTable* table = DataSet();
    const bool windowed = FForceWindowed || (table != nullptr && table->Paged());
    if (windowed == FModel.Windowed()) return;
    FModel.SetWindowed(windowed);
    if (windowed) {
        StartWindow();
    } else {
        // The view lays its rows out anew and takes its scroll bar back.
        verticalHeader()->setOffset(0);
        updateGeometries();
    }
}

void TDBGrid::StartWindow() {
    FPosition = 0;
    ShowWindow(0, true);
    if (TADOTable* table = DataSet()) ShowRecord(table->RecNo());
}

int TDBGrid::TopRecord() const {
    const int row = rowAt(0);
    return FModel.Windowed() ? FModel.Top() + std::max(row, 0) : row;
}

void TDBGrid::RowsReset() {
    // The data set may now be read page by page, or no longer (another register opened).
    ApplyMode();
    if (!FModel.Windowed()) return;
    // The rows changed: the current record (already placed) in view, its window read anew.
    TADOTable* table = DataSet();
    int position = FPosition;
    const int record = table != nullptr ? table->RecNo() : -1;
    const int visible = VisibleRows();
    if (record >= 0 && record < position) position = record;
    if (record >= 0 && record >= position + visible) position = record - visible + 1;
    ShowWindow(position, true);
}

int TDBGrid::RowHeight() const {
    return std::max(verticalHeader()->defaultSectionSize(), 1);
}

int TDBGrid::VisibleRows() const {
    return std::max(viewport()->height() / RowHeight(), 1);
}

int TDBGrid::RecordCount() const {
    TADOTable* table = DataSet();
    return table != nullptr && table->Active() ? table->RecordCount() : 0;
}

void TDBGrid::ShowWindow(int position, bool read) {
    if (!FModel.Windowed()) return;
    const int visible = VisibleRows();
    const int capacity = visible + 1;
    const int last = std::max(RecordCount() - visible, 0);
    position = std::clamp(position, 0, last);
    // At the register's end its last row is flush with the viewport's bottom and the row above
    // the visible ones is cut at the top, as the view shows the end of a register held whole.
    const int spare = viewport()->height() - visible * RowHeight();
    const bool flush = position == last && last > 0 && spare > 0;
    const int top = flush ? position - 1 : position;
    const int rows = FModel.WindowRows(top, capacity);
    const bool moved = top != FModel.Top() || rows != FModel.rowCount();
    TADOTable* table = DataSet();
    // The rows are read before they are shown; a read already being reported (its message box
    // open) is not asked again.
    if ((read || moved) && table != nullptr && rows > 0 && !FReading) {
        FReading = true;
        RunHandler([&] { table->FetchRows(top, rows); });
        FReading = false;
    }
    FPosition = position;
    FOffset = flush ? RowHeight() - spare : 0;
    if (!read && !moved && capacity == FModel.Capacity()) {
        UpdateScrollBar();
        return;
    }
    FModel.SetWindow(top, capacity);
    UpdateScrollBar();
    SelectCurrentRecord();
}

void TDBGrid::ShowRecord(int record) {
    if (record < 0) return;
    int position = FPosition;
    const int visible = VisibleRows();
    if (record < position) position = record;
    if (record >= position + visible) position = record - visible + 1;
    if (position != FPosition) ShowWindow(position, false);
}

void TDBGrid::UpdateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int visible = VisibleRows();
    const bool adjusting = FAdjusting;
    FAdjusting = true;
    bar->setRange(0, std::max(RecordCount() - visible, 0));
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    bar->setValue(FPosition);
    verticalHeader()->setOffset(FOffset);
    FAdjusting = adjusting;
}

void TDBGrid::ScrollBarMoved(int value) {
    if (!FModel.Windowed() || FAdjusting) return;
    ShowWindow(value, false);
}

void TDBGrid::updateGeometries() {
    if (!FModel.Windowed()) {
        QTableView::updateGeometries();
        return;
    }
    // The view sizes the scroll bar for the window's rows; the grid gives it the whole
    // register back, and fits the window to the viewport.
    const bool adjusting = FAdjusting;
    FAdjusting = true;
    QTableView::updateGeometries();
    FAdjusting = adjusting;
    if (FLayingOut) {
        UpdateScrollBar();
        return;
    }
    FLayingOut = true;
    ShowWindow(FPosition, false);
    FLayingOut = false;
}

void TDBGrid::scrollContentsBy(int dx, int dy) {
    // A window's rows do not move in the viewport: the window moves over the register.
    QTableView::scrollContentsBy(dx, FModel.Windowed() ? 0 : dy);
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!FModel.Windowed()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    if (!index.isValid()) return;
    const int record = FModel.Top() + index.row();
    // The grid marking the current record where the window shows it does not scroll to it.
    if (!FSyncing) ShowRecord(record);
    // The columns scroll as the view scrolls them.
    const int row = FModel.RowOf(record);
    if (row < 0) return;
    const bool adjusting = FAdjusting;
    FAdjusting = true;
    QTableView::scrollTo(FModel.index(row, index.column()), hint);
    FAdjusting = adjusting;
    UpdateScrollBar();
}

void TDBGrid::RecordChanged() {
    TADOTable* table = DataSet();
    // A row clicked is scrolled wholly into view a moment later, as the view does (the press
    // must find the same row under the mouse at the release).
    if (FModel.Windowed() && table != nullptr && !FPressing) ShowRecord(table->RecNo());
    SelectCurrentRecord();
}

void TDBGrid::SelectCurrentRecord() {
    TADOTable* table = DataSet();
    if (table == nullptr) return;
    // Marking the row may lay the window out again, which marks it too.
    const bool syncing = FSyncing;
    FSyncing = true;
    const int row = FModel.RowOf(table->RecNo());
    if (row >= 0 && row < FModel.rowCount()) {
        const int column = std::max(currentIndex().column(), 0);
        setCurrentIndex(FModel.index(row, column));
        selectRow(row);
    } else {
        clearSelection();
        // Scrolled away from the current record, the window marks none of its rows.
        if (FModel.Windowed())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    FSyncing = syncing;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The record is taken before the view scrolls the window to the row.
    const int record = current.isValid() ? FModel.Top() + current.row() : -1;
    QTableView::currentChanged(current, previous);
    TADOTable* table = DataSet();
    if (FSyncing || table == nullptr || !current.isValid() || record == table->RecNo()) return;
    RunHandler([&] { table->MoveTo(record); });
    SelectCurrentRecord();
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    const bool pressing = FPressing;
    FPressing = true;
    QTableView::mousePressEvent(event);
    FPressing = pressing;
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex pressed = indexAt(event->position().toPoint());
    const int record = pressed.isValid() ? FModel.Top() + pressed.row() : -1;
    QTableView::mouseReleaseEvent(event);
    TADOTable* table = DataSet();
    if (table == nullptr || event->button() != Qt::LeftButton) return;
    // The row marked is the current record's, whatever the press selected.
    if (FModel.Windowed()) SelectCurrentRecord();
    // A click on a cell counts once its record is current; a click on the grid's empty area
    // (below the last row, or in an empty register) counts as well.
    if (!pressed.isValid() || record == table->RecNo()) emit CellClick(pressed);
}

bool TDBGrid::BringCurrentIntoView() {
    // The keys that move along the current row: the view moves from the current cell, which a
    // window scrolled away from the current record does not show.
    if (TADOTable* table = DataSet()) ShowRecord(table->RecNo());
    return false;
}

bool TDBGrid::WindowKey(QKeyEvent* event) {
    TADOTable* table = DataSet();
    const int current = table->RecNo();
    const bool control = event->modifiers() & Qt::ControlModifier;
    // The steps of the view's own keys: Page Up goes to the row a viewport's height above the
    // current row's bottom, Page Down to the one a viewport's height below its top.
    const int height = viewport()->height();
    const int bottom = RowHeight() - (showGrid() ? 1 : 0) - 1;
    const auto rowsDown = [this](int pixels) {
        return pixels >= 0 ? pixels / RowHeight() : -((-pixels + RowHeight() - 1) / RowHeight());
    };
    int target = -1;
    int column = -1;
    switch (event->key()) {
        case Qt::Key_Up:
            target = current - 1;
            break;
        case Qt::Key_Down:
            target = current + 1;
            break;
        case Qt::Key_PageUp:
            target = current + rowsDown(bottom - height);
            break;
        case Qt::Key_PageDown:
            target = current + rowsDown(height);
            break;
        case Qt::Key_Home:
            if (!control) return BringCurrentIntoView();
            target = 0;
            column = 0;
            break;
        case Qt::Key_End:
            if (!control) return BringCurrentIntoView();
            target = RecordCount() - 1;
            column = FModel.columnCount() - 1;
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            return BringCurrentIntoView();
        default:
            return false;
    }
    event->accept();
    if (current < 0) return true;
    target = std::clamp(target, 0, RecordCount() - 1);
    if (target == current) return true;
    // As the view moves its current cell: the window brought to the row, the cell made current
    // (which moves the record, see currentChanged).
    ShowRecord(target);
    const int row = FModel.RowOf(target);
    if (row < 0) return true;
    setCurrentIndex(FModel.index(row, column >= 0 ? column : std::max(currentIndex().column(), 0)));
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    TADOTable* table = DataSet();
    if (table != nullptr && table->Active()) {
        if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
            event->accept();
            if (!table->IsEmpty() && MessageBoxes().AskOkCancel(QStringLiteral("Удалить запись?")))
                RunHandler([&] { table->Delete(); });
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            RunHandler([&] { table->Cancel(); });
            return;
        }
        if (FModel.Windowed() && WindowKey(event)) return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    TADOTable* table = DataSet();
    // Leaving the grid drops a new record that nobody has typed into; a message box or menu
    // taking the focus for a moment is not leaving it.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
    if (table != nullptr && table->State() == TDataSetState::Insert && !table->Modified())
        RunHandler([&] { table->Cancel(); });
}
