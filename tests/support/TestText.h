#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <ostream>

// How GoogleTest prints Qt's values in a failure: a text in quotes (UTF-8), a value as its type and
// its text, a null or invalid value as NULL. Found by argument-dependent lookup, so every test that
// compares QStrings or QVariants includes this header.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QVariant& value, std::ostream* out);

// Writes `bytes` as the whole content of the file at `path`; throws std::runtime_error naming the
// file when it cannot, so that a test whose preparation failed stops there.
void WriteBytes(const QString& path, const QByteArray& bytes);
// The file's bytes; an empty array with exists false when there is no file.
QByteArray ReadBytes(const QString& path, bool* exists = nullptr);

// The locale of the cash desk: Russian in Russia, a comma before the kopecks.
QLocale RussianDeskLocale();
