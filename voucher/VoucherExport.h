#pragma once

#include <QDate>
#include <QString>
#include <optional>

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
// the QR picture onto sheet 3 and shows the workbook. It shows nothing itself. Nothing is
// returned when the workbook is shown; an early stop returns what the operator is to be told
// ("Добавьте фирму" before anything is written, "Заполните сумму!" once the bitmap is), before
// the spreadsheet application is started. A failure throws EOperatorError (the bitmap not
// written or read back, the amount without words, the application's refusal), after the hidden
// document has been closed unsaved.
[[nodiscard]] std::optional<QString> ExportVouchers(const TVoucherSource& source,
                                                    TSpreadsheetLauncher& launcher,
                                                    const TVoucherFiles& files);
