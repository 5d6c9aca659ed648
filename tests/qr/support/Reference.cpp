/*
 * Encodes the same data a second time with qrcodegen, under the version, level and mask that the
 * symbol reports, and compares the two results module by module, so the encoder under test is
 * checked against an independent one.
 */
#include "support/Reference.h"

#include <qrcodegen/qrcodegen.hpp>

#include <vector>

bool SameAsReference(const TQRCode& symbol, DataMode mode, const std::string& data,
                     std::string* detail) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    std::vector<QrSegment> segments;
    switch (mode) {
        case DataMode::Numeric:
            segments.push_back(QrSegment::makeNumeric(data.c_str()));
            break;
        case DataMode::Alphanumeric:
            segments.push_back(QrSegment::makeAlphanumeric(data.c_str()));
            break;
        default:
            // Modes other than the two above, Kanji included, are compared as plain bytes.
            segments.push_back(
                QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end())));
            break;
    }
    static constexpr QrCode::Ecc kLevels[4] = {QrCode::Ecc::LOW, QrCode::Ecc::MEDIUM,
                                               QrCode::Ecc::QUARTILE, QrCode::Ecc::HIGH};
    // A symbol without a level is compared as L.
    const int ordinal = symbol.Level ? symbol.Level->Ordinal() : 0;
    // Equal minimum and maximum versions pin the size. The final false stops qrcodegen from
    // raising the level when the data would also fit a higher one, which would change the modules.
    const QrCode reference =
        QrCode::encodeSegments(segments, kLevels[ordinal], symbol.VersionNumber,
                               symbol.VersionNumber, symbol.MaskPattern, false);
    const TByteMatrix& m = *symbol.Matrix;
    if (reference.getSize() != m.Width()) {
        if (detail)
            *detail =
                "size " + std::to_string(reference.getSize()) + " vs " + std::to_string(m.Width());
        return false;
    }
    // An unset cell reads -1 and so counts as light here.
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x)
            if (reference.getModule(x, y) != (m.Cell(x, y) == 1)) {
                if (detail)
                    *detail = "module (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                return false;
            }
    return true;
}
