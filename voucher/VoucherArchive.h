#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

// The archive of the exported vouchers: each export's filled workbook as a PDF file, kept under
//     FOLDER/YYYY/MM/bag-<bag number>-YYYY-MM-DD-HHMMSS.pdf
// (the year, month and moment of the export). No file of the archive is ever replaced: a second
// export of the same bag in the same second is "...-HHMMSS-2.pdf", then "-3" and so on.

// The archive folder of the register in `registerFolder`: register.ini's [archive] folder=,
// a relative path taken from the register's folder; "vouchers" there when the key is absent;
// empty (no archive) when the key is present and empty.
QString VoucherArchiveFolder(const QString& registerFolder);

// The bag number as it stands in a file name: letters, digits, "-" and "_" kept, every other
// character (a slash, a space, a dot, a control character) made "_", at most 50 characters;
// "_" for an empty number.
QString ArchiveBagName(const QString& bag);

// Has `write` write the PDF into a new temporary file (a hidden name in the month's folder, made
// when missing), checks that what it wrote is a whole PDF, makes it durable and gives it its
// name, never replacing a file. The path of the file in the archive; a failure (no rights, no
// room, the PDF not written) throws EOperatorError saying what and where, and leaves no
// temporary file behind.
QString ArchivePdf(const QString& folder, const QString& bag, const QDateTime& at,
                   const std::function<void(const QString& path)>& write);

struct TArchivedVoucher {
    QDateTime At;  // the moment of the export
    QString Bag;   // the bag number as in the file's name
    QString Path;  // the file's path
};

// The PDFs of the archive, oldest first; with `bag`, only that bag's (compared as it stands in
// the names). Files of other names are not the archive's and are left out. A folder that cannot
// be read throws EOperatorError.
std::vector<TArchivedVoucher> ListVoucherArchive(const QString& folder,
                                                 const QString& bag = QString());
