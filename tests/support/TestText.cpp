/*
 * Printing of Qt values for test failures, and whole-file reading and writing for test data.
 */
#include "tests/support/TestText.h"

#include <QFile>
#include <stdexcept>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QVariant& value, std::ostream* out) {
    if (!value.isValid() || value.isNull()) {
        *out << "NULL";
    } else if (value.typeId() == QMetaType::QString) {
        // Goes to the QString overload, so a text in a variant prints in quotes without its type.
        PrintTo(value.toString(), out);
    } else {
        *out << value.typeName() << '(' << value.toString().toStdString() << ')';
    }
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // The size check catches a short write; the flush brings out an error that QFile's buffer
    // would hold back until closing.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

QByteArray ReadBytes(const QString& path, bool* exists) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    // An empty file that opens gives an empty array with true.
    if (exists) *exists = opened;
    return opened ? file.readAll() : QByteArray();
}

QLocale RussianDeskLocale() {
    return QLocale(QLocale::Russian, QLocale::Russia);
}
