/*
 * Feeds the voucher export fixed data and checks the QR bitmap it leaves behind. The getters
 * return public fields, so a test changes a field before the export reads it, while a few values
 * are constants. The bitmap check compares the decoded picture with the text of the same code
 * object that the source hands out.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDate>
#include <QImage>
#include <QString>

#include "qr/QRCodeGenerator.h"
#include "support/ZbarDecode.h"
#include "text/Utf8.h"
#include "voucher/VoucherExport.h"

// The bag of the examples, with the counts the test sets.
class FakeSource : public TVoucherSource {
public:
    FakeSource() {
        // The payload is a literal of its own: a test that changes Bag or TotalText must call
        // SetText again if the code is to agree.
        Code.SetText(u"№ сумки:105;\r\nСумма:1000,7 руб.;\r\n");
        // Rows count from 1, so Counts has 16 elements and element 0 stays a null string.
        for (int row = 1; row <= 15; ++row) Counts[row] = QStringLiteral("0");
    }
    QString FirmName() const override { return Firm; }
    QString FirmAccount() const override { return FirmAcc; }
    QString BagNumber() const override { return Bag; }
    QString Recipient() const override { return RecipientName; }
    QString Account() const override { return "40702810900000000001"; }
    QString Inn() const override { return "7701234567"; }
    QString FullName() const override { return Name; }
    QString CashSymbol() const override { return Symbol; }
    QString SymbolDescription() const override { return "Поступления от продажи товаров"; }
    QString Total() const override { return TotalText; }
    QString Bank() const override { return BankName; }
    QString Bik() const override { return BankBik; }
    QString Denomination(int row) const override { return QString("den%1").arg(row); }
    QString Kind(int row) const override { return row <= 8 ? "банкнота" : "монета"; }
    QString Count(int row) const override { return Counts[row]; }
    QString RowSum(int row) const override { return QString("sum%1").arg(row); }
    const TQRCodeGenerator& QRCode() const override { return Code; }
    // Each call gives the next day: 2026-12-22, then 2026-12-23, so a date read twice in one
    // export shows up as two different dates. Now() stays fixed.
    QDate Today() const override { return QDate(2026, 12, 22).addDays(DatesRead++); }
    QDateTime Now() const override { return At; }

    QString Firm = "ООО «Фирма»";
    QString FirmAcc = "202028100000000000001";
    QString TotalText = "1000,7";
    QString BankName, BankBik;
    QString Symbol = "2";
    QString Bag = "105";
    QString RecipientName = "ООО Ромашка";
    QString Name = "Иванов Иван Иванович";
    QString Counts[16];
    TQRCodeGenerator Code;
    mutable int DatesRead = 0;
    QDateTime At{QDate(2026, 12, 22), QTime(10, 11, 12)};
};

// QR.bmp as the export leaves it: one bit a pixel, 4 pixels a module, no margin, and zbar reads the
// code's payload off it (UTF-8 with its byte-order mark). Gives the bitmap for further checks.
inline QImage ExpectBitmapOfTheCode(const QString& path, const TQRCodeGenerator& code) {
    const QImage bitmap(path, "BMP");
    EXPECT_FALSE(bitmap.isNull()) << path.toStdString();
    // A null image is handed back at once, since it has no pixels to decode; the caller gets it
    // too.
    if (bitmap.isNull()) return bitmap;
    EXPECT_EQ(bitmap.depth(), 1);
    EXPECT_EQ(bitmap.width(), 4 * code.RowCount());
    const auto decoded = ZbarDecode(
        bitmap.width(), [&](int r, int c) { return qGray(bitmap.pixel(c, r)) < 128; }, 1);
    EXPECT_EQ(decoded.value_or("<none>"), "\xEF\xBB\xBF" + Utf16ToUtf8(code.Text()));
    return bitmap;
}
