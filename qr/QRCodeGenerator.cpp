/*
 * Keeps a text and the module grid made from it. Recompute creates a fresh encoder from the
 * registry, lets it fill a TQRCode and copies the matrix and the chosen parameters into the
 * fields. An open change bracket turns Recompute into a no-op, so the closing EndChanges has to
 * ask for the rebuild.
 */
#include "qr/QRCodeGenerator.h"

TQRCodeGenerator::TQRCodeGenerator() = default;

void TQRCodeGenerator::SetEncoderClass(int index, TEncoderClass encoderClass) {
    if (index < 0) return;
    const auto at = static_cast<std::size_t>(index);
    if (at < FRegistry.size()) {
        FRegistry[at] = encoderClass;
        return;
    }
    // Pads the gap with nulls, which CurrentEncoderClass answers with the plain encoder: index 5
    // in a registry of 2 gives 6 entries, 2 to 4 null.
    FRegistry.resize(at, nullptr);
    FRegistry.push_back(encoderClass);
}

TEncoderClass TQRCodeGenerator::CurrentEncoderClass() const {
    const auto at = static_cast<std::size_t>(FEncodingIndex);
    if (at < FRegistry.size() && FRegistry[at] != nullptr) return FRegistry[at];
    return EncoderClassOf<TEncoder>();
}

void TQRCodeGenerator::SetText(const std::u16string& text) {
    if (text == FText) return;
    FText = text;
    Recompute();
}

void TQRCodeGenerator::EndChanges(bool recompute) {
    if (FChangeDepth > 0) --FChangeDepth;
    // Brackets nest, so only the outermost close rebuilds.
    if (recompute && FChangeDepth == 0) Recompute();
}

void TQRCodeGenerator::SetQuietZoneWidth(int width) {
    FQuietZoneWidth = width < 0 ? 0 : width;
    if (!FModules.Empty()) {
        FRowCount = FModules.Rows() + 2 * FQuietZoneWidth;
        FColumnCount = FModules.Columns() + 2 * FQuietZoneWidth;
    }
}

void TQRCodeGenerator::Recompute() {
    if (FChangeDepth > 0) return;
    TErrorCorrectionLevel level;
    level.SetOrdinal(FCorrectionLevel);
    const std::unique_ptr<TEncoder> encoder = CurrentEncoderClass()->Create();
    TQRCode result;
    FEncodedText.clear();
    int encoding = FEncodingIndex;
    // Work on a copy of the index: the pipeline's automatic rule settles on one of its own.
    FEncodedText = encoder->EncodeSymbol(FText, encoding, level, result);

    if (result.Matrix) {
        const TByteMatrix& matrix = *result.Matrix;
        const int n = matrix.Width();
        FModules.Resize(n, n);
        const T2DByteArray& rows = matrix.RowsRef();
        // The matrix is indexed row first, the module grid column first.
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) FModules.Set(x, y, rows[y][x] == 1);
    }
    FRowCount = FModules.Rows() + 2 * FQuietZoneWidth;
    FColumnCount = FModules.Columns() + 2 * FQuietZoneWidth;
    FVersion = result.VersionNumber;
    FMask = result.MaskPattern;
    FMode = result.Mode;
    FChosenEncoding = result.Encoding;
}

bool TQRCodeGenerator::IsDarkModule(int row, int column) const {
    const int y = row - FQuietZoneWidth;
    const int x = column - FQuietZoneWidth;
    // The counts include both margins. With a quiet zone of 4 and 21 modules, rows 4 to 24 of 29
    // reach the symbol; the rest is light.
    if (y < 0 || x < 0 || y >= FRowCount - 2 * FQuietZoneWidth ||
        x >= FColumnCount - 2 * FQuietZoneWidth)
        return false;
    return FModules.At(x, y);
}
