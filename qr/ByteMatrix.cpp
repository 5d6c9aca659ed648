/*
 * Allocates the cell grid one vector per row, refusing oversized sides before allocation and
 * turning negative sides into an empty grid.
 */
#include "qr/ByteMatrix.h"

#include <algorithm>

#include "qr/QRError.h"

TByteMatrix::TByteMatrix(int width, int height) {
    if (width > MaxSide || height > MaxSide) throw EQRMatrixTooLarge();
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    FRows.assign(FHeight, std::vector<std::uint8_t>(FWidth, 0));
}

TByteMatrix& TByteMatrix::Fill(std::uint8_t value) {
    for (auto& row : FRows) std::fill(row.begin(), row.end(), value);
    return *this;
}
