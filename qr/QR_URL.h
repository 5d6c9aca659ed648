#pragma once

#include <string>

#include "qr/Encoder.h"

// Percent-encodes the part of a URL after its scheme ("scheme:" is kept as it stands): the
// unreserved and reserved URL characters stay, a space becomes "+", every other byte of the
// UTF-8 form becomes "%XX".
std::u16string UrlEncodeText(const std::u16string& text);

// Serves EncodingUrl: the URL-encoded text, one byte per character; the plain encoder's rules
// for every other index.
class TURLEncoder : public TEncoder {
public:
    DataMode PickMode(const std::u16string& text, int& encoding) override;
    std::u16string KeepEncodable(const std::u16string& text, DataMode mode, int encoding) override;
    void WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                       int encoding) override;
};
