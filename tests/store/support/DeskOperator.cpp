/*
 * Works a desk's data module step by step for the tests and reads back what its grid would show. A
 * bag is found by its displayed text, once all rows have been read through the event loop; the
 * table is then moved to that row, and the field is set and posted or the record deleted. A
 * missing bag or a late page is reported as a failure of the running test.
 */
#include "support/DeskOperator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "store/DataModuleUnit.h"

namespace storetest {

bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without running
    // any events.
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void TDeskOperator::Add(const QString& number, const QString& name) {
    TForm2& desk = FDesk();
    desk.ADOTable1->Insert();
    desk.ADOTable1WideStringField->SetAsString(number);
    desk.ADOTable1IntegerField2->SetAsString("1");
    desk.ADOTable1IntegerField->SetAsString("2");
    desk.ADOTable1WideStringField5->SetAsString(name);
    desk.ADOTable1->Post();
}

void TDeskOperator::ReadAll() {
    TADOTable& table = *FDesk().ADOTable1;
    table.FetchRows(0, table.RecordCount());
    // EXPECT rather than ASSERT: a timeout fails the test, but the callers still go on with the
    // rows that came.
    EXPECT_TRUE(WaitFor([&] {
        for (int row = 0; row < table.RecordCount(); ++row)
            if (!table.RowRead(row)) return false;
        return true;
    }));
}

// The first match wins; `name` tells apart bags that share a number, and an empty one matches any.
int TDeskOperator::Row(const QString& number, const QString& name) {
    ReadAll();
    const TADOTable& table = *FDesk().ADOTable1;
    for (int row = 0; row < table.RecordCount(); ++row)
        if (table.DisplayText(row, 0) == number &&
            (name.isEmpty() || table.DisplayText(row, 6) == name))
            return row;
    return -1;
}

void TDeskOperator::Change(const QString& number, TField* field, const QString& value,
                           const QString& name) {
    const int row = Row(number, name);
    // Leaves this function before a move to row -1; the test that called it runs on.
    ASSERT_GE(row, 0) << number.toStdString();
    TADOTable& table = *FDesk().ADOTable1;
    // The field writes to the current record, so the move has to come first.
    table.MoveTo(row);
    field->SetAsString(value);
    table.Post();
}

void TDeskOperator::Rename(const QString& number, const QString& name) {
    Change(number, FDesk().ADOTable1WideStringField5, name);
}

void TDeskOperator::Remove(const QString& number) {
    const int row = Row(number);
    ASSERT_GE(row, 0) << number.toStdString();
    TADOTable& table = *FDesk().ADOTable1;
    table.MoveTo(row);
    table.Delete();
}

QStringList TDeskOperator::Shown() {
    ReadAll();
    const TADOTable& table = *FDesk().ADOTable1;
    QStringList shown;
    for (int row = 0; row < table.RecordCount(); ++row) {
        const TRowMark mark = table.RowMark(row);
        shown << table.DisplayText(row, 0) + '\t' + table.DisplayText(row, 6) +
                     (mark == TRowMark::Waiting   ? " *"
                      : mark == TRowMark::Refused ? " !"
                                                  : "");
    }
    return shown;
}

}  // namespace storetest
