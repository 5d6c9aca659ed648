#include "settings/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <string_view>
#include <vector>

#include "text/Utf8.h"
#include "text/Win1251.h"

namespace {

// The encoding of the lines the program writes: a file that starts with a byte-order mark is
// UTF-8 or UTF-16 (little or big endian) throughout; an 8-bit file whose bytes are valid UTF-8
// is UTF-8, any other Windows-1251. Each line of an 8-bit file is read by itself, though: a line
// that is valid UTF-8 as UTF-8, any other as Windows-1251, so that a file mixing the two (an
// administrator's comment saved by another editor, a name written in UTF-8 into a Windows-1251
// file) reads right line by line.
enum class Encoding { Utf8, Win1251, Utf16LE, Utf16BE };

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LEBom("\xFF\xFE");
const QByteArray kUtf16BEBom("\xFE\xFF");
const QString kNewFileLineEnd = QStringLiteral("\r\n");

struct Line {
    QByteArray raw;  // as in the file, without the line break
    QString end;     // "\r\n", "\n", or empty for a last line without a line break
    QString text;
    bool changed = false;
};

struct Contents {
    Encoding encoding = Encoding::Utf8;
    QByteArray bom;
    QString lineEnd = kNewFileLineEnd;
    std::vector<Line> lines;
};

// Unreadable: a file no one can read as a file (a folder, no right to read it), which the Windows
// profile functions take as missing too. NotRegular and TooLarge: a file that could be read but
// is no settings file (a FIFO, a device, more than kMaxFileSize bytes), refused with a message.
enum class LoadResult { Missing, Loaded, Unreadable, NotRegular, TooLarge };

constexpr qsizetype kMaxFileSize = 64 * 1024;

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

constexpr char16_t kUndefined1251 = 0x98;  // the byte 0x98, which code page 1251 leaves out

// Windows-1251 as the WHATWG encoding standard maps it: every byte has a character, 0x98 being
// U+0098, so that any 8-bit line reads and writes back unchanged.
QString FromWindows1251(const QByteArray& raw) {
    QString text;
    text.reserve(raw.size());
    for (const char byte : raw) {
        if (static_cast<unsigned char>(byte) == kUndefined1251)
            text += QChar(kUndefined1251);
        else
            text += QString::fromStdU16String(FromWin1251(std::string_view(&byte, 1)));
    }
    return text;
}

// The Windows-1251 bytes of a text; false when a character has none.
bool ToWindows1251(const QString& text, QByteArray& bytes) {
    bytes.clear();
    for (const QChar c : text) {
        if (c.unicode() == kUndefined1251) {
            bytes += char(kUndefined1251);
            continue;
        }
        const std::u16string unit(1, c.unicode());
        const std::string encoded = ToWin1251(unit);
        if (encoded.size() != 1 || FromWin1251(encoded) != unit) return false;
        bytes += encoded[0];
    }
    return true;
}

QString DecodeLine(const QByteArray& raw, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: {
            QString text(raw.size() / 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i) {
                const auto first = static_cast<unsigned char>(raw[2 * i]);
                const auto second = static_cast<unsigned char>(raw[2 * i + 1]);
                text[i] = QChar(encoding == Encoding::Utf16LE ? char16_t(first | second << 8)
                                                              : char16_t(first << 8 | second));
            }
            return text;
        }
        default:
            return IsUtf8(View(raw)) ? QString::fromUtf8(raw) : FromWindows1251(raw);
    }
}

QByteArray EncodeLine(const QString& text, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: {
            QByteArray bytes;
            bytes.reserve(text.size() * 2);
            for (const QChar c : text) {
                const char low = char(c.unicode() & 0xFF);
                const char high = char(c.unicode() >> 8);
                const bool little = encoding == Encoding::Utf16LE;
                bytes.append(little ? low : high);
                bytes.append(little ? high : low);
            }
            return bytes;
        }
        case Encoding::Win1251: {
            // A line that Windows-1251 cannot hold goes in UTF-8, which reading line by line
            // then reads right; the rest of the file stays as it is.
            QByteArray bytes;
            return ToWindows1251(text, bytes) ? bytes : text.toUtf8();
        }
        default:
            return text.toUtf8();
    }
}

// The file's bytes, when it is a regular file of at most kMaxFileSize bytes. It is opened without
// waiting (a FIFO opened so does not wait for a writer) and judged by what was opened, so that a
// name changed between a look and the opening cannot bring in another file.
LoadResult ReadFile(const QString& fileName, QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(fileName).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? LoadResult::Missing : LoadResult::Unreadable;
    struct FdCloser {
        int Fd;
        ~FdCloser() { ::close(Fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return LoadResult::Unreadable;
    if (S_ISDIR(info.st_mode)) return LoadResult::Unreadable;
    if (!S_ISREG(info.st_mode)) return LoadResult::NotRegular;
    // One byte more than allowed tells a file that is too large, whatever its size said.
    bytes.resize(kMaxFileSize + 1);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LoadResult::Unreadable;
        if (got == 0) break;
        done += got;
    }
    if (done > kMaxFileSize) return LoadResult::TooLarge;
    bytes.resize(done);
    return LoadResult::Loaded;
}

LoadResult Load(const QString& fileName, Contents& contents) {
    QByteArray bytes;
    if (const LoadResult read = ReadFile(fileName, bytes); read != LoadResult::Loaded) return read;

    for (const auto& [bom, encoding] :
         {std::pair{kUtf8Bom, Encoding::Utf8}, std::pair{kUtf16LEBom, Encoding::Utf16LE},
          std::pair{kUtf16BEBom, Encoding::Utf16BE}}) {
        if (bytes.startsWith(bom)) {
            contents.bom = bom;
            contents.encoding = encoding;
            bytes.remove(0, bom.size());
            break;
        }
    }
    if (contents.bom.isEmpty() && !IsUtf8(View(bytes))) contents.encoding = Encoding::Win1251;

    // Lines end at a line feed: one byte, or one code unit of UTF-16.
    const bool wide =
        contents.encoding == Encoding::Utf16LE || contents.encoding == Encoding::Utf16BE;
    const qsizetype unit = wide ? 2 : 1;
    const auto unitAt = [&](qsizetype pos) -> char16_t {
        if (!wide) return static_cast<unsigned char>(bytes[pos]);
        const auto first = static_cast<unsigned char>(bytes[pos]);
        const auto second = static_cast<unsigned char>(bytes[pos + 1]);
        return contents.encoding == Encoding::Utf16LE ? char16_t(first | second << 8)
                                                      : char16_t(first << 8 | second);
    };
    const qsizetype size = bytes.size() - bytes.size() % unit;
    bool firstBreak = true;
    qsizetype start = 0;
    for (qsizetype pos = 0; pos <= size; pos += unit) {
        const bool atEnd = pos == size;
        if (!atEnd && unitAt(pos) != u'\n') continue;
        if (atEnd && start == size) break;
        Line line;
        line.raw = bytes.mid(start, pos - start);
        if (!atEnd) {
            line.end = QStringLiteral("\n");
            if (line.raw.size() >= unit && unitAt(start + line.raw.size() - unit) == u'\r') {
                line.raw.chop(unit);
                line.end = QStringLiteral("\r\n");
            }
            if (firstBreak) contents.lineEnd = line.end;
            firstBreak = false;
        }
        line.text = DecodeLine(line.raw, contents.encoding);
        contents.lines.push_back(std::move(line));
        start = pos + unit;
    }
    return LoadResult::Loaded;
}

// The blanks that the Windows profile functions trim around names and values.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

QStringView Trimmed(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.sliced(begin, end - begin);
}

bool SameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    QStringView name;
    QStringView value;
    qsizetype valueStart = 0;  // where the value's text starts, after "=" and its blanks
};

ParsedLine Parse(const QString& text) {
    ParsedLine parsed;
    const QStringView line = Trimmed(text);
    if (line.startsWith(u';')) return parsed;
    if (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        parsed.kind = ParsedLine::Section;
        parsed.name = Trimmed(close < 0 ? line.sliced(1) : line.sliced(1, close - 1));
        return parsed;
    }
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0) return parsed;
    parsed.kind = ParsedLine::Key;
    parsed.name = Trimmed(QStringView(text).first(equals));
    parsed.valueStart = equals + 1;
    while (parsed.valueStart < text.size() && IsBlank(text[parsed.valueStart])) ++parsed.valueStart;
    parsed.value = Trimmed(QStringView(text).sliced(parsed.valueStart));
    return parsed;
}

// The index of the first header line of the section, or -1.
qsizetype FindSection(const Contents& contents, const QString& section) {
    for (size_t i = 0; i < contents.lines.size(); ++i) {
        const ParsedLine parsed = Parse(contents.lines[i].text);
        if (parsed.kind == ParsedLine::Section && SameName(parsed.name, section))
            return static_cast<qsizetype>(i);
    }
    return -1;
}

Line NewLine(const QString& text, const QString& lineEnd) {
    return Line{QByteArray(), lineEnd, text, true};
}

// Every line the program did not change goes back byte for byte; the lines it wrote in the
// file's encoding.
QByteArray Serialize(const Contents& contents) {
    QByteArray bytes = contents.bom;
    for (size_t i = 0; i < contents.lines.size(); ++i) {
        const Line& line = contents.lines[i];
        bytes += line.changed ? EncodeLine(line.text, contents.encoding) : line.raw;
        // A last line without a line break keeps it so, unless lines now follow it.
        const bool last = i + 1 == contents.lines.size();
        bytes += EncodeLine(line.end.isEmpty() && !last ? contents.lineEnd : line.end,
                            contents.encoding);
    }
    return bytes;
}

}  // namespace

ProfileFile::ProfileFile(const QString& fileName)
    : FFileName(QFileInfo(fileName).absoluteFilePath()) {}

QString ProfileFile::ReadString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    Contents contents;
    const LoadResult load = Load(FFileName, contents);
    if (load == LoadResult::NotRegular || load == LoadResult::TooLarge)
        ThrowRefused(QStringLiteral("не прочитан"), load == LoadResult::TooLarge);
    if (load != LoadResult::Loaded) return defaultValue;
    const qsizetype header = FindSection(contents, section);
    if (header < 0) return defaultValue;
    for (size_t i = header + 1; i < contents.lines.size(); ++i) {
        const ParsedLine parsed = Parse(contents.lines[i].text);
        if (parsed.kind == ParsedLine::Section) break;
        if (parsed.kind == ParsedLine::Key && SameName(parsed.name, key)) {
            const QString value = parsed.value.toString();
            // No value the program writes holds a control character: one that does (a NUL that
            // would cut it short, an escape sequence) comes from elsewhere and is not taken.
            for (const QChar c : value) {
                if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f) {
                    throw EIniFileException(
                        QStringLiteral("Файл настроек «%1» не прочитан: значение ключа %2 раздела "
                                       "[%3] содержит управляющий символ (код %4). Исправьте "
                                       "значение в файле.")
                            .arg(QDir::toNativeSeparators(FFileName), key, section)
                            .arg(c.unicode()));
                }
            }
            return value;
        }
    }
    return defaultValue;
}

void ProfileFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Contents contents;
    // A file that is there but cannot be read is not overwritten with what little is known.
    const LoadResult load = Load(FFileName, contents);
    if (load == LoadResult::NotRegular || load == LoadResult::TooLarge)
        ThrowRefused(QStringLiteral("не записан"), load == LoadResult::TooLarge);
    if (load == LoadResult::Unreadable) ThrowUnableToWrite();

    QString oneLine = value;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    std::vector<Line>& lines = contents.lines;

    const qsizetype header = FindSection(contents, section);
    if (header < 0) {
        lines.push_back(NewLine(u'[' + section + u']', contents.lineEnd));
        lines.push_back(NewLine(key + u'=' + oneLine, contents.lineEnd));
    } else {
        size_t insertAfter = header;
        bool replaced = false;
        for (size_t i = header + 1; i < lines.size(); ++i) {
            const ParsedLine parsed = Parse(lines[i].text);
            if (parsed.kind == ParsedLine::Section) break;
            if (parsed.kind != ParsedLine::Key) continue;
            if (SameName(parsed.name, key)) {
                // A line that would read the same is left as it is, bytes and all.
                const QString text = lines[i].text.first(parsed.valueStart) + oneLine;
                if (text != lines[i].text) {
                    lines[i].text = text;
                    lines[i].changed = true;
                }
                replaced = true;
                break;
            }
            insertAfter = i;
        }
        if (!replaced)
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1,
                         NewLine(key + u'=' + oneLine, contents.lineEnd));
    }

    const QByteArray bytes = Serialize(contents);
    // Unbuffered: a buffered QSaveFile commits a file cut short by a full disk or a file size
    // limit as if all were well, while an unbuffered write returns the short count.
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size() || !file.commit())
        ThrowUnableToWrite();
}

void ProfileFile::ThrowUnableToWrite() const {
    throw EIniFileException(QStringLiteral("Unable to write to ") +
                            QDir::toNativeSeparators(FFileName));
}

void ProfileFile::ThrowRefused(const QString& what, bool tooLarge) const {
    const QString why =
        tooLarge ? QStringLiteral("он больше 64 КБ") : QStringLiteral("это не обычный файл");
    throw EIniFileException(QStringLiteral("Файл настроек «%1» %2: %3.")
                                .arg(QDir::toNativeSeparators(FFileName), what, why));
}
