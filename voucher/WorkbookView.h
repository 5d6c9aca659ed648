#pragma once

#include <QByteArray>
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
// and their SELECTION and WINDOW2 records. Nothing when the file is not an Excel 97-2003 workbook,
// is damaged (its allocation tables, chains and sheets are bounded by the file's own size, and
// read in time linear in it) or is no regular file of at most 4 MiB.
std::optional<TWorkbookView> ReadWorkbookView(const QString& path);
// The same of a workbook's bytes (at most 4 MiB).
std::optional<TWorkbookView> ReadWorkbookViewOf(const QByteArray& bytes);

// A sheet (from 0) and a cell of it.
struct TSheetCell {
    int Sheet = 0;
    TCellPosition Cell;
};

// Changes the view of the workbook at `path`: with `current`, that cell becomes the current cell
// (and the selection) of its sheet (its SELECTION record); with `gridLines`, every sheet's window
// shows or hides the grid lines (their WINDOW2 records). The file is read once (a regular file
// of at most 4 MiB), changed in memory and replaced whole: written beside it under a temporary
// name with its mode, synced and renamed into place, so that a kill at any moment leaves the old
// file or the new one. Throws EOperatorError with the reason, the file untouched, when it is no
// such workbook, its streams are damaged or overlap, or a sheet lacks the record to change.
void WriteWorkbookView(const QString& path, std::optional<TSheetCell> current,
                       std::optional<bool> gridLines);
// The two changes one at a time.
void WriteCurrentCell(const QString& path, int sheet, TCellPosition cell);
void WriteGridLines(const QString& path, bool shown);

// "DV12" -> column 125, row 11; nothing for a text that is no A1 address of an .xls sheet
// (columns A to IV, rows 1 to 65536).
std::optional<TCellPosition> ParseCellAddress(const QString& address);
