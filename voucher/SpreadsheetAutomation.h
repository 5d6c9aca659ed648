#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

// The spreadsheet application as the voucher export drives it. Each operation stands for one
// automation member chain of the export, named after it, so that the export reads as its call
// sequence: WorkBooks.Open, ActiveWorkBook.Sheets.item(n).Activate, Range(a).Value = t,
// Range(a) = t, ActiveSheet.Paste, ActiveSheet.Shapes.Count, ActiveSheet.Shapes.Item(i).Select,
// Selection.ShapeRange.IncrementLeft / IncrementTop, Visible. A refused call throws.
class TSpreadsheetApplication {
public:
    virtual ~TSpreadsheetApplication() = default;

    // Opens the workbook (hidden, its macros never run); it becomes the active workbook.
    virtual void WorkBooksOpen(const QString& path) = 0;
    // Activates sheet `number` (from 1) of the active workbook; Range then addresses it.
    virtual void SheetsItemActivate(int number) = 0;
    // Writes `text` into the cell at `address` (A1 notation) of the active sheet, as literal text.
    virtual void RangeValue(const QString& address, const QString& text) = 0;
    // The same write through the Range property itself (the export's date cells).
    virtual void RangeWrite(const QString& address, const QString& text) = 0;
    // Pastes the clipboard's picture into the active sheet as a new shape at its selection.
    virtual void ActiveSheetPaste() = 0;
    virtual int ActiveSheetShapesCount() = 0;
    // Makes shape `index` (from 1) of the active sheet the selection.
    virtual void ActiveSheetShapesItemSelect(int index) = 0;
    // Moves the selected shape right (down) by `increment` points; negative moves left (up).
    virtual void SelectionShapeRangeIncrementLeft(int increment) = 0;
    virtual void SelectionShapeRangeIncrementTop(int increment) = 0;
    // Shows the application's window with the workbook.
    virtual void SetVisible(bool visible) = 0;

    // After a failure: closes the document unsaved rather than leave it open invisibly.
    virtual void CloseUnsaved() = 0;
};

// Starts (or connects to) the spreadsheet application: "create Excel.Application". Throws with a
// message naming what to install when there is none.
class TSpreadsheetLauncher {
public:
    virtual ~TSpreadsheetLauncher() = default;
    virtual std::unique_ptr<TSpreadsheetApplication> CreateApplication() = 0;
};

// A test double: records every call as a line of text and can refuse one of them.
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

// A launcher of recording doubles, for tests: each application made is kept for inspection.
class TRecordingLauncher : public TSpreadsheetLauncher {
public:
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override;
    QStringList Calls;  // the last application's calls, kept after it is released
    std::function<void(TRecordingSpreadsheet&)> Prepare;
    bool Refuse = false;  // throw as if no spreadsheet application were installed
};
