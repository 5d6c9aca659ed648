#pragma once

#include <string>

#include "qr/Encoder.h"

// Whether a code unit from U+0100 up is one of the characters of code page 1251.
bool IsWin1251Char(char16_t unit);

// Code page 1251 bytes of a text. A character the code page lacks becomes "?", the code
// page's default character.
std::string ToWin1251(const std::u16string& text);

// Serves EncodingWin1251: the text as code page 1251 bytes; the plain encoder's rules for every
// other index.
class TWin1251Encoder : public TEncoder {
public:
    std::u16string KeepEncodable(const std::u16string& text, DataMode mode, int encoding) override;
    void WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                       int encoding) override;
};
