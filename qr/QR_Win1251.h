#pragma once

#include <string>

#include "qr/Encoder.h"

// Serves EncodingWin1251: the text as code page 1251 bytes; the plain encoder's rules for every
// other index.
class TWin1251Encoder : public TEncoder {
public:
    std::u16string KeepEncodable(const std::u16string& text, DataMode mode, int encoding) override;
    void WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                       int encoding) override;
};
