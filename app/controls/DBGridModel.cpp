/*
 * Presents a data set's rows as table cells and turns the data set's signals into model signals
 * for the view. No cell is stored here: each read goes to the data set. View rows gain Top() on
 * the way in, and RowOf() maps data set rows back on the way out. In windowed mode the grid reads
 * the rows and then calls SetWindow, which announces them.
 */
#include "app/controls/DBGridModel.h"

#include <QColor>
#include <algorithm>

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TDBGridModel::SetDataSet(TADOTable* dataSet) {
    // This also drops the lambdas connected below, because they have this model as their context
    // object.
    if (FDataSet != nullptr) disconnect(FDataSet, nullptr, this, nullptr);
    beginResetModel();
    FDataSet = dataSet;
    endResetModel();
    if (FDataSet == nullptr) return;
    connect(FDataSet, &TADOTable::RowsReset, this, [this] {
        // A window is reset by its grid, which reads the window's rows first.
        if (FWindowed) return;
        beginResetModel();
        endResetModel();
        FIndicatorRow = -1;
        IndicatorChanged();
    });
    connect(FDataSet, &TADOTable::RowChanged, this, &TDBGridModel::RecordRowChanged);
    connect(FDataSet, &TADOTable::RowsRead, this, [this](int first, int count) {
        // Rows read ahead have come: those the grid shows are painted anew.
        const int from = std::max(first - Top(), 0);
        // The range read is cut to the rows shown. With Top() 100 and 20 rows, a read of 50 rows
        // from 110 repaints rows 10 to 19; a read of rows 0 to 49 ends below 0 and repaints
        // nothing.
        const int to = std::min(first + count - Top(), rowCount()) - 1;
        if (from <= to) emit dataChanged(index(from, 0), index(to, columnCount() - 1));
    });
    connect(FDataSet, &TADOTable::DataChanged, this, [this] {
        RecordRowChanged(FDataSet->RecNo());
        IndicatorChanged();
    });
    connect(FDataSet, &TADOTable::FieldChanged, this, [this](int field) {
        const int row = RowOf(FDataSet->RecNo());
        if (row >= 0 && row < rowCount() && field < columnCount())
            emit dataChanged(index(row, field), index(row, field));
    });
    connect(FDataSet, &TADOTable::StateChanged, this, &TDBGridModel::IndicatorChanged);
}

void TDBGridModel::RecordRowChanged(int record) {
    const int row = RowOf(record);
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDBGridModel::SetWindowed(bool windowed) {
    if (windowed == FWindowed) return;
    beginResetModel();
    FWindowed = windowed;
    // rowCount depends on the mode and on FTop, so both change inside the reset. FCapacity keeps
    // its value until SetWindow.
    FTop = 0;
    endResetModel();
    FIndicatorRow = -1;
    IndicatorChanged();
}

int TDBGridModel::WindowRows(int top, int capacity) const {
    if (FDataSet == nullptr || !FDataSet->Active()) return 0;
    // With 100 records and a capacity of 20, top 95 gives 5 rows and top 100 gives 0. The capacity
    // must not be negative, as clamp needs its upper bound at or above 0.
    return std::clamp(FDataSet->RecordCount() - top, 0, capacity);
}

void TDBGridModel::SetWindow(int top, int capacity) {
    if (!FWindowed) return;
    capacity = std::max(capacity, 1);
    if (WindowRows(top, capacity) != rowCount()) {
        beginResetModel();
        FTop = top;
        FCapacity = capacity;
        endResetModel();
    } else {
        // With an equal row count the view is not reset, so it keeps its current index and
        // selection by window row, though those rows now show other records. The grid therefore
        // marks the current record again after this call.
        FTop = top;
        FCapacity = capacity;
        const int rows = rowCount();
        if (rows == 0) return;
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
    FIndicatorRow = -1;
    IndicatorChanged();
}

// With FTop 100 and 20 rows, record 119 is row 19 and record 120 gives -1. Without a window the
// record comes back unchecked, even when negative or past the end, so callers test the range
// themselves.
int TDBGridModel::RowOf(int record) const {
    if (!FWindowed) return record;
    return record >= FTop && record - FTop < rowCount() ? record - FTop : -1;
}

void TDBGridModel::IndicatorChanged() {
    const int rows = rowCount();
    // FIndicatorRow is a data set row, mapped at each use because the window may have moved since.
    // The old row's header is repainted as well, to lose its sign.
    const int previous = RowOf(FIndicatorRow);
    if (previous >= 0 && previous < rows) emit headerDataChanged(Qt::Vertical, previous, previous);
    FIndicatorRow = FDataSet != nullptr ? FDataSet->RecNo() : -1;
    const int current = RowOf(FIndicatorRow);
    if (current >= 0 && current < rows) emit headerDataChanged(Qt::Vertical, current, current);
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || FDataSet == nullptr || !FDataSet->Active()) return 0;
    if (FWindowed) return WindowRows(FTop, FCapacity);
    return FDataSet->RecordCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || FDataSet == nullptr) return 0;
    return static_cast<int>(FDataSet->Fields().size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || FDataSet == nullptr) return {};
    if (role == Qt::DisplayRole) return FDataSet->DisplayText(Top() + index.row(), index.column());
    if (role == Qt::BackgroundRole || role == Qt::ToolTipRole) {
        // A bag whose last change waits on this desk, or was refused by the register.
        const TRowMark mark = FDataSet->RowMark(Top() + index.row());
        // Past this point a mark other than Waiting gets the refusal's colour and text, so a new
        // kind of mark needs its own case.
        if (mark == TRowMark::None) return {};
        if (role == Qt::BackgroundRole)
            return mark == TRowMark::Waiting ? QColor(255, 244, 200) : QColor(255, 210, 210);
        return mark == TRowMark::Waiting
                   ? QStringLiteral("Не отправлена на сервер реестра: ждёт связи")
                   : QStringLiteral(
                         "Сервер реестра не принял изменение: см. «Журнал рабочего "
                         "места…»");
    }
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
    if (Top() + section != FDataSet->RecNo()) return QString();
    switch (FDataSet->State()) {
        case TDataSetState::Edit:
            return QStringLiteral("I");
        case TDataSetState::Insert:
            return QStringLiteral("*");
        default:
            return QStringLiteral("\u25B6");
    }
}
