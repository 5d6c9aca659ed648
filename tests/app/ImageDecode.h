#pragma once

#include <QImage>
#include <optional>
#include <string>

// Decodes the QR code in a picture with zbar, an independent reader: the raw bytes of its data,
// or nothing when zbar finds no QR code.
std::optional<std::string> DecodePicture(const QImage& picture);
