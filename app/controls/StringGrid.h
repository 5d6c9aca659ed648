#pragma once

#include <QStyledItemDelegate>
#include <QTableWidget>
#include <functional>

// A grid of text cells with fixed title rows and columns (drawn like buttons, never current, never
// edited) and in-place editing that can be switched on and off. The form's handlers see every
// typed character, every cell about to become current and every change of the edited text.
class TStringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    // Lays the grid out: columns x rows cells, the first fixedColumns/fixedRows fixed.
    void SetDimensions(int columns, int rows, int fixedColumns, int fixedRows);
    void SetColumnWidths(const std::vector<int>& widths);
    void SetRowHeights(int height);
    // Widens a column whose title (row 0) is wider than it: at least the title's width plus
    // `margin` on each side.
    void FitColumnsToTitles(int margin);

    QString Cell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);

    // Whether the current cell can be edited in place.
    bool Editing() const { return FEditing; }
    void SetEditing(bool editing);

    // Called with every character typed into the grid or its cell editor; a null character
    // discards it.
    std::function<void(QChar& key)> OnKeyPress;
    // Called when a cell is about to become the current cell.
    std::function<void(int column, int row, bool& canSelect)> OnSelectCell;
    // Called each time the text of the cell being edited changes (every keystroke).
    std::function<void(int column, int row, const QString& text)> OnSetEditText;

    bool IsFixed(int column, int row) const { return column < FFixedColumns || row < FFixedRows; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class TStringGridDelegate;
    void EditorCreated(QWidget* editor, const QModelIndex& index);
    bool FilterKey(QKeyEvent* event);
    // The current cell can be edited and its editor is closed.
    bool CanEditCurrent() const;

    int FFixedColumns = 0;
    int FFixedRows = 0;
    bool FEditing = true;
};
