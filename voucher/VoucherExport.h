#pragma once

#include <QDate>
#include <QString>

#include "voucher/SpreadsheetAutomation.h"

class TQRCodeGenerator;

// What the export reads, each value afresh at the moment it is written.
class TVoucherSource {
public:
    virtual ~TVoucherSource() = default;
    virtual QString FirmName() const = 0;
    virtual QString FirmAccount() const = 0;
    virtual QString BagNumber() const = 0;
    virtual QString Recipient() const = 0;
    virtual QString Account() const = 0;
    virtual QString Inn() const = 0;
    virtual QString FullName() const = 0;
    virtual QString CashSymbol() const = 0;
    virtual QString SymbolDescription() const = 0;
    virtual QString Total() const = 0;
    // Rows 1 to 15 of the cash count: denomination, count and row sum, as texts.
    virtual QString Denomination(int row) const = 0;
    virtual QString Count(int row) const = 0;
    virtual QString RowSum(int row) const = 0;
    virtual const TQRCodeGenerator& QRCode() const = 0;
    // Today's local date (read at each date write).
    virtual QDate Today() const = 0;
};

// Where the export finds and leaves its files.
struct TVoucherFiles {
    QString Template;  // temp.xls beside the program
    QString Bitmap;    // QR.bmp in the current directory
};

// Fills the vouchers of the current bag: checks the firm name, writes the QR bitmap, checks the
// total, then has the spreadsheet application open the template and fill sheets 1 to 4, pastes
// the QR picture onto sheet 3 and shows the workbook. The two early stops show their messages;
// a later failure closes the hidden document unsaved and is raised to the caller.
void ExportVouchers(const TVoucherSource& source, TSpreadsheetLauncher& launcher,
                    const TVoucherFiles& files);
