#pragma once

#include <string>
#include <string_view>

#include "qr/Encoder.h"

// Whether a code unit from U+0100 up is one of the characters of code page 1251.
bool IsWin1251Char(char16_t unit);

// Code page 1251 bytes of a text. A character the code page lacks becomes "?", the code
// page's default character.
std::string ToWin1251(const std::u16string& text);

// The text of code page 1251 bytes. The byte the code page leaves undefined (0x98) becomes
// U+FFFD, the replacement character; every other byte is one code unit.
std::u16string FromWin1251(std::string_view bytes);

// Serves EncodingWin1251: the text as code page 1251 bytes; the plain encoder's rules for every
// other index.
class TWin1251Encoder : public TEncoder {
public:
    std::u16string KeepEncodable(const std::u16string& text, DataMode mode, int encoding) override;
    void WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                       int encoding) override;
};
