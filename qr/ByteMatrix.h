#pragma once

#include <cstdint>
#include <vector>

using T2DByteArray = std::vector<std::vector<std::uint8_t>>;

// Grid of module cells: 0 light, 1 dark, EmptyCell not written yet. Cell (x, y) is row y,
// column x; coordinates are always given column first. Sides are at most 177.
class TByteMatrix {
public:
    static constexpr std::uint8_t EmptyCell = 255;
    static constexpr int MaxSide = 177;

    // Every cell light. Throws EQRMatrixTooLarge when a side exceeds MaxSide.
    TByteMatrix(int width, int height);

    TByteMatrix& Fill(std::uint8_t value);

    // -1 for an empty cell, else 0 or 1. No bounds checks.
    int Cell(int x, int y) const {
        const std::uint8_t v = FRows[y][x];
        return v == EmptyCell ? -1 : v;
    }
    void SetCell(int x, int y, bool value) { FRows[y][x] = value ? 1 : 0; }
    // Stores the low 8 bits, so -1 stores the empty mark.
    void SetCell(int x, int y, int value) { FRows[y][x] = static_cast<std::uint8_t>(value); }

    const T2DByteArray& RowsRef() const { return FRows; }
    T2DByteArray& RowsRef() { return FRows; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

private:
    T2DByteArray FRows;
    int FWidth;
    int FHeight;
};
