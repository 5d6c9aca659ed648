#include "qr/Encoder.h"

#include <string>

#include "text/Utf8.h"

namespace {

// Values of the alphanumeric set, indexed by code unit 0..95; -1 outside the set.
constexpr int kAlphanumericTable[96] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x00
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x10
    36, -1, -1, -1, 37, 38, -1, -1, -1, -1, 39, 40, -1, 41, 42, 43,  // 0x20  $%  *+ -./
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  44, -1, -1, -1, -1, -1,  // 0x30 digits :
    -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,  // 0x40 A..O
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, -1, -1, -1, -1, -1,  // 0x50 P..Z
};

bool IsDigit(char16_t u) {
    return u >= u'0' && u <= u'9';
}

}  // namespace

// The bound is tested before the lookup because the table ends at 95; lower-case letters from 'a'
// (97) on therefore give -1.
int TEncoder::AlphanumericValue(char16_t unit) {
    return unit < 96 ? kAlphanumericTable[unit] : -1;
}

// A fixed encoding is obeyed without looking at the text. The automatic rule tries the densest
// mode first: "123" is numeric, "12A" alphanumeric, "12a" Latin-1 bytes. `encoding` is rewritten
// only when that rule reaches byte mode, so it stays EncodingAuto for the two denser modes. Empty
// text fails all three tests and ends as UTF-8 with BOM.
DataMode TEncoder::PickMode(const std::u16string& text, int& encoding) {
    switch (encoding) {
        case EncodingAuto:
            break;
        case EncodingNumeric:
            return DataMode::Numeric;
        case EncodingAlphanumeric:
            return DataMode::Alphanumeric;
        // Covers indices that KeepEncodable and WriteEightBit do not handle, for which they keep
        // and write nothing; a descendant adding such an encoding needs its own filter and writer.
        default:
            return DataMode::EightBitByte;
    }
    bool allDigits = !text.empty();
    for (char16_t u : text)
        if (!IsDigit(u)) {
            allDigits = false;
            break;
        }
    if (allDigits) return DataMode::Numeric;

    bool allAlphanumeric = !text.empty();
    for (char16_t u : text)
        if (AlphanumericValue(u) < 0) {
            allAlphanumeric = false;
            break;
        }
    if (allAlphanumeric) return DataMode::Alphanumeric;

    bool allLatin1 = !text.empty();
    for (char16_t u : text)
        if (u > 0xFF) {
            allLatin1 = false;
            break;
        }
    encoding = allLatin1 ? EncodingLatin1 : EncodingUtf8Bom;
    return DataMode::EightBitByte;
}

// Unsuitable units are removed, not replaced: "12-3" in numeric mode becomes "123". The UTF-8
// encodings return the text whole.
std::u16string TEncoder::KeepEncodable(const std::u16string& text, DataMode mode, int encoding) {
    if (mode == DataMode::EightBitByte && (encoding == EncodingUtf8Bom || encoding == EncodingUtf8))
        return text;
    std::u16string kept;
    kept.reserve(text.size());
    for (char16_t u : text) {
        bool keep = false;
        if (mode == DataMode::Numeric)
            keep = IsDigit(u);
        else if (mode == DataMode::Alphanumeric)
            keep = AlphanumericValue(u) >= 0;
        else if (mode == DataMode::EightBitByte)
            keep = encoding == EncodingLatin1 && u <= 0xFF;
        if (keep) kept.push_back(u);
    }
    return kept;
}

void TEncoder::WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                             int encoding) {
    switch (mode) {
        case DataMode::Numeric:
            WriteNumeric(kept, bits);
            break;
        case DataMode::Alphanumeric:
            WriteAlphanumeric(kept, bits);
            break;
        case DataMode::EightBitByte:
            WriteEightBit(kept, bits, encoding);
            break;
        default:
            break;
    }
}

// Three digits take 10 bits, a remaining pair 7 and a single digit 4, so "12345" becomes 123 in 10
// bits and 45 in 7. Fixed widths preserve leading zeros: "007" is 7 in 10 bits.
void TEncoder::WriteNumeric(const std::u16string& kept, TBitArray& bits) {
    const std::size_t n = kept.size();
    bits.ReserveBits(bits.BitLength() + static_cast<int>(n / 3 * 10 + 7));
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3)
        bits.AddBits((kept[i] - u'0') * 100u + (kept[i + 1] - u'0') * 10u + (kept[i + 2] - u'0'),
                     10);
    if (n - i == 2)
        bits.AddBits((kept[i] - u'0') * 10u + (kept[i + 1] - u'0'), 7);
    else if (n - i == 1)
        bits.AddBits(kept[i] - u'0', 4);
}

// A pair is packed as a base-45 number: "AB" gives 45 * 10 + 11 = 461, and the largest, 2024,
// still fits 11 bits. A unit outside the set ends the writing, leaving earlier pairs in place.
void TEncoder::WriteAlphanumeric(const std::u16string& kept, TBitArray& bits) {
    const std::size_t n = kept.size();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const int a = AlphanumericValue(kept[i]);
        const int b = AlphanumericValue(kept[i + 1]);
        if (a < 0 || b < 0) return;
        bits.AddBits(static_cast<std::uint32_t>(45 * a + b), 11);
    }
    if (i < n) {
        const int a = AlphanumericValue(kept[i]);
        if (a < 0) return;
        bits.AddBits(static_cast<std::uint32_t>(a), 6);
    }
}

void TEncoder::WriteEightBit(const std::u16string& kept, TBitArray& bits, int encoding) {
    std::string bytes;
    switch (encoding) {
        case EncodingLatin1:
            bytes.reserve(kept.size());
            for (char16_t u : kept) bytes.push_back(static_cast<char>(u & 0xFF));
            break;
        case EncodingUtf8Bom:
            // The mark goes in first because AppendUtf8 adds behind it; its three bytes then count
            // towards the payload length.
            bytes = "\xEF\xBB\xBF";
            AppendUtf8(kept, bytes);
            break;
        case EncodingUtf8:
            AppendUtf8(kept, bytes);
            break;
        default:
            return;
    }
    bits.AddBytes(bytes);
}
