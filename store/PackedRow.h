#pragma once

#include <QByteArray>
#include <QVariant>
#include <QtGlobal>
#include <memory>
#include <string_view>
#include <vector>

// A row's values packed one after another: a kind byte, then for an integer its 4 or 8 bytes,
// for a real its 8 bytes, for a text or a blob a 7-bit-group length and the UTF-8 bytes or the
// bytes. One allocation per row instead of a QVariant array and a string per field, so that a
// large register stays small. An empty packing stands for a row of nulls.
enum class TPackedKind : char { Null, Int32, Int64, Real, Text, Blob };

// Appends packed values to `Bytes` (a QByteArray or a std::string). An engine packs its result
// columns with the typed appenders, straight from the column and byte for byte as Value packs
// the same value held in a QVariant.
template <typename Bytes>
class TPackedWriter {
public:
    explicit TPackedWriter(Bytes& out) : FOut(out) {}

    void Null() { FOut.push_back(char(TPackedKind::Null)); }
    void Int32(qint32 value) {
        FOut.push_back(char(TPackedKind::Int32));
        Raw(value);
    }
    void Int64(qint64 value) {
        FOut.push_back(char(TPackedKind::Int64));
        Raw(value);
    }
    void Real(double value) {
        FOut.push_back(char(TPackedKind::Real));
        Raw(value);
    }
    void Text(const char* utf8, qsizetype size) { Sized(TPackedKind::Text, utf8, size); }
    void Blob(const char* bytes, qsizetype size) { Sized(TPackedKind::Blob, bytes, size); }

    // Null for an invalid or null value; int as Int32; the other integers as Int64; double as
    // Real; QByteArray as Blob; any other type as its text.
    void Value(const QVariant& value) {
        if (!value.isValid() || value.isNull()) {
            Null();
            return;
        }
        switch (value.typeId()) {
            case QMetaType::Int:
                Int32(qint32(value.toInt()));
                return;
            case QMetaType::LongLong:
            case QMetaType::Long:
            case QMetaType::UInt:
                Int64(qint64(value.toLongLong()));
                return;
            case QMetaType::Double:
                Real(value.toDouble());
                return;
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                Blob(bytes.constData(), bytes.size());
                return;
            }
            default: {
                const QByteArray text = value.toString().toUtf8();
                Text(text.constData(), text.size());
                return;
            }
        }
    }

private:
    template <typename T>
    void Raw(const T& value) {
        FOut.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void Sized(TPackedKind kind, const char* bytes, qsizetype size) {
        FOut.push_back(char(kind));
        auto length = quint32(size);
        while (length >= 0x80) {
            FOut.push_back(char(0x80 | (length & 0x7f)));
            length >>= 7;
        }
        FOut.push_back(char(length));
        FOut.append(bytes, size);
    }

    Bytes& FOut;
};

// Reads packed values in order. It trusts the packing: the values are read as many as were
// packed, no more.
class TPackedReader {
public:
    explicit TPackedReader(const QByteArray& packed) : FData(packed.constData()) {}

    // Null as an invalid QVariant, Int32 as int, Int64 as qlonglong, Real as double, Text as
    // QString, Blob as QByteArray.
    QVariant Next();
    void Skip();

private:
    template <typename T>
    T Raw();
    quint32 Length();

    const char* FData;
};

// Exactly the bytes needed, for a row that keeps them.
QByteArray PackValues(const std::vector<QVariant>& values);
// The first `count` values; `count` nulls for an empty packing.
std::vector<QVariant> UnpackValues(const QByteArray& packed, size_t count);
// Value number `field`, from 0; null for an empty packing.
QVariant UnpackValue(const QByteArray& packed, int field);

// Keeps packed rows in large blocks rather than in one allocation per row. A kept row refers
// into its block, which lives until Clear.
class TPackedBlocks {
public:
    QByteArray Keep(std::string_view packed);
    void Clear();

private:
    std::vector<std::unique_ptr<char[]>> FBlocks;
    char* FFree = nullptr;
    qsizetype FFreeSize = 0;
};
