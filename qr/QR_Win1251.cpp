/*
 * Converts between UTF-16 and code page 1251 through one table for the upper 128 bytes, the lower
 * half being ASCII in both. The encoder uses it in two stages: KeepEncodable drops characters it
 * cannot serve, then WriteDataBits turns the rest into one byte each.
 */
#include "qr/QR_Win1251.h"

#include <array>

namespace {

// Code page 1251, bytes 0x80 to 0xFF; 0 where the code page defines no character (0x98).
constexpr char16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

constexpr char kDefaultChar = '?';

// The byte for a code unit, or 0 when code page 1251 has none (U+0000 is handled by callers).
unsigned char ByteFor(char16_t unit) {
    // ASCII is answered before the search, so U+0000 cannot match the empty table slot and come
    // back as 0x98.
    if (unit < 0x80) return static_cast<unsigned char>(unit);
    // The position in the table gives the byte: U+0410 stands at index 64, hence 0x80 + 64 = 0xC0.
    for (int i = 0; i < 128; ++i)
        if (kUpperHalf[i] == unit) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

}  // namespace

bool IsWin1251Char(char16_t unit) {
    // Units below U+0100 are refused even when the code page has them, such as U+00A9;
    // KeepEncodable accepts that range by its own test.
    return unit >= 0x100 && ByteFor(unit) != 0;
}

std::string ToWin1251(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t u : text) {
        // ByteFor returns 0 both for U+0000 and for a missing character, so the real zero is
        // written here before it could turn into "?".
        if (u == 0) {
            bytes.push_back('\0');
            continue;
        }
        const unsigned char b = ByteFor(u);
        // One byte per code unit, so a surrogate pair becomes two "?".
        bytes.push_back(b != 0 ? static_cast<char>(b) : kDefaultChar);
    }
    return bytes;
}

std::u16string FromWin1251(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text.push_back(b);
            continue;
        }
        const char16_t unit = kUpperHalf[b - 0x80];
        text.push_back(unit != 0 ? unit : u'\uFFFD');
    }
    return text;
}

std::u16string TWin1251Encoder::KeepEncodable(const std::u16string& text, DataMode mode,
                                              int encoding) {
    // For this encoding, units below U+0100 stay even if the code page lacks them: U+00E9 is kept
    // and later written as "?". From U+0100 up, units without a byte are dropped, surrogates
    // included.
    if (encoding != EncodingWin1251) return TEncoder::KeepEncodable(text, mode, encoding);
    std::u16string kept;
    kept.reserve(text.size());
    for (char16_t u : text)
        if (u < 0x100 || IsWin1251Char(u)) kept.push_back(u);
    return kept;
}

void TWin1251Encoder::WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                                    int encoding) {
    // Must test the same index as KeepEncodable, so that text filtered for the code page is also
    // written in it.
    if (encoding != EncodingWin1251) {
        TEncoder::WriteDataBits(kept, mode, bits, encoding);
        return;
    }
    const std::string bytes = ToWin1251(kept);
    bits.AddBytes(bytes);
}
