/*
 * Reads and updates single values in an INI-style text file while leaving the lines it does not
 * touch byte for byte as they were, unless the whole file has to change encoding. Nothing is
 * cached: each read or write loads the file afresh, splits it into lines and parses them one at a
 * time. A write edits that list of lines, turns it back into bytes and replaces the file in one
 * step.
 */
#include "voucher/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <string_view>
#include <vector>

#include "qr/QR_Win1251.h"
#include "qr/Utf8.h"

namespace {

enum class Encoding { Utf8, Win1251 };

const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kNewFileLineEnd("\r\n");

// An unchanged line is normally written back from raw, a changed one from text, so whoever edits
// text must also set changed or the edit is lost.
struct Line {
    QByteArray raw;  // as in the file, without the line break
    QByteArray end;  // "\r\n", "\n", or empty for a last line without a line break
    QString text;
    bool changed = false;
};

struct Contents {
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    QByteArray lineEnd = kNewFileLineEnd;
    std::vector<Line> lines;
};

// Reading answers both failures with the default value; writing creates a Missing file but refuses
// an Unreadable one.
enum class LoadResult { Missing, Loaded, Unreadable };

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

QString Decode(const QByteArray& raw, Encoding encoding) {
    if (encoding == Encoding::Utf8) return QString::fromUtf8(raw);
    return QString::fromStdU16String(FromWin1251(View(raw)));
}

QByteArray Encode(const QString& text, Encoding encoding) {
    if (encoding == Encoding::Utf8) return text.toUtf8();
    return QByteArray::fromStdString(ToWin1251(text.toStdU16String()));
}

// Encoding and decoding must give back the same UTF-16 units; a character lost or replaced on the
// way makes them differ.
bool FitsWin1251(const QString& text) {
    const std::u16string units = text.toStdU16String();
    const std::string bytes = ToWin1251(units);
    return FromWin1251(bytes) == units;
}

// Fills a freshly constructed Contents: lines are appended, and the defaults stand wherever the
// file gives no evidence.
LoadResult Load(const QString& fileName, Contents& contents) {
    const QFileInfo info(fileName);
    if (!info.exists()) return LoadResult::Missing;
    QFile file(fileName);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) return LoadResult::Unreadable;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return LoadResult::Unreadable;

    // The mark settles the encoding and is cut off, as it would otherwise hide a "[" at the start
    // of the first line. Without it, bytes that do not convert as UTF-8 are taken as Windows-1251.
    if (bytes.startsWith(kBom)) {
        contents.bom = true;
        bytes.remove(0, kBom.size());
    } else if (!Utf8ToUtf16(View(bytes))) {
        contents.encoding = Encoding::Win1251;
    }
    // The first line break sets the style for added lines; existing lines keep their own. A file
    // with no break keeps the CRLF default.
    const qsizetype firstBreak = bytes.indexOf('\n');
    if (firstBreak >= 0)
        contents.lineEnd = firstBreak > 0 && bytes[firstBreak - 1] == '\r' ? "\r\n" : "\n";

    // A final line break starts no extra empty line: "a\nb\n" and "a\nb" both give two lines, the
    // second differing only in its empty end.
    for (qsizetype pos = 0; pos < bytes.size();) {
        Line line;
        const qsizetype lineBreak = bytes.indexOf('\n', pos);
        if (lineBreak < 0) {
            line.raw = bytes.mid(pos);
            pos = bytes.size();
        } else {
            line.raw = bytes.mid(pos, lineBreak - pos);
            line.end = "\n";
            if (line.raw.endsWith('\r')) {
                line.raw.chop(1);
                line.end = "\r\n";
            }
            pos = lineBreak + 1;
        }
        line.text = Decode(line.raw, contents.encoding);
        contents.lines.push_back(std::move(line));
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

// The returned views point into text, so they are valid only while that string lives unmodified.
ParsedLine Parse(const QString& text) {
    ParsedLine parsed;
    const QStringView line = Trimmed(text);
    if (line.startsWith(u';')) return parsed;
    if (line.startsWith(u'[')) {
        // For "[ab]" close is 3 and the name is the 2 characters from index 1. Without a "]" the
        // rest of the line is the name.
        const qsizetype close = line.indexOf(u']');
        parsed.kind = ParsedLine::Section;
        parsed.name = Trimmed(close < 0 ? line.sliced(1) : line.sliced(1, close - 1));
        return parsed;
    }
    // Searched in the untrimmed text so that valueStart indexes the line itself: " key = 5" has
    // "=" at 5 and valueStart 7.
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

// Marked as changed because raw is empty and only text holds the content.
Line NewLine(const QString& text, const QByteArray& lineEnd) {
    return Line{QByteArray(), lineEnd, text, true};
}

// A file has one encoding, so a single changed line that does not fit Windows-1251 turns every
// line into UTF-8. No byte order mark is added then.
QByteArray Serialize(Contents& contents) {
    bool convert = false;
    if (contents.encoding == Encoding::Win1251) {
        for (const Line& line : contents.lines)
            if (line.changed && !FitsWin1251(line.text)) convert = true;
        if (convert) contents.encoding = Encoding::Utf8;
    }
    QByteArray bytes = contents.bom ? kBom : QByteArray();
    for (size_t i = 0; i < contents.lines.size(); ++i) {
        const Line& line = contents.lines[i];
        bytes += line.changed || convert ? Encode(line.text, contents.encoding) : line.raw;
        // A last line without a line break keeps it so, unless lines now follow it.
        const bool last = i + 1 == contents.lines.size();
        bytes += line.end.isEmpty() && !last ? contents.lineEnd : line.end;
    }
    return bytes;
}

}  // namespace

// Made absolute at once, so a later change of the working directory does not redirect reads and
// writes.
ProfileFile::ProfileFile(const QString& fileName)
    : fileName_(QFileInfo(fileName).absoluteFilePath()) {}

QString ProfileFile::ReadString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    Contents contents;
    if (Load(fileName_, contents) != LoadResult::Loaded) return defaultValue;
    const qsizetype header = FindSection(contents, section);
    if (header < 0) return defaultValue;
    // The search ends at the next header, so a repeated section of the same name is not consulted.
    // The first matching key wins, and an empty value is returned as empty, not as the default.
    for (size_t i = header + 1; i < contents.lines.size(); ++i) {
        const ParsedLine parsed = Parse(contents.lines[i].text);
        if (parsed.kind == ParsedLine::Section) break;
        if (parsed.kind == ParsedLine::Key && SameName(parsed.name, key))
            return parsed.value.toString();
    }
    return defaultValue;
}

void ProfileFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Contents contents;
    // A file that is there but cannot be read is not overwritten with what little is known.
    if (Load(fileName_, contents) == LoadResult::Unreadable) ThrowUnableToWrite();

    // A line break inside the value would split it into lines that later parse as keys or headers.
    // "\r\n" becomes two spaces.
    QString oneLine = value;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    std::vector<Line>& lines = contents.lines;

    const qsizetype header = FindSection(contents, section);
    if (header < 0) {
        lines.push_back(NewLine(u'[' + section + u']', contents.lineEnd));
        lines.push_back(NewLine(key + u'=' + oneLine, contents.lineEnd));
    } else {
        // Moves on to each key passed, so a new key lands after the section's last key and before
        // trailing blank lines or comments. With the header at 0, a key at 1 and a blank line at
        // 2, it is inserted at 2.
        size_t insertAfter = header;
        bool replaced = false;
        for (size_t i = header + 1; i < lines.size(); ++i) {
            const ParsedLine parsed = Parse(lines[i].text);
            if (parsed.kind == ParsedLine::Section) break;
            if (parsed.kind != ParsedLine::Key) continue;
            if (SameName(parsed.name, key)) {
                // Keeps the name's spelling and the blanks around "=", replacing everything from
                // the old value to the end of the line.
                lines[i].text = lines[i].text.first(parsed.valueStart) + oneLine;
                lines[i].changed = true;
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
    QSaveFile file(fileName_);
    // The order matters: commit, which puts the new file in place of the old, is reached only
    // after a complete write. On an earlier failure the old file stays.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size() || !file.commit())
        ThrowUnableToWrite();
}

void ProfileFile::ThrowUnableToWrite() const {
    throw EIniFileException("Unable to write to " +
                            QDir::toNativeSeparators(fileName_).toStdString());
}
