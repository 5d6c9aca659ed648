#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <functional>

#include "store/DataSet.h"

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
