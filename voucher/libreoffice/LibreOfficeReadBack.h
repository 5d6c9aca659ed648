#pragma once

#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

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

// The office a launcher drives, as the checks, the demo tool and the benchmark see it beside the
// export: the last document opened read back (its cells, pictures, cell areas and pages), a copy
// of it stored, the documents closed and the office ended. The program itself never reads a
// workbook back: it is built without this (kvirt_libreoffice_readback).
class TLibreOfficeReadBack {
public:
    explicit TLibreOfficeReadBack(TLibreOfficeLauncher& office);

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

private:
    std::shared_ptr<TLibreOfficeState> FState;
};
