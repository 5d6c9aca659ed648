#pragma once

#include <string>

#include "qr/DataMode.h"
#include "qr/QRCode.h"

// Encodes `data` with qrcodegen as one segment of the given mode, forced to `version`, the
// level ordinal (0 L .. 3 H) and `mask`, and reports whether every module equals the
// corresponding cell of `symbol`'s matrix. On a difference, `detail` says where.
bool SameAsReference(const TQRCode& symbol, DataMode mode, const std::string& data,
                     std::string* detail = nullptr);
