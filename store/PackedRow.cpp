/*
 * Packs a row's values into one byte string and reads them back. Each value is a kind byte and its
 * content: nothing, 4 or 8 raw bytes, or a length and that many bytes. There is no index, so a
 * single field is reached by skipping those before it, and Skip must advance exactly as far as
 * Next. The reader does not look for the end, so callers must not ask for more values than were
 * packed. TPackedBlocks stores packed rows together in large blocks.
 */
#include "store/PackedRow.h"

#include <algorithm>
#include <cstring>

QVariant TPackedReader::Next() {
    switch (TPackedKind(*FData++)) {
        case TPackedKind::Null:
            return QVariant();
        case TPackedKind::Int32:
            return QVariant(int(Raw<qint32>()));
        case TPackedKind::Int64:
            return QVariant(qlonglong(Raw<qint64>()));
        case TPackedKind::Real:
            return QVariant(Raw<double>());
        case TPackedKind::Text: {
            const quint32 length = Length();
            const QString text = QString::fromUtf8(FData, qsizetype(length));
            FData += length;
            return QVariant(text);
        }
        case TPackedKind::Blob: {
            const quint32 length = Length();
            QByteArray bytes(FData, qsizetype(length));
            FData += length;
            return QVariant(bytes);
        }
    }
    return QVariant();
}

void TPackedReader::Skip() {
    switch (TPackedKind(*FData++)) {
        case TPackedKind::Null:
            return;
        case TPackedKind::Int32:
            FData += 4;
            return;
        case TPackedKind::Int64:
        case TPackedKind::Real:
            FData += 8;
            return;
        case TPackedKind::Text:
        case TPackedKind::Blob:
            // Length itself moves FData past the count. C++17 evaluates the right side first, so
            // the jump starts at the content.
            FData += Length();
            return;
    }
}

template <typename T>
T TPackedReader::Raw() {
    // memcpy, because the value may lie at an unaligned address.
    T value;
    std::memcpy(&value, FData, sizeof value);
    FData += sizeof value;
    return value;
}

quint32 TPackedReader::Length() {
    quint32 length = 0;
    // Seven bits a byte, lowest first, the high bit saying that more follow: AC 02 is 44 + (2 <<
    // 7) = 300.
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*FData++);
        length |= quint32(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return length;
    }
}

QByteArray PackValues(const std::vector<QVariant>& values) {
    // Packed into a buffer kept between calls, then copied once at its final size.
    thread_local QByteArray scratch;
    scratch.clear();
    TPackedWriter writer(scratch);
    for (const QVariant& value : values) writer.Value(value);
    return QByteArray(scratch.constData(), scratch.size());
}

std::vector<QVariant> UnpackValues(const QByteArray& packed, size_t count) {
    // An empty string stands for a row of nulls, as in UnpackValue.
    if (packed.isEmpty()) return std::vector<QVariant>(count);
    std::vector<QVariant> values;
    values.reserve(count);
    TPackedReader reader(packed);
    for (size_t i = 0; i < count; ++i) values.push_back(reader.Next());
    return values;
}

QVariant UnpackValue(const QByteArray& packed, int field) {
    if (packed.isEmpty()) return QVariant();
    TPackedReader reader(packed);
    for (int i = 0; i < field; ++i) reader.Skip();
    return reader.Next();
}

QByteArray TPackedBlocks::Keep(std::string_view packed) {
    constexpr qsizetype kBlockSize = 1 << 20;
    const auto size = qsizetype(packed.size());
    if (size == 0) return QByteArray();
    // What is left of the old block is given up. A row above 1 MiB gets a block of its own size.
    if (size > FFreeSize) {
        const qsizetype blockSize = std::max(kBlockSize, size);
        FBlocks.push_back(std::make_unique<char[]>(size_t(blockSize)));
        FFree = FBlocks.back().get();
        FFreeSize = blockSize;
    }
    std::memcpy(FFree, packed.data(), packed.size());
    // No copy: the result points into the block and is valid only until Clear or the end of this
    // object.
    const QByteArray kept = QByteArray::fromRawData(FFree, size);
    FFree += size;
    FFreeSize -= size;
    return kept;
}

void TPackedBlocks::Clear() {
    FBlocks.clear();
    FFree = nullptr;
    FFreeSize = 0;
}
