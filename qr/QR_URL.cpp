/*
 * Escapes text for URL use and writes it as bytes for one encoding index, leaving the other
 * indexes to the base encoder. KeepEncodable does the escaping; WriteDataBits expects that result
 * and only converts it, so raw text passed there would go out unescaped.
 */
#include "qr/QR_URL.h"

#include <string_view>

#include "text/Utf8.h"

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool IsUrlKeptChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view kPunctuation = "!#$&'()*+,-./:;=?_~@";
    return kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::u16string UrlEncodeText(const std::u16string& text) {
    const std::size_t marker = text.find(u"://");
    const std::size_t prefixLength = marker == std::u16string::npos ? 0 : marker + 1;
    std::u16string result = text.substr(0, prefixLength);
    const std::string rest = Utf16ToUtf8(std::u16string_view(text).substr(prefixLength));
    result.reserve(result.size() + rest.size() * 3);
    for (char ch : rest) {
        // Where char is signed, bytes from 0x80 up would be negative and c >> 4 would index
        // outside the digits. Byte 0xC3 gives 12 and 3, hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUrlKeptChar(c)) {
            result.push_back(c);
        } else if (c == ' ') {
            result.push_back(u'+');
        } else {
            result.push_back(u'%');
            result.push_back(kHexDigits[c >> 4]);
            result.push_back(kHexDigits[c & 15]);
        }
    }
    return result;
}

DataMode TURLEncoder::PickMode(const std::u16string& text, int& encoding) {
    return TEncoder::PickMode(UrlEncodeText(text), encoding);
}

std::u16string TURLEncoder::KeepEncodable(const std::u16string& text, DataMode mode, int encoding) {
    if (encoding != EncodingUrl) return TEncoder::KeepEncodable(text, mode, encoding);
    return UrlEncodeText(text);
}

void TURLEncoder::WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                                int encoding) {
    if (encoding != EncodingUrl) {
        TEncoder::WriteDataBits(kept, mode, bits, encoding);
        return;
    }
    // The encoded part is ASCII; a non-ASCII character can only stand in the scheme prefix,
    // where it is written in UTF-8 rather than cut to its low byte.
    const std::string bytes = Utf16ToUtf8(kept);
    bits.AddBytes(bytes);
}
