// The QR encoder on any text, in each of its encodings: a symbol, or the encoder's own refusal of
// a text too long for the largest symbol; nothing else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qr/QRCodeGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    TQRCodeGenerator generator;
    generator.SetEncodingIndex(data[0] % 8);
    try {
        generator.SetText(text);
    } catch (const std::logic_error&) {
        // The encoder's refusal of what no symbol holds.
    }
    return 0;
}
