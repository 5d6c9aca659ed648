#pragma once

#include <QString>
#include <memory>

// The spreadsheet application as the voucher export drives it. Each operation stands for one
// automation member chain of the export, named after it, so that the export reads as its call
// sequence: WorkBooks.Open, ActiveWorkBook.Sheets.item(n).Activate, Range(a).Value = t,
// Range(a) = t, ActiveSheet.Paste, ActiveSheet.Shapes.Count, ActiveSheet.Shapes.Item(i).Select,
// Selection.ShapeRange.IncrementLeft / IncrementTop, Visible, ActiveWorkBook.ExportAsFixedFormat.
// A refused call throws
// EOperatorError with the operator's message.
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
    // Writes the whole active workbook, as it prints, to the PDF file `path` (an existing file
    // of that name is written over): ActiveWorkBook.ExportAsFixedFormat.
    virtual void ActiveWorkBookExportAsFixedFormat(const QString& path) = 0;

    // After a failure: closes the document unsaved rather than leave it open invisibly.
    virtual void CloseUnsaved() = 0;
};

// Starts (or connects to) the spreadsheet application: "create Excel.Application". Throws
// EOperatorError with a message naming what to install when there is none.
class TSpreadsheetLauncher {
public:
    virtual ~TSpreadsheetLauncher() = default;
    virtual std::unique_ptr<TSpreadsheetApplication> CreateApplication() = 0;
};
