#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "voucher/SpreadsheetAutomation.h"

// A shape on a sheet's draw page: position and size in 1/100 mm.
struct TOfficeShape {
    int X, Y, Width, Height;
};

// A border line of a cell area as the office has it: width in 1/100 mm (0: no line), and the
// office's line style (table::BorderLineStyle: 0 solid, 1 dotted, 2 dashed, 14 fine dashed...).
struct TOfficeBorder {
    int Width = 0;
    int Style = 0;
};

// The cell area that holds a cell: the merged area it belongs to, or the cell itself.
struct TOfficeCellArea {
    QString Range;  // "AQ6:AT6", or "AQ6" for a single cell
    TOfficeShape Rect;
    TOfficeBorder Top, Bottom, Left, Right;
    bool Wrapped = false;
    QString Alignment;  // "standard", "left", "center", "right", "block", "repeat"
    QString Font;
    double FontSize = 0;  // points
};

// A sheet's page as it prints: sizes and margins in 1/100 mm, the scale in per cent, and the
// rectangles of its print ranges on the sheet.
struct TOfficePage {
    int Width = 0, Height = 0, Left = 0, Right = 0, Top = 0, Bottom = 0;
    bool Landscape = false, Header = false, Footer = false;
    int Scale = 0, ScaleToPages = 0;
    std::vector<TOfficeShape> PrintRanges;
};

// LibreOffice Calc through its UNO API: the office is started at the first use (and again when
// it has been quit or has ended since) and connected to over a pipe of its own, and each
// application made loads its workbook hidden, with macros never run, and drives it through the
// document's controller and its sheets' draw pages. Cells are written as literal text (XText),
// never as formulas. Every wait for the office is bounded (60 s for the start, 60 s for a call):
// an office that does not answer is ended. Every failure of the office (it ended during the
// export, it does not answer, the display-less office asked to show a window) comes out as an
// exception with the operator's message in Russian, and the next export starts a new office.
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
    // The address and text of every cell that holds something, row by row.
    std::vector<std::pair<QString, QString>> FilledCells(int sheet) const;
    TOfficeCellArea CellArea(int sheet, const QString& address) const;
    // The height (1/100 mm) that the cell's text takes when the office wraps it to the width of
    // its area, in the cell's font and with its indents, laid out in a scratch workbook.
    int WrappedTextHeight(int sheet, const QString& address) const;
    TOfficePage Page(int sheet) const;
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

    // For tests: called before each call to the office with the call's name ("Visible", ...),
    // and at each round of the wait for a starting office; the office's processes.
    void SetBeforeOfficeCall(std::function<void(const char* call)> hook);
    void SetWhileStarting(std::function<void(int round)> hook);
    QList<qint64> OfficeProcessIds() const;
    // Where the office's window plug-ins are looked for (the program folder of the office by
    // default); the display-less office has none.
    void SetPluginFolder(const QString& folder);
    // How long the start and each call may take before the office is ended (60 s and 60 s).
    void SetTimeouts(int startSeconds, int callSeconds);

    struct State;

private:
    std::shared_ptr<State> FState;
};
