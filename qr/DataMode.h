#pragma once

#include <cstdint>

// QR data modes by ordinal; the ordinals index the mode indicator and count width tables.
enum class DataMode : std::uint8_t {
    Terminator = 0,
    Numeric = 1,
    Alphanumeric = 2,
    StructuredAppend = 3,
    EightBitByte = 4,
    ECI = 5,
    Kanji = 6,
    FNC1First = 7,
    FNC1Second = 8,
    Hanzi = 9,
};

// Encoding indices: which rule turns text into data bits.
constexpr int EncodingAuto = 0;
constexpr int EncodingNumeric = 1;
constexpr int EncodingAlphanumeric = 2;
constexpr int EncodingLatin1 = 3;
constexpr int EncodingUtf8Bom = 4;
constexpr int EncodingUtf8 = 5;
constexpr int EncodingUrl = 6;
constexpr int EncodingWin1251 = 7;
