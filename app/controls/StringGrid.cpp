/*
 * Builds an in-place editable grid on the table widget and routes its input through optional
 * handlers. A key goes through FilterKey first, whether it reaches the grid (keyPressEvent) or an
 * open cell editor (eventFilter, installed as the delegate creates the editor). Accepted text is
 * written into the cell on each edit and then reported through OnSetEditText. SetDimensions has to
 * run before cells are filled, since it replaces their items; the fixed counts it stores also
 * decide what edit() refuses.
 */
#include "app/controls/StringGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

#include "app/controls/TypedCharacter.h"

// The cell editor: a line edit whose every change is the grid's new cell text.
class TStringGridDelegate : public QStyledItemDelegate {
public:
    // The grid is the delegate's parent, so it deletes the delegate and FGrid stays valid for the
    // delegate's life.
    explicit TStringGridDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        FGrid->EditorCreated(editor, index);
        return editor;
    }

private:
    TStringGrid* FGrid;
};

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // The minimum of one pixel lets SetColumnWidths and SetRowHeights go below the style's usual
    // smallest section.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TStringGridDelegate(this));
    // Tab leaves the grid for the next control.
    setTabKeyNavigation(false);
    SetEditing(true);
}

void TStringGrid::SetDimensions(int columns, int rows, int fixedColumns, int fixedRows) {
    setColumnCount(columns);
    setRowCount(rows);
    // Stored before the loop because IsFixed reads them. With one fixed column and one fixed row,
    // cell (0, 2) is fixed and (1, 1) is the first ordinary one.
    FFixedColumns = fixedColumns;
    FFixedRows = fixedRows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem;
            if (IsFixed(c, r)) {
                // Title cells: drawn like the window's buttons, never current, never edited.
                item->setFlags(Qt::NoItemFlags);
                item->setBackground(palette().button());
                item->setForeground(palette().buttonText());
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            }
            // The table takes ownership of the item and deletes the one it replaces, so laying the
            // grid out again empties its cells.
            setItem(r, c, item);
        }
    if (fixedColumns < columns && fixedRows < rows) setCurrentCell(fixedRows, fixedColumns);
}

void TStringGrid::SetColumnWidths(const std::vector<int>& widths) {
    for (int c = 0; c < static_cast<int>(widths.size()); ++c) setColumnWidth(c, widths[c]);
}

// Never narrows a column: at width 40, a title of 50 with margin 4 gives max(40, 58) = 58, while a
// title of 20 leaves 40.
void TStringGrid::FitColumnsToTitles(int margin) {
    for (int c = 0; c < columnCount(); ++c)
        setColumnWidth(
            c, std::max(columnWidth(c), fontMetrics().horizontalAdvance(Cell(c, 0)) + 2 * margin));
}

void TStringGrid::SetRowHeights(int height) {
    // The default height serves rows added later; the loop sets those already there.
    verticalHeader()->setDefaultSectionSize(height);
    for (int r = 0; r < rowCount(); ++r) setRowHeight(r, height);
}

QString TStringGrid::Cell(int column, int row) const {
    const QTableWidgetItem* it = item(row, column);
    return it != nullptr ? it->text() : QString();
}

// Takes column before row, the reverse of Qt's item() and setItem().
void TStringGrid::SetCell(int column, int row, const QString& text) {
    QTableWidgetItem* it = item(row, column);
    if (it == nullptr) {
        it = new QTableWidgetItem;
        setItem(row, column, it);
    }
    it->setText(text);
}

void TStringGrid::SetEditing(bool editing) {
    FEditing = editing;
    setEditTriggers(editing ? QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                                  QAbstractItemView::EditKeyPressed
                            : QAbstractItemView::NoEditTriggers);
}

// Checked here as well as in the triggers, because a direct call to edit() could otherwise open a
// fixed cell.
bool TStringGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!FEditing || IsFixed(index.column(), index.row())) return false;
    return QTableWidget::edit(index, trigger, event);
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (current.isValid() && OnSelectCell) {
        bool canSelect = true;
        OnSelectCell(current.column(), current.row(), canSelect);
        if (!canSelect && previous.isValid()) {
            // The selection has already moved by now, so a refusal moves it back. That re-enters
            // this method, and OnSelectCell is asked about the previous cell too. Without a valid
            // previous cell the new one stays current.
            setCurrentIndex(previous);
            return;
        }
    }
    QTableWidget::currentChanged(current, previous);
}

// Only a null character has an effect: the handler gets a copy, so replacing the key with another
// character does not change what is typed. The typed-character test comes first and guarantees
// that front() has a character to read.
bool TStringGrid::FilterKey(QKeyEvent* event) {
    if (!IsTypedCharacter(event) || !OnKeyPress) return false;
    QChar key = event->text().front();
    OnKeyPress(key);
    return key.isNull();
}

bool TStringGrid::CanEditCurrent() const {
    const QModelIndex current = currentIndex();
    return FEditing && current.isValid() && !IsFixed(current.column(), current.row()) &&
           state() != QAbstractItemView::EditingState;
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    if (FilterKey(event)) {
        event->accept();
        return;
    }
    // Tab and Shift+Tab go to the next and the previous control; the arrows move between cells.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();
        // Forward only for Tab without Shift; Backtab, and Tab with Shift held, go back.
        focusNextPrevChild(event->key() == Qt::Key_Tab &&
                           !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    // Backspace on a cell whose editor is closed clears it: the editor opens empty, and the
    // change is the cell's new text.
    if (event->key() == Qt::Key_Backspace && CanEditCurrent()) {
        const QModelIndex current = currentIndex();
        // The cell is emptied before edit() because the editor loads its text from the cell. The
        // handler is called by hand, as no editor exists yet to signal the change.
        SetCell(current.column(), current.row(), QString());
        if (OnSetEditText) OnSetEditText(current.column(), current.row(), QString());
        edit(current, QAbstractItemView::EditKeyPressed, nullptr);
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void TStringGrid::EditorCreated(QWidget* editor, const QModelIndex& index) {
    editor->installEventFilter(this);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        const int column = index.column();
        const int row = index.row();
        // textEdited fires for the operator's changes but not for setText, so loading the cell
        // into the editor is not reported as an edit. Column and row are captured, which ties the
        // text to the editor's own cell even if the current cell moves. The cell is written first,
        // so a handler that reads it finds the new text.
        connect(line, &QLineEdit::textEdited, this, [this, column, row](const QString& text) {
            SetCell(column, row, text);
            if (OnSetEditText) OnSetEditText(column, row, text);
        });
    }
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true stops a discarded key before the editor can insert it.
        if (FilterKey(key)) return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

void TStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Tab in the cell editor ends the edit and leaves the grid, as Tab on the grid does, instead
    // of opening the next cell.
    if (hint == QAbstractItemDelegate::EditNextItem ||
        hint == QAbstractItemDelegate::EditPreviousItem) {
        // NoHint closes the editor without moving to another cell; focus then moves on from the
        // grid.
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
        return;
    }
    QTableWidget::closeEditor(editor, hint);
}
