#pragma once

#include <QString>
#include <optional>
#include <vector>

// A cell of a sheet, both numbers from 0 (A1 is 0, 0).
struct TCellPosition {
    int Column = 0;
    int Row = 0;
    bool operator==(const TCellPosition&) const = default;
};

// What an Excel 97-2003 workbook (.xls) remembers of its window: the active sheet and the
// current cell of every sheet, in the order of the sheets (both from 0). Spreadsheet programs
// place a pasted picture at the current cell of the sheet.
struct TWorkbookView {
    int ActiveSheet = 0;
    std::vector<TCellPosition> CurrentCells;
    // Whether each sheet's window shows the grid lines between the cells.
    std::vector<bool> GridLines;
};

// Reads the view of the workbook at `path`: the Workbook stream of its compound file, its sheets
// and their SELECTION and WINDOW2 records. Nothing when the file is not an Excel 97-2003 workbook or is
// damaged.
std::optional<TWorkbookView> ReadWorkbookView(const QString& path);

// Makes `cell` the current cell (and the selection) of sheet `sheet` (from 0) of the workbook at
// `path`, rewriting its SELECTION record in place. Throws EOperatorError with the reason when
// the file is no such workbook or the sheet has no single-range selection record to rewrite.
void WriteCurrentCell(const QString& path, int sheet, TCellPosition cell);

// Shows or hides the grid lines of every sheet's window of the workbook at `path`, rewriting the
// sheets' WINDOW2 records in place. Throws EOperatorError with the reason when the file is no
// such workbook or a sheet has no WINDOW2 record.
void WriteGridLines(const QString& path, bool shown);

// "DV12" -> column 125, row 11; nothing for a text that is no A1 address of an .xls sheet
// (columns A to IV, rows 1 to 65536).
std::optional<TCellPosition> ParseCellAddress(const QString& address);
