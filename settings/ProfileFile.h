#pragma once

#include <QString>

#include "errors/OperatorError.h"

// A settings file that cannot be used. A write the system refused: "Unable to write to " followed
// by the file's full path. A file that is no settings file, read or written: a Russian text that
// names the file and says why.
class EIniFileException : public EOperatorError {
public:
    using EOperatorError::EOperatorError;
};

// A Windows profile (INI) file, read and written key by key as the Windows profile-string
// functions do: every read looks at the file as it is now, every write rewrites it at once.
//
// Reading: section and key names compare case-insensitively; blanks around names and values are
// trimmed; a value is everything after the first "=" of its line; lines starting with ";" are
// comments. The first section of a name and its first key of a name count. A missing file,
// section or key yields the default; a key present with an empty value yields an empty text. A
// folder or a file the program may not read yields the default too. Only a regular file of at
// most 64 KiB is read: any other (a FIFO, a device, a link to one, a larger file) throws
// EIniFileException, on a read and on a write alike, and is left as it is. A value holding a
// control character (a NUL, an escape; a tab aside) is refused with EIniFileException.
// Quotes around a value are kept as part of it, so every value reads back as it was written.
//
// Writing: the key's line gets the new value (its name as spelt in the file and the blanks around
// "=" stay); a missing key is added after the last key of its section, a missing section with the
// key is appended at the end of the file, and a missing file is created. Every other line stays
// byte for byte, in its place. Line breaks in a value are written as blanks (a value is one line).
// The file is replaced atomically: after a crash it is the old file or the new one. A refused
// write throws EIniFileException and leaves the old file as it was.
//
// Encoding. A file that starts with a byte-order mark is UTF-8, UTF-16 LE (Notepad's "Unicode")
// or UTF-16 BE throughout, and is written back so, its mark kept. Any other file is read line by
// line: a line that is valid UTF-8 as UTF-8, any other as Windows-1251 in the mapping in which
// every byte has a character (0x98 is U+0098), so that a file mixing the two (a comment saved by
// another editor) reads right. A write leaves every line it does not change byte for byte, and a
// key whose line would read the same is not rewritten. The lines it writes take the file's
// encoding: UTF-8 for a file whose bytes are all valid UTF-8 (a plain ASCII file among them),
// Windows-1251 otherwise, as the Windows program wrote it, and UTF-8 for a line that Windows-1251
// cannot hold, which the line-by-line reading then reads right. Line ends follow the file's first
// line break (CR LF or LF). A new file is UTF-8 without a byte-order mark, with CR LF line ends.
class ProfileFile {
public:
    // Nothing is read or created yet; a relative path is taken from the current directory.
    explicit ProfileFile(const QString& fileName);

    // The file's full path.
    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    void WriteString(const QString& section, const QString& key, const QString& value);

private:
    [[noreturn]] void ThrowUnableToWrite() const;
    // `what`: "не прочитан" or "не записан"; why: not a regular file, or larger than allowed.
    [[noreturn]] void ThrowRefused(const QString& what, bool tooLarge) const;

    QString FFileName;
};
