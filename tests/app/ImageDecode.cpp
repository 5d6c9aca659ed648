#include "ImageDecode.h"

#include <zbar.h>

#include <memory>
#include <vector>

std::optional<std::string> DecodePicture(const QImage& picture) {
    // A light margin around the picture, as a reader sees a screen.
    constexpr int margin = 16;
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = gray.width() + 2 * margin;
    const int height = gray.height() + 2 * margin;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* line = gray.constScanLine(y);
        std::copy(line, line + gray.width(),
                  pixels.begin() + static_cast<std::ptrdiff_t>((y + margin) * width + margin));
    }
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), width, height);
    zbar::zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return std::nullopt;
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image.get()); s != nullptr;
         s = zbar::zbar_symbol_next(s))
        if (zbar::zbar_symbol_get_type(s) == zbar::ZBAR_QRCODE)
            return std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    return std::nullopt;
}
