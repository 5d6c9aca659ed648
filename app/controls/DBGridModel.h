#pragma once

#include <QAbstractTableModel>

#include "store/DataSet.h"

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
