#pragma once

#include <QDate>
#include <QString>

#include "qr/QRCodeGenerator.h"
#include "voucher/VoucherExport.h"

// The bag of the examples, with the counts the test sets.
class FakeSource : public TVoucherSource {
public:
    FakeSource() {
        Code.SetText(u"№ сумки:105;\r\nСумма:1000,7 руб.;\r\n");
        for (int row = 1; row <= 15; ++row) Counts[row] = QStringLiteral("0");
    }
    QString FirmName() const override { return Firm; }
    QString FirmAccount() const override { return FirmAcc; }
    QString BagNumber() const override { return "105"; }
    QString Recipient() const override { return "ООО Ромашка"; }
    QString Account() const override { return "40702810900000000001"; }
    QString Inn() const override { return "7701234567"; }
    QString FullName() const override { return "Иванов Иван Иванович"; }
    QString CashSymbol() const override { return "2"; }
    QString SymbolDescription() const override { return "Поступления от продажи товаров"; }
    QString Total() const override { return TotalText; }
    QString Denomination(int row) const override { return QString("den%1").arg(row); }
    QString Count(int row) const override { return Counts[row]; }
    QString RowSum(int row) const override { return QString("sum%1").arg(row); }
    const TQRCodeGenerator& QRCode() const override { return Code; }
    QDate Today() const override { return QDate(2026, 12, 22).addDays(DatesRead++); }

    QString Firm = "ООО «Фирма»";
    QString FirmAcc = "202028100000000000001";
    QString TotalText = "1000,7";
    QString Counts[16];
    TQRCodeGenerator Code;
    mutable int DatesRead = 0;
};
