/*
 * Copies a picture in 8-bit gray into the middle of a larger white buffer and has zbar read the QR
 * code from that.
 */
#include "ImageDecode.h"

#include <vector>

#include "support/ZbarDecode.h"

std::optional<std::string> DecodePicture(const QImage& picture) {
    // A light margin around the picture, as a reader sees a screen.
    constexpr int margin = 16;
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = gray.width() + 2 * margin;
    const int height = gray.height() + 2 * margin;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < gray.height(); ++y) {
        // Copied line by line: QImage pads its lines to 4 bytes, the buffer has no padding.
        const uchar* line = gray.constScanLine(y);
        std::copy(line, line + gray.width(),
                  pixels.begin() + static_cast<std::ptrdiff_t>((y + margin) * width + margin));
    }
    return ZbarDecodeGray(width, height, pixels.data());
}
