/*
 * Ties an edit, a drop-down list and a grid to the current record of a TADOTable, reached through
 * a TDataSource. Values flow out through ShowField and the grid model's change signals. On the way
 * back, a user's change first calls BeginChange, which puts a browsed record into editing, then
 * sets FPending; UpdateData later stores the pending value in the field. FLoading marks values the
 * code itself puts into a control, and FSyncing does the same for the grid's selection, so neither
 * is taken for a user's action.
 */
#include "app/DBControls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "ui/MessageBoxes.h"

// ---- TFieldDataLink ----

TFieldDataLink::~TFieldDataLink() {
    // Undoes the AddLink made in SetDataSource, so the source does not keep a link that is being
    // destroyed.
    if (FSource != nullptr) FSource->RemoveLink(this);
}

// Leaves the old source before joining the new one. A null source only detaches, and Bind then
// refreshes the control.
void TFieldDataLink::SetDataSource(TDataSource* source) {
    if (FSource != nullptr) FSource->RemoveLink(this);
    FSource = source;
    if (FSource != nullptr) FSource->AddLink(this);
    Bind();
}

void TFieldDataLink::SetDataField(const QString& fieldName) {
    FFieldName = fieldName;
    Bind();
}

// Looks the field up by name on every call and keeps no pointer, so a change of source or field
// name takes effect at once.
TField* TFieldDataLink::Field() const {
    TADOTable* table = DataSet();
    return table != nullptr ? table->FieldByName(FFieldName) : nullptr;
}

// True means the record can take a change: it was already being edited or inserted, or has just
// been switched from browsing. A browsed record is refused when the source's AutoEdit is off. Edit
// may make the controls show their fields again, so callers must be ready for their text or pick
// to be replaced.
bool TFieldDataLink::BeginChange() {
    TADOTable* table = DataSet();
    if (table == nullptr || Field() == nullptr || !table->Active()) return false;
    if (table->State() == TDataSetState::Browse) {
        if (!FSource->AutoEdit()) return false;
        table->Edit();
    }
    return true;
}

// Ignores other fields' changes, and its own while input is pending, so typed text is not
// overwritten before UpdateData has stored it.
void TFieldDataLink::FieldChanged(int fieldIndex) {
    TField* field = Field();
    if (field != nullptr && field->Index() == fieldIndex && !FPending) ShowField();
}

// ---- TDBEdit ----

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    // QLineEdit sends textEdited for the user's edits but not for setText, so ShowField does not
    // come through here.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (FLoading) return;
        // A change that did not come through a key (the context menu's paste, an input
        // method) still puts the record into editing; doing so may re-show the field.
        TADOTable* table = DataSet();
        if (table != nullptr && table->State() == TDataSetState::Browse) {
            RunHandler([&] {
                if (!BeginChange()) {
                    ShowField();
                    return;
                }
                // BeginChange may have put the old value back. With "12" in the field and "34"
                // pasted after it, the signal brings "1234", the edit may show "12" again, and
                // this restores "1234".
                if (this->text() != text) setText(text);
                FPending = true;
            });
            return;
        }
        // Reached when the record is already being edited, as after keyPressEvent has called
        // BeginChange. Without a field there is nowhere to store the text, so nothing becomes
        // pending.
        FPending = Field() != nullptr;
    });
}

void TDBEdit::Bind() {
    TField* field = Field();
    // 32767 is QLineEdit's default limit, so the field's size is applied only while no other limit
    // has been set.
    if (field != nullptr && field->Kind() == TFieldKind::WideString && maxLength() == 32767)
        setMaxLength(field->Size());
    ShowField();
}

// Replaces the text with the field's value, or with nothing when there is no open, non-empty
// table. Clearing FPending at the end discards input that has not been stored.
void TDBEdit::ShowField() {
    TField* field = Field();
    TADOTable* table = DataSet();
    FLoading = true;
    setText(field != nullptr && table != nullptr && table->Active() && !table->IsEmpty()
                ? field->AsString()
                : QString());
    setCursorPosition(0);  // a long value shows from its start
    FLoading = false;
    FPending = false;
}

void TDBEdit::UpdateData() {
    TField* field = Field();
    if (!FPending || field == nullptr) return;
    // FPending is still set during this call, which keeps FieldChanged from rewriting the edit. If
    // the field throws, the text also stays pending.
    field->SetAsString(text());
    FPending = false;
}

// Backspace and Enter carry control characters as text, so they count as typed and reach
// OnKeyPress.
bool IsTypedCharacter(const QKeyEvent* event) {
    // Qt gives the Delete key the text U+007F; like the arrows, Home and End it edits or moves
    // and types nothing.
    const QString text = event->text();
    return !text.isEmpty() && event->key() != Qt::Key_Delete && text.front() != QChar(0x7F);
}

// The order matters: OnKeyPress may swallow the key first, then the field may reject the
// character, and only then is the record put into editing. A refused key therefore leaves a
// browsed record browsed.
void TDBEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if (IsTypedCharacter(event) && OnKeyPress) {
        QChar key = typed.front();
        OnKeyPress(this, key);
        // The handler cancels the key by setting it to the null character.
        if (key.isNull()) {
            event->accept();
            return;
        }
    }
    TField* field = Field();
    if (field == nullptr) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Escape gives the edit back the field's value and is not passed on.
        if (FPending) ShowField();
        selectAll();
        event->accept();
        return;
    }
    // A character typed with Ctrl or Alt is a shortcut (Ctrl+V pastes), not text.
    const bool shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool printable = !typed.isEmpty() && typed.front().isPrint() && !shortcut;
    if (printable && !field->IsValidChar(typed.front())) {
        QApplication::beep();
        event->accept();
        return;
    }
    // Names the keys that can alter the text. Arrows, Home, End and copying are not among them, so
    // moving through an edit does not start editing the record.
    const bool changes = printable || event->key() == Qt::Key_Backspace ||
                         event->key() == Qt::Key_Delete || event->matches(QKeySequence::Paste) ||
                         event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
                         event->matches(QKeySequence::Redo) ||
                         event->matches(QKeySequence::DeleteStartOfWord) ||
                         event->matches(QKeySequence::DeleteEndOfWord);
    if (changes && !isReadOnly()) {
        // Stays false if BeginChange refuses or does not finish, and the key is then dropped.
        // Editing starts before the base class handles the key, because showing the field again
        // afterwards would wipe out the new character.
        bool ready = false;
        RunHandler([&] { ready = BeginChange(); });
        if (!ready) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// ---- TDBComboBox ----

TDBComboBox::TDBComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // QComboBox sends activated only for the user's choice, even of the item already shown, so
    // setCurrentIndex calls do not reach Picked.
    connect(this, &QComboBox::activated, this, &TDBComboBox::Picked);
}

void TDBComboBox::Bind() {
    ShowField();
}

void TDBComboBox::ShowField() {
    TField* field = Field();
    TADOTable* table = DataSet();
    FLoading = true;
    const bool hasRecord =
        field != nullptr && table != nullptr && table->Active() && !table->IsEmpty();
    // A value that is not in the list gives -1 and shows as blank. UpdateData writes nothing for
    // -1, so such a value is kept in the field.
    setCurrentIndex(hasRecord ? findText(field->AsString(), Qt::MatchExactly) : -1);
    FLoading = false;
    FPending = false;
}

void TDBComboBox::Picked(int index) {
    if (FLoading) return;
    RunHandler([&] {
        if (!BeginChange()) {
            ShowField();
            return;
        }
        // BeginChange may have shown the old value again, which also resets FPending; the pick is
        // therefore restored first and marked pending after it.
        if (currentIndex() != index) setCurrentIndex(index);
        FPending = true;
    });
}

void TDBComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // A pick reaches the field when the list loses the focus, not only at the post; the list
    // opening its popup, or a message box, is not leaving it.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
    if (FPending) RunHandler([this] { UpdateData(); });
}

void TDBComboBox::UpdateData() {
    TField* field = Field();
    if (!FPending || field == nullptr) return;
    if (currentIndex() >= 0) {
        const QString text = currentText();
        // A blank item clears the field instead of storing spaces.
        if (text.trimmed().isEmpty())
            field->Clear();
        else
            field->SetAsString(text);
    }
    FPending = false;
}

// ---- TDBGridModel ----

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TDBGridModel::SetDataSet(TADOTable* dataSet) {
    // Without this the former table's signals would go on reaching the model.
    if (FDataSet != nullptr) disconnect(FDataSet, nullptr, this, nullptr);
    beginResetModel();
    FDataSet = dataSet;
    endResetModel();
    if (FDataSet == nullptr) return;
    // The remembered indicator row belongs to the old rows, so it is forgotten before
    // IndicatorChanged picks the current one.
    connect(FDataSet, &TADOTable::RowsReset, this, [this] {
        beginResetModel();
        endResetModel();
        FIndicatorRow = -1;
        IndicatorChanged();
    });
    connect(FDataSet, &TADOTable::RowChanged, this, [this](int row) {
        if (row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(FDataSet, &TADOTable::DataChanged, this, [this] {
        const int row = FDataSet->RecNo();
        if (row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        IndicatorChanged();
    });
    // Repaints one cell of the current record, while DataChanged above repaints its whole row.
    connect(FDataSet, &TADOTable::FieldChanged, this, [this](int field) {
        const int row = FDataSet->RecNo();
        if (row >= 0 && row < rowCount() && field < columnCount())
            emit dataChanged(index(row, field), index(row, field));
    });
    connect(FDataSet, &TADOTable::StateChanged, this, &TDBGridModel::IndicatorChanged);
}

// Repaints the header of the row the indicator left and of the row it enters: a move from 3 to 5
// refreshes both. The old row is checked against the present count because rows may have gone
// since.
void TDBGridModel::IndicatorChanged() {
    const int rows = rowCount();
    if (FIndicatorRow >= 0 && FIndicatorRow < rows)
        emit headerDataChanged(Qt::Vertical, FIndicatorRow, FIndicatorRow);
    FIndicatorRow = FDataSet != nullptr ? FDataSet->RecNo() : -1;
    if (FIndicatorRow >= 0 && FIndicatorRow < rows)
        emit headerDataChanged(Qt::Vertical, FIndicatorRow, FIndicatorRow);
}

// A closed table has no rows but keeps its columns, so the titles stay visible. A valid parent
// gives 0, as the model is flat.
int TDBGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || FDataSet == nullptr || !FDataSet->Active()) return 0;
    return FDataSet->RecordCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || FDataSet == nullptr) return 0;
    return static_cast<int>(FDataSet->Fields().size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || FDataSet == nullptr) return {};
    if (role == Qt::DisplayRole) return FDataSet->DisplayText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(FDataSet->Fields()[index.column()]->Alignment() |
                                   Qt::AlignVCenter);
    return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || FDataSet == nullptr) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount()) return {};
        return FDataSet->Fields()[section]->FieldName();
    }
    // The record indicator: the current record, and whether it is being edited or inserted.
    if (section != FDataSet->RecNo()) return QString();
    switch (FDataSet->State()) {
        case TDataSetState::Edit:
            return QStringLiteral("I");
        case TDataSetState::Insert:
            return QStringLiteral("*");
        default:
            return QStringLiteral("\u25B6");
    }
}

// ---- TDBGrid ----

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    setModel(&FModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are not edited in place; the grid shows records, moves among them, and deletes or
    // cancels.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setMinimumWidth(12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
}

TDBGrid::~TDBGrid() {
    if (FSource != nullptr) FSource->RemoveLink(this);
}

void TDBGrid::SetDataSource(TDataSource* source) {
    if (FSource != nullptr) FSource->RemoveLink(this);
    FSource = source;
    // The model needs the table before the widths are set below, since its columns come from the
    // table's fields.
    FModel.SetDataSet(DataSet());
    if (FSource == nullptr) return;
    FSource->AddLink(this);
    // Column widths are given in characters of the grid's font; a column is at least as wide
    // as its title and 4 pixels.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const QFontMetrics title(horizontalHeader()->font());
    const auto& fields = DataSet()->Fields();
    // With a digit 7 pixels wide, a DisplayWidth of 10 asks for 74 pixels; a title 90 pixels wide
    // asks for 94 and wins.
    for (int i = 0; i < static_cast<int>(fields.size()); ++i)
        setColumnWidth(i, std::max(fields[i]->DisplayWidth() * digit + 4,
                                   title.horizontalAdvance(fields[i]->FieldName()) + 4));
    SelectCurrentRecord();
}

void TDBGrid::RecordChanged() {
    SelectCurrentRecord();
}

void TDBGrid::SelectCurrentRecord() {
    TADOTable* table = DataSet();
    if (table == nullptr) return;
    // While this is set, currentChanged does not answer the selection made here by moving the
    // table again.
    FSyncing = true;
    const int row = table->RecNo();
    if (row >= 0 && row < FModel.rowCount()) {
        // Keeps the user's column when the record changes; with no current cell the column is -1
        // and becomes 0.
        const int column = std::max(currentIndex().column(), 0);
        setCurrentIndex(FModel.index(row, column));
        selectRow(row);
    } else {
        clearSelection();
    }
    FSyncing = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    TADOTable* table = DataSet();
    if (FSyncing || table == nullptr || !current.isValid() || current.row() == table->RecNo())
        return;
    RunHandler([&] { table->MoveTo(current.row()); });
    // Brings the selection back to the table's real position. If the table is at row 2 and a move
    // to 5 does not succeed, row 2 is selected again.
    SelectCurrentRecord();
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* event) {
    // The cell under the pointer is compared with the table's record further down, so a click on a
    // row the table did not move to sends no CellClick.
    const QModelIndex pressed = indexAt(event->position().toPoint());
    QTableView::mouseReleaseEvent(event);
    TADOTable* table = DataSet();
    if (table == nullptr || event->button() != Qt::LeftButton) return;
    // A click on a cell counts once its record is current; a click on the grid's empty area
    // (below the last row, or in an empty register) counts as well.
    if (!pressed.isValid() || pressed.row() == table->RecNo()) emit CellClick(pressed);
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    TADOTable* table = DataSet();
    if (table != nullptr && table->Active()) {
        if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
            event->accept();
            // An empty table gets no question, yet the key is still consumed. Delete without Ctrl
            // goes on to the base class.
            if (!table->IsEmpty() && MessageBoxes().AskOkCancel(QStringLiteral("Удалить запись?")))
                RunHandler([&] { table->Delete(); });
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            RunHandler([&] { table->Cancel(); });
            return;
        }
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
    // A new record that has been modified stays in the Insert state when the focus leaves.
    if (table != nullptr && table->State() == TDataSetState::Insert && !table->Modified())
        RunHandler([&] { table->Cancel(); });
}
