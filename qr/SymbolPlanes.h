#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/Version.h"

// One symbol's modules as bit planes: each row and each column a 192-bit set. The unmasked
// symbol is laid once by TMatrixUtil; a trial mask is then one XOR per word, and the four
// penalty rules are shifts, ANDs and population counts. Gives the same penalties, the same
// mask and the same modules as building the symbol eight times into a byte matrix.
class SymbolPlanes {
public:
    using Line = std::array<std::uint64_t, 3>;

    SymbolPlanes(const TBitArray& bits, const TErrorCorrectionLevel& level, int version);

    int Side() const { return FN; }
    int Penalty(int maskPattern) const;
    // The mask of lowest penalty, the lowest number among equals.
    int PickMask() const;
    // Writes the symbol with the given mask into a matrix of side Side().
    void Render(int maskPattern, TByteMatrix& matrix) const;

private:
    void Masked(int maskPattern, std::vector<Line>& rows, std::vector<Line>& cols) const;

    int FN;
    TErrorCorrectionLevel FLevel;
    std::vector<Line> FRowBase, FRowData, FColBase, FColData;
};
