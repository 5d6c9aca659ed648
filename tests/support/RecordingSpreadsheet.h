#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "voucher/SpreadsheetAutomation.h"

// A spreadsheet application for tests: records every call as a line of text and can refuse one
// of them.
class TRecordingSpreadsheet : public TSpreadsheetApplication {
public:
    void WorkBooksOpen(const QString& path) override;
    void SheetsItemActivate(int number) override;
    void RangeValue(const QString& address, const QString& text) override;
    void RangeWrite(const QString& address, const QString& text) override;
    void ActiveSheetPaste() override;
    int ActiveSheetShapesCount() override;
    void ActiveSheetShapesItemSelect(int index) override;
    void SelectionShapeRangeIncrementLeft(int increment) override;
    void SelectionShapeRangeIncrementTop(int increment) override;
    void SetVisible(bool visible) override;
    // Writes a small but whole PDF file at the path (unless refused).
    void ActiveWorkBookExportAsFixedFormat(const QString& path) override;
    void CloseUnsaved() override;

    QStringList Calls;
    // When set, the first call whose line starts with this text throws instead.
    QString RefuseCallStartingWith;
    // Shapes already on each sheet before the export (the template's own pictures).
    int ShapesBefore = 0;

private:
    void Record(const QString& call);
    int FActiveSheet = 0;
    int FPastes = 0;
};

// A launcher of recording spreadsheets: the calls of the last application made are kept for
// inspection after the export has released it.
class TCallRecordingLauncher : public TSpreadsheetLauncher {
public:
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override;
    QStringList Calls;  // the last application's calls, kept after it is released
    std::function<void(TRecordingSpreadsheet&)> Prepare;
    bool Refuse = false;  // throw as if no spreadsheet application were installed
};
