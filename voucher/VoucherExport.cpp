#include "voucher/VoucherExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <cerrno>

#include "errors/OperatorError.h"
#include "qrgraphics/QRGraphics.h"
#include "ui/LocaleNumbers.h"
#include "voucher/AmountInWords.h"
#include "voucher/VoucherArchive.h"

namespace {

enum class Value {
    BagNumber,
    Date,
    FirmName,
    FirmAccount,
    Recipient,
    Account,
    Inn,
    FullName,
    CashSymbol,
    Total,
    TotalInWords,
    SymbolDescription,
    Bank,
    Bik,
};

struct CellWrite {
    const char* Address;
    Value What;
};

// Sheet 1: the upper copy, then the lower copy.
constexpr CellWrite kSheet1[] = {
    {"AQ6", Value::BagNumber},    {"BN6", Value::Date},         {"L9", Value::FirmName},
    {"CA9", Value::FirmAccount},  {"EL6", Value::BagNumber},    {"Q11", Value::Recipient},
    {"CA11", Value::Account},     {"I13", Value::Inn},          {"BF13", Value::Account},
    {"AJ24", Value::FullName},    {"DR15", Value::CashSymbol},  {"EG15", Value::Total},
    {"DR9", Value::Total},        {"W18", Value::TotalInWords}, {"AC21", Value::SymbolDescription},
    {"AQ36", Value::BagNumber},   {"BN36", Value::Date},        {"L39", Value::FirmName},
    {"CA39", Value::FirmAccount}, {"EL36", Value::BagNumber},   {"Q41", Value::Recipient},
    {"CA41", Value::Account},     {"I43", Value::Inn},          {"BF43", Value::Account},
    {"AN53", Value::FullName},    {"DR45", Value::CashSymbol},  {"EG45", Value::Total},
    {"DR39", Value::Total},       {"W48", Value::TotalInWords}, {"AC50", Value::SymbolDescription},
};
// The recipient's bank and its БИК on each part, when known.
constexpr CellWrite kSheet1Bank[] = {
    {"AN14", Value::Bank}, {"CI14", Value::Bik}, {"AN44", Value::Bank}, {"CI44", Value::Bik}};
constexpr CellWrite kSheet3Bank[] = {{"AN11", Value::Bank}, {"CI11", Value::Bik}};

// Sheet 3: the third copy.
constexpr CellWrite kSheet3[] = {
    {"AQ3", Value::BagNumber},
    {"BN3", Value::Date},
    {"EL3", Value::BagNumber},
    {"L6", Value::FirmName},
    {"CA6", Value::FirmAccount},
    {"Q8", Value::Recipient},
    {"CA8", Value::Account},
    {"I10", Value::Inn},
    {"BF10", Value::Account},
    {"DR12", Value::CashSymbol},
    {"EG12", Value::Total},
    {"W15", Value::TotalInWords},
    {"AC18", Value::SymbolDescription},
    {"AI21", Value::FullName},
    {"DR6", Value::Total},
};

// An amount as a cashier writes it, read with the system's decimal separator as the cash count
// wrote it; a text that is no such number stays as it is.
QString Figures(const QString& text) {
    const std::optional<double> amount = ParseLocaleNumber(text);
    const QString figures = amount ? AmountInFigures(*amount) : QString();
    return figures.isEmpty() ? text : figures;
}

// The cash symbol as two digits: "2" is "02".
QString TwoDigitSymbol(const QString& text) {
    if (text.size() == 1 && text[0].isDigit()) return QLatin1Char('0') + text;
    return text;
}

QString FromCapital(QString words) {
    if (!words.isEmpty()) words[0] = words[0].toUpper();
    return words;
}

QString Read(const TVoucherSource& source, Value what) {
    switch (what) {
        case Value::BagNumber:
            return source.BagNumber();
        case Value::Date:
            return source.Today().toString(QStringLiteral("dd.MM.yyyy"));
        case Value::FirmName:
            return source.FirmName();
        case Value::FirmAccount:
            return source.FirmAccount();
        case Value::Recipient:
            return source.Recipient();
        case Value::Account:
            return source.Account();
        case Value::Inn:
            return source.Inn();
        case Value::FullName:
            return source.FullName();
        case Value::CashSymbol:
            return TwoDigitSymbol(source.CashSymbol());
        case Value::Total:
            return Figures(source.Total());
        case Value::TotalInWords:
            return FromCapital(AmountInWords(ReadLocaleNumber(source.Total())));
        case Value::SymbolDescription:
            return source.SymbolDescription();
        case Value::Bank:
            return source.Bank();
        case Value::Bik:
            return source.Bik();
    }
    return QString();
}

// N is deduced from the array, so a table can grow or shrink without a length to keep in step.
template <std::size_t N>
void WriteCells(TSpreadsheetApplication& app, const TVoucherSource& source,
                const CellWrite (&cells)[N]) {
    for (const CellWrite& cell : cells) {
        const QString address = QString::fromLatin1(cell.Address);
        if (cell.What == Value::Date)
            app.RangeWrite(address, Read(source, cell.What));
        else
            app.RangeValue(address, Read(source, cell.What));
    }
}

// The bank's cells of a sheet, each written when its value is known.
template <std::size_t N>
void WriteKnownCells(TSpreadsheetApplication& app, const TVoucherSource& source,
                     const CellWrite (&cells)[N]) {
    for (const CellWrite& cell : cells)
        if (const QString value = Read(source, cell.What); !value.isEmpty())
            app.RangeValue(QString::fromLatin1(cell.Address), value);
}

// The counted denominations from row 5 down, each with its kind, then the total in DC20.
void WriteDenominationList(TSpreadsheetApplication& app, const TVoucherSource& source) {
    int k = 0;
    for (int row = 1; row <= 15; ++row) {
        // Listed when the count sorts after "0": an empty count and "0" are not.
        if (QString::compare(source.Count(row).trimmed(), QStringLiteral("0")) <= 0) continue;
        ++k;
        const QString line = QString::number(4 + k);
        app.RangeValue(QStringLiteral("A") + line, source.Denomination(row));
        app.RangeValue(QStringLiteral("AF") + line, source.Kind(row));
        app.RangeValue(QStringLiteral("BA") + line, source.Count(row));
        app.RangeValue(QStringLiteral("DC") + line, Figures(source.RowSum(row)));
    }
    app.RangeValue(QStringLiteral("DC20"), Figures(source.Total()));
}

// Writes the bitmap as a new file beside `path` and renames it to `path`: whatever had that name
// is replaced, a symbolic link among others, and nothing a link points at is written. (QSaveFile
// would write through a link: it renames its file onto the link's target.) A failure leaves the
// old file as it was and no new file behind.
bool WriteBitmapFile(const QImage& bitmap, const QString& path) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary file shares the target's folder because rename cannot cross file systems.
        // For x.bmp and the random number 42 the name is .x.bmp-0000002a.
        const QByteArray temporary = QFile::encodeName(info.absoluteDir().filePath(
            QStringLiteral(".%1-%2")
                .arg(info.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        // O_EXCL makes the open fail if the name exists, even as a symbolic link. Only that case
        // draws another name; any other error ends the attempt.
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        bool written = false;
        {
            // DontCloseHandle keeps the descriptor open when this object goes, as fsync and close
            // still need it.
            QFile file;
            written = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                      bitmap.save(&file, "BMP") && file.flush();
        }
        // The system call stands left of && so that it runs even after a failed save; the other
        // way round, close would be skipped and the descriptor leaked.
        written = ::fsync(fd) == 0 && written;
        written = ::close(fd) == 0 && written;
        // The rename comes after fsync, so the final name is not given to data that has yet to
        // reach the disk.
        if (written && ::rename(temporary.constData(), target.constData()) == 0) return true;
        ::unlink(temporary.constData());
        return false;
    }
    return false;
}

}  // namespace

std::optional<QString> ExportVouchers(const TVoucherSource& source, TSpreadsheetLauncher& launcher,
                                      const TVoucherFiles& files) {
    if (source.FirmName().isEmpty()) return QStringLiteral("Добавьте фирму");
    {
        QImage bitmap;
        RenderQRBitmap(bitmap, 4, source.QRCode(), QColor(255, 255, 255), QColor(0, 0, 0), 0);
        if (!WriteBitmapFile(bitmap, files.Bitmap))
            throw EOperatorError(QStringLiteral("Не удалось записать файл %1").arg(files.Bitmap));
    }
    if (source.Total().isEmpty()) return QStringLiteral("Заполните сумму!");

    const std::unique_ptr<TSpreadsheetApplication> app = launcher.CreateApplication();
    try {
        app->WorkBooksOpen(files.Template);
        app->SheetsItemActivate(1);
        WriteCells(*app, source, kSheet1);
        WriteKnownCells(*app, source, kSheet1Bank);
        app->SheetsItemActivate(2);
        WriteDenominationList(*app, source);
        app->SheetsItemActivate(3);
        WriteCells(*app, source, kSheet3);
        WriteKnownCells(*app, source, kSheet3Bank);
        {
            QImage picture;
            if (!picture.load(files.Bitmap, "BMP"))
                throw EOperatorError(
                    QStringLiteral("Не удалось прочитать файл %1").arg(files.Bitmap));
            QGuiApplication::clipboard()->setImage(picture);
        }
        app->ActiveSheetPaste();
        app->ActiveSheetShapesItemSelect(app->ActiveSheetShapesCount());
        app->SelectionShapeRangeIncrementLeft(-120);
        app->SelectionShapeRangeIncrementTop(150);
        app->SheetsItemActivate(4);
        WriteDenominationList(*app, source);
        app->SetVisible(true);
    } catch (...) {
        // Nothing is left running invisibly: the half-filled document is closed unsaved.
        try {
            app->CloseUnsaved();
        } catch (...) {
        }
        throw;
    }
    // The operator has the workbook; its copy for the archive follows.
    if (files.Archive.isEmpty()) return std::nullopt;
    try {
        ArchivePdf(files.Archive, source.BagNumber(), source.Now(),
                   [&](const QString& path) { app->ActiveWorkBookExportAsFixedFormat(path); });
    } catch (const EOperatorError& error) {
        return QStringLiteral("Бланки заполнены, но их копия в PDF для архива не сохранена. %1")
            .arg(error.Message());
    }
    return std::nullopt;
}
