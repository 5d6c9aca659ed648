/*
 * Paints a symbol as a grey picture and lets zbar read it back, which tests the symbol as a
 * scanner would meet it. The generator overload wraps its module query in a callback, the callback
 * overload paints the pixels, and the grey overload does the scan and returns the data of the
 * first QR code found.
 */
#include "support/ZbarDecode.h"

#include <zbar.h>

#include <memory>
#include <vector>

#include "qr/QRCodeGenerator.h"

std::optional<std::string> ZbarDecode(int side, const std::function<bool(int, int)>& isDark,
                                      int scale) {
    constexpr int margin = 4;
    const int pixels = (side + 2 * margin) * scale;
    // Starting from white leaves just the dark modules to paint. With side 21 and scale 4 the
    // picture is (21 + 8) * 4 = 116 pixels wide.
    std::vector<unsigned char> gray(static_cast<std::size_t>(pixels) * pixels, 255);
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column) {
            if (!isDark(row, column)) continue;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    gray[static_cast<std::size_t>((row + margin) * scale + dy) * pixels +
                         (column + margin) * scale + dx] = 0;
        }

    return ZbarDecodeGray(pixels, pixels, gray.data());
}

std::optional<std::string> ZbarDecodeGray(int width, int height, const unsigned char* pixels) {
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    // ZBAR_NONE addresses every symbology, so this switch-off must come before QR is switched on.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);

    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), width, height);
    // With a null cleanup handler zbar does not free the pixels; the caller keeps them alive
    // during the scan.
    zbar::zbar_image_set_data(image.get(), pixels, static_cast<unsigned long>(width) * height,
                              nullptr);

    // Zero means nothing was found and a negative result is an error; both give nullopt.
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return std::nullopt;
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get());
         symbol != nullptr; symbol = zbar::zbar_symbol_next(symbol)) {
        if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
        // The explicit length keeps zero bytes inside the data.
        return std::string(zbar::zbar_symbol_get_data(symbol),
                           zbar::zbar_symbol_get_data_length(symbol));
    }
    return std::nullopt;
}

std::optional<std::string> ZbarDecode(const TQRCodeGenerator& generator, int scale) {
    return ZbarDecode(
        generator.RowCount(),
        [&](int row, int column) { return generator.IsDarkModule(row, column); }, scale);
}
