/*
 * Ties a line edit and a drop-down list to one field of a data set's current record. A user's
 * change first puts the record into editing through BeginChange, then sets FPending; UpdateData
 * later writes the pending text to the field. ShowField goes the other way, loading the field's
 * value and dropping what was pending. The order matters: starting an edit may show the field
 * again, so FPending and the user's text are set after it.
 */
#include "app/controls/FieldControls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include "app/controls/TypedCharacter.h"
#include "ui/MessageBoxes.h"

// ---- TFieldDataLink ----

TFieldDataLink::~TFieldDataLink() {
    if (FSource != nullptr) FSource->RemoveLink(this);
}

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

// The field is looked up by name on each call, so no field pointer is kept here when the data set
// changes.
TField* TFieldDataLink::Field() const {
    TADOTable* table = DataSet();
    return table != nullptr ? table->FieldByName(FFieldName) : nullptr;
}

bool TFieldDataLink::BeginChange() {
    TADOTable* table = DataSet();
    if (table == nullptr || Field() == nullptr || !table->Active()) return false;
    // A record already being edited or inserted needs no further step. AutoEdit matters only in
    // Browse, where turning it off makes the control refuse changes.
    if (table->State() == TDataSetState::Browse) {
        if (!FSource->AutoEdit()) return false;
        table->Edit();
    }
    return true;
}

void TFieldDataLink::FieldChanged(int fieldIndex) {
    TField* field = Field();
    // While a change is pending, a new field value does not overwrite what the user has entered.
    if (field != nullptr && field->Index() == fieldIndex && !FPending) ShowField();
}

// ---- TDBEdit ----

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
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
                // BeginChange may have reloaded the stored value, so the user's text is put back.
                // setText does not emit textEdited, so this handler is not entered again.
                if (this->text() != text) setText(text);
                FPending = true;
            });
            return;
        }
        FPending = Field() != nullptr;
    });
}

void TDBEdit::Bind() {
    TField* field = Field();
    // 32767 is QLineEdit's default limit; a different one set on the control is kept.
    if (field != nullptr && field->Kind() == TFieldKind::WideString && maxLength() == 32767)
        setMaxLength(field->Size());
    ShowField();
}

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
    // FPending is cleared only after the write: a FieldChanged raised by it does not reload the
    // text and move the cursor, and if it throws, the text stays pending.
    field->SetAsString(text());
    FPending = false;
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if (IsTypedCharacter(event) && OnKeyPress) {
        QChar key = typed.front();
        OnKeyPress(this, key);
        // The handler swallows the character by setting it to null.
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
    // Backspace and similar keys carry control characters as their text, which are not printable
    // and so skip the field's character check.
    const bool printable = !typed.isEmpty() && typed.front().isPrint() && !shortcut;
    if (printable && !field->IsValidChar(typed.front())) {
        QApplication::beep();
        event->accept();
        return;
    }
    const bool changes = printable || event->key() == Qt::Key_Backspace ||
                         event->key() == Qt::Key_Delete || event->matches(QKeySequence::Paste) ||
                         event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
                         event->matches(QKeySequence::Redo) ||
                         event->matches(QKeySequence::DeleteStartOfWord) ||
                         event->matches(QKeySequence::DeleteEndOfWord);
    if (changes && !isReadOnly()) {
        // Editing starts before QLineEdit handles the key, so a reload of the field cannot wipe
        // out the new character. By the time textEdited comes, the record has left Browse and only
        // FPending is set. If editing is refused, the key is dropped.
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
    // The activated signal comes only from the user's picks, not from setCurrentIndex, and also
    // when the same item is picked again.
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
    // A value missing from the list gives -1 and shows as no choice; the field itself is not
    // changed.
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
        // If starting the edit showed the stored item again, say item 0 after a pick of item 2,
        // the pick is restored here.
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
    // A blank item clears the field instead of storing spaces. With no item chosen the field keeps
    // its value, and the pending mark is still dropped.
    if (currentIndex() >= 0) {
        const QString text = currentText();
        if (text.trimmed().isEmpty())
            field->Clear();
        else
            field->SetAsString(text);
    }
    FPending = false;
}
