#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Decodes a symbol with zbar, an independent reader, and returns the raw bytes of its data
// (no text conversion), or nothing when zbar finds no QR code. `isDark(row, column)` covers
// `side` modules including any quiet zone; each module becomes scale x scale pixels and a light
// margin of four modules is added around the picture.
std::optional<std::string> ZbarDecode(int side, const std::function<bool(int, int)>& isDark,
                                      int scale = 4);

// The same for an 8-bit grey picture, row by row (0 black, 255 white), as it stands.
std::optional<std::string> ZbarDecodeGray(int width, int height, const unsigned char* pixels);

class TQRCodeGenerator;
std::optional<std::string> ZbarDecode(const TQRCodeGenerator& generator, int scale = 4);
