/*
 * Tells what a file offered as a register is from its size and at most its first 4096 bytes,
 * without opening it as a database. The path is ruled out first as missing, a folder or empty;
 * then the signature is compared, and a Jet signature leads on to the version byte and page
 * arithmetic that catch a truncated copy. A file with no known database signature gets a
 * description by its format instead. The description stays empty for SQLite and for whole Jet
 * files, and is filled in every other case.
 */
#include "store/upkeep/RegisterFileKind.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstring>

namespace {

// A Jet database starts with its header page: 00 01 00 00, the format's name, and at 0x14 its
// version (0 Jet 3, 1 Jet 4, 2 and later the Access 2007+ formats).
constexpr qsizetype kJetVersionOffset = 0x14;
constexpr qint64 kJet3PageSize = 2048;
constexpr qint64 kJet4PageSize = 4096;

// The length is passed because some prefixes hold NUL bytes: strlen would give 0 for the Jet
// signature, and every file would match it.
bool StartsWith(const QByteArray& bytes, const char* prefix, qsizetype size) {
    return bytes.size() >= size && std::memcmp(bytes.constData(), prefix, size_t(size)) == 0;
}

// A file whose first bytes are valid UTF-8 without control characters other than the usual
// white space reads as text.
bool LooksLikeText(const QByteArray& head) {
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f')
            return false;
    }
    // A multi-byte character cut by the end of the sample is no fault.
    QByteArray sample = head;
    // Drops the trailing continuation bytes (10xxxxxx), then the lead byte before them. A sample
    // ending in D0 9F D0 loses the last D0, and what is left decodes without an error.
    while (!sample.isEmpty() && (static_cast<unsigned char>(sample.back()) & 0xC0) == 0x80)
        sample.chop(1);
    if (!sample.isEmpty() && static_cast<unsigned char>(sample.back()) >= 0xC0) sample.chop(1);
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The named QString type matters: decode() returns a lazy object, and the conversion to
    // QString is what runs the decoder, so hasError() has a meaning only after this line.
    const QString text = decoder.decode(sample);
    return !decoder.hasError() && !text.isEmpty();
}

QString DescribeOther(const QByteArray& head) {
    if (StartsWith(head, "PK\x03\x04", 4))
        return QStringLiteral("архив ZIP (например, книга Excel .xlsx или документ .docx)");
    if (StartsWith(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return QStringLiteral(
            "документ Microsoft Office старого формата (например, книга Excel "
            ".xls или документ Word .doc)");
    // Signatures come before the text test, since the start of a PDF can itself pass as text.
    if (StartsWith(head, "%PDF", 4)) return QStringLiteral("документ PDF");
    if (StartsWith(head, "\x1F\x8B", 2)) return QStringLiteral("архив gzip");
    if (LooksLikeText(head)) return QStringLiteral("текстовый файл");
    return QStringLiteral("файл неизвестного формата");
}

}  // namespace

TRegisterFileInfo DetectRegisterFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {TRegisterFileKind::Missing, QStringLiteral("файла нет")};
    if (info.isDir()) return {TRegisterFileKind::Folder, QStringLiteral("папка, а не файл")};
    if (info.size() == 0) return {TRegisterFileKind::Empty, QStringLiteral("пустой файл (0 байт)")};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {TRegisterFileKind::Other,
                QStringLiteral("файл, который не удалось прочитать (%1)").arg(file.errorString())};
    const QByteArray head = file.read(4096);
    const qint64 size = info.size();

    if (StartsWith(head, "SQLite format 3\0", 16)) return {TRegisterFileKind::Sqlite, QString()};
    const bool jet = StartsWith(head, "\x00\x01\x00\x00Standard Jet DB\0", 20) ||
                     StartsWith(head, "\x00\x01\x00\x00Standard ACE DB\0", 20);
    if (!jet) return {TRegisterFileKind::Other, DescribeOther(head)};
    // The signature takes bytes 0 to 19 and the version is byte 20, so a head of exactly 20 bytes
    // matches above yet has no version to read.
    if (head.size() <= kJetVersionOffset)
        return {TRegisterFileKind::DamagedJet, QStringLiteral("файл обрывается в заголовке")};
    const int version = static_cast<unsigned char>(head[kJetVersionOffset]);
    // The smallest size accepted follows from this: 4096 bytes for version 0, 8192 for the others.
    const qint64 pageSize = version == 0 ? kJet3PageSize : kJet4PageSize;
    // A database is whole pages, at least the header page and the catalogue's.
    if (size < 2 * pageSize) {
        return {TRegisterFileKind::DamagedJet,
                QStringLiteral("в нём %1 байт, меньше двух страниц базы: файл обрезан").arg(size)};
    }
    // For example, 10000 bytes with pages of 4096 leave a remainder of 1808, so the last page is
    // incomplete.
    if (size % pageSize != 0) {
        return {TRegisterFileKind::DamagedJet,
                QStringLiteral("его размер (%1 байт) не кратен размеру страницы базы (%2 байт): "
                               "файл обрезан или повреждён")
                    .arg(size)
                    .arg(pageSize)};
    }
    if (version == 0) return {TRegisterFileKind::Jet3, QString()};
    return {TRegisterFileKind::Jet4, QString()};
}
