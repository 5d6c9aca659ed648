/*
 * Drops what code page 1251 cannot hold, then writes the rest as its bytes, for one encoding
 * index; the base encoder handles the others.
 */
#include "qr/QR_Win1251.h"

#include "text/Win1251.h"

std::u16string TWin1251Encoder::KeepEncodable(const std::u16string& text, DataMode mode,
                                              int encoding) {
    if (encoding != EncodingWin1251) return TEncoder::KeepEncodable(text, mode, encoding);
    std::u16string kept;
    kept.reserve(text.size());
    // Units below 0x100 skip the table test; others failing it vanish silently, so the result may
    // be shorter or empty.
    for (char16_t u : text)
        if (u < 0x100 || IsWin1251Char(u)) kept.push_back(u);
    return kept;
}

void TWin1251Encoder::WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                                    int encoding) {
    if (encoding != EncodingWin1251) {
        TEncoder::WriteDataBits(kept, mode, bits, encoding);
        return;
    }
    const std::string bytes = ToWin1251(kept);
    bits.AddBytes(bytes);
}
