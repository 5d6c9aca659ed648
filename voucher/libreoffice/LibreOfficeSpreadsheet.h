#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "voucher/SpreadsheetAutomation.h"

// A shape on a sheet's draw page: position and size in 1/100 mm.
struct TOfficeShape {
    int X, Y, Width, Height;
};

// LibreOffice Calc through its UNO API: cppu::bootstrap starts the office at the first use (and
// again when it has been quit since), and each application made loads its workbook hidden, with
// macros never run, and drives it through the document's controller and its sheets' draw pages.
// Cells are written as literal text (XText), never as formulas.
class TLibreOfficeLauncher : public TSpreadsheetLauncher {
public:
    TLibreOfficeLauncher();
    ~TLibreOfficeLauncher() override;
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override;

    // For tests: the last document opened, read back; then closed and the office ended.
    QString CellText(int sheet, const QString& address) const;
    std::vector<TOfficeShape> Shapes(int sheet) const;
    // The cell's rectangle on its sheet, and the rectangles of every cell that holds something.
    TOfficeShape CellRect(int sheet, const QString& address) const;
    std::vector<TOfficeShape> FilledCellRects(int sheet) const;
    int SheetCount() const;
    bool LastDocumentHasLocation() const;  // false for a new, untitled workbook
    int OpenDocumentCount() const;         // documents the office holds
    void CloseLastDocument();
    void CloseAllDocuments();
    // Stores a copy of the last document through the office's export filter ("calc_pdf_Export").
    void StoreLastDocument(const QString& path, const QString& filter) const;
    // Ends the office as its user would by quitting it, and waits until it has gone; the launcher
    // learns of it at its next use. (A visible document with changes would ask to be saved.)
    void QuitOffice();
    // Closes the last document unsaved, ends the office and waits until it has gone.
    void Terminate();

    struct State;

private:
    std::shared_ptr<State> FState;
};
