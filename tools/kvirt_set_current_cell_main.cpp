// kvirt-set-current-cell FILE.xls SHEET CELL [--hide-grid]
// Makes CELL (A1 notation) the current cell of sheet SHEET (from 1) of an Excel 97-2003 workbook,
// in place; with --hide-grid, every sheet's window also hides the grid lines between the cells.
// The voucher template needs it: LibreOffice's conversion of the template's source writes every
// sheet with A1 current and the grid shown, the program pastes the QR picture at the current
// cell, and the vouchers look on the screen as they print.
#include <QCoreApplication>
#include <QTextStream>
#include <exception>
#include <optional>

#include "errors/OperatorError.h"
#include "voucher/WorkbookView.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QTextStream err(stderr);
    const bool hideGrid = args.size() == 5 && args[4] == QLatin1String("--hide-grid");
    if (hideGrid) args.removeLast();
    bool sheetOk = false;
    const int sheet = args.size() == 4 ? args[2].toInt(&sheetOk) : 0;
    const std::optional<TCellPosition> cell =
        args.size() == 4 ? ParseCellAddress(args[3]) : std::nullopt;
    if (!sheetOk || sheet < 1 || !cell) {
        err << "usage: kvirt-set-current-cell FILE.xls SHEET CELL [--hide-grid]   (SHEET from 1, "
               "CELL as DV12)\n";
        return 2;
    }
    // One read, one replacement of the file: the cell and the grid lines change together or not
    // at all.
    try {
        WriteWorkbookView(args[1], TSheetCell{sheet - 1, *cell},
                          hideGrid ? std::optional<bool>(false) : std::nullopt);
    } catch (const EOperatorError& e) {
        err << "kvirt-set-current-cell: " << e.Message() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "kvirt-set-current-cell: " << args[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
