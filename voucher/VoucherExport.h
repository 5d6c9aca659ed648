#pragma once

#include <QDate>
#include <QDateTime>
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
    // The recipient's bank and its БИК, when the firm's settings name them (empty otherwise).
    virtual QString Bank() const = 0;
    virtual QString Bik() const = 0;
    // Rows 1 to 15 of the cash count: denomination, kind (банкнота, монета), count and row sum,
    // as texts.
    virtual QString Denomination(int row) const = 0;
    virtual QString Kind(int row) const = 0;
    virtual QString Count(int row) const = 0;
    virtual QString RowSum(int row) const = 0;
    virtual const TQRCodeGenerator& QRCode() const = 0;
    // Today's local date (read at each date write).
    virtual QDate Today() const = 0;
    // The local time of the export, which names its copy in the archive.
    virtual QDateTime Now() const { return QDateTime::currentDateTime(); }
};

// Where the export finds and leaves its files.
struct TVoucherFiles {
    QString Template;  // temp.xls beside the program
    QString Bitmap;    // QR.bmp in the current directory
    QString Archive;   // the archive's folder for the PDF of each export; empty: none
};

// Fills the vouchers of the current bag: checks the firm name, writes the QR bitmap, checks the
// total, then has the spreadsheet application open the template and fill sheets 1 to 4, pastes
// the QR picture onto sheet 3 and shows the workbook. The form's values are written as a cashier
// writes them: amounts in rubles and two kopeck digits, grouped ("13 500,70"), the symbol with
// two digits ("02"), the amount in words from a capital letter; a text that is not a number
// (an amount, a symbol) is written as it stands. Each listed row of the cash has its kind beside
// its denomination; the bank and its БИК are written on each part when they are known. It shows
// nothing itself. Nothing is returned when the workbook is shown; an early stop returns what the
// operator is to be told
// ("Добавьте фирму" before anything is written, "Заполните сумму!" once the bitmap is), before
// the spreadsheet application is started. Once the workbook is shown, it is written as PDF into
// the archive (when there is one, see VoucherArchive.h); a failure of that is returned as the
// one message to tell, and the export is done all the same. A failure throws EOperatorError (the
// bitmap not written or read back, the amount without words, the application's refusal), after the
// hidden document has been closed unsaved.
[[nodiscard]] std::optional<QString> ExportVouchers(const TVoucherSource& source,
                                                    TSpreadsheetLauncher& launcher,
                                                    const TVoucherFiles& files);
