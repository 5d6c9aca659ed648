/*
 * Draws a QR symbol into a square matrix whose undecided cells hold -1. BuildSymbol goes from the
 * fixed patterns to the format and version words and places the data last, because PlaceDataBits
 * fills whatever cells are still -1. Both words end in check bits from BCHRemainder. Overlaps and
 * wrong lengths set Failed, which nothing here clears, so a reused builder keeps an earlier
 * failure.
 */
#include "qr/MatrixUtil.h"

namespace {

constexpr int kFinderPatternTable[7][7] = {
    {1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 0, 1},
    {1, 0, 1, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1},
};

constexpr int kAlignmentPatternTable[5][5] = {
    {1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1},
};

// First copy of the format information: entry i receives bit i of the 15-bit word.
constexpr int kFormatCellTable[15][2] = {
    {8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
    {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8},
};

constexpr int kFormatGenerator = 0x537;
// XORed over the format word so that level bits 0 with mask pattern 0, otherwise all zeros, still
// give some dark modules.
constexpr int kFormatMask = 0x5412;
constexpr int kVersionGenerator = 0x1F25;

bool IsEmpty(const TByteMatrix& m, int x, int y) {
    return m.Cell(x, y) == -1;
}

}  // namespace

void TMatrixUtil::BuildSymbol(const TBitArray& dataBits, const TErrorCorrectionLevel& level,
                              int version, int maskPattern, TByteMatrix& matrix) {
    ClearToEmpty(matrix);
    PlaceFunctionPatterns(version, matrix);
    PlaceFormatInfo(level, maskPattern, matrix);
    PlaceVersionInfo(version, matrix);
    PlaceDataBits(dataBits, maskPattern, matrix);
}

void TMatrixUtil::ClearToEmpty(TByteMatrix& matrix) {
    matrix.Fill(TByteMatrix::EmptyCell);
}

void TMatrixUtil::PlaceFunctionPatterns(int version, TByteMatrix& matrix) {
    PlaceFindersAndSeparators(matrix);
    PlaceDarkModule(matrix);
    // Must precede the timing patterns: from version 7 up some alignment centres lie on row or
    // column 6, and a timing module there would make them look taken and be skipped.
    PlaceAlignmentPatterns(version, matrix);
    PlaceTimingPatterns(matrix);
}

void TMatrixUtil::PlaceFinder(int x, int y, TByteMatrix& matrix) {
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            if (!IsEmpty(matrix, x + c, y + r)) {
                Failed = true;
                return;
            }
            matrix.SetCell(x + c, y + r, kFinderPatternTable[r][c]);
        }
}

void TMatrixUtil::PlaceAlignment(int x, int y, TByteMatrix& matrix) {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            if (!IsEmpty(matrix, x + c, y + r)) {
                Failed = true;
                return;
            }
            matrix.SetCell(x + c, y + r, kAlignmentPatternTable[r][c]);
        }
}

void TMatrixUtil::PlaceSeparator(int x, int y, int length, bool horizontal, TByteMatrix& matrix) {
    for (int i = 0; i < length; ++i) {
        const int cx = horizontal ? x + i : x;
        const int cy = horizontal ? y : y + i;
        if (!IsEmpty(matrix, cx, cy)) {
            Failed = true;
            return;
        }
        matrix.SetCell(cx, cy, 0);
    }
}

void TMatrixUtil::PlaceFindersAndSeparators(TByteMatrix& matrix) {
    const int w = matrix.Width();
    const int h = matrix.Height();
    PlaceFinder(0, 0, matrix);
    PlaceFinder(w - 7, 0, matrix);
    PlaceFinder(0, w - 7, matrix);
    // The horizontal strips are 8 long and include the corner module, so the vertical ones stop at
    // 7; one more would hit a filled cell and set Failed.
    PlaceSeparator(0, 7, 8, true, matrix);
    PlaceSeparator(w - 8, 7, 8, true, matrix);
    PlaceSeparator(0, w - 8, 8, true, matrix);
    PlaceSeparator(7, 0, 7, false, matrix);
    PlaceSeparator(h - 8, 0, 7, false, matrix);
    PlaceSeparator(7, h - 7, 7, false, matrix);
}

void TMatrixUtil::PlaceDarkModule(TByteMatrix& matrix) {
    const int y = matrix.Height() - 8;
    if (matrix.Cell(8, y) == 0) {
        Failed = true;
        return;
    }
    matrix.SetCell(8, y, 1);
}

void TMatrixUtil::PlaceAlignmentPatterns(int version, TByteMatrix& matrix) {
    if (version < 2) return;
    const std::unique_ptr<TVersion> v = VersionByNumber(version);
    if (!v) return;
    // Every pair of centres is tried, and those falling inside a finder are skipped. Version 2 has
    // centres 6 and 18: only (18, 18) is free, and its pattern starts at (16, 16).
    const TIntegerArray& centres = v->AlignmentCentres();
    for (int cy : centres)
        for (int cx : centres)
            if (IsEmpty(matrix, cx, cy)) PlaceAlignment(cx - 2, cy - 2, matrix);
}

void TMatrixUtil::PlaceTimingPatterns(TByteMatrix& matrix) {
    for (int i = 8; i <= matrix.Width() - 9; ++i) {
        const int value = (i + 1) % 2;
        if (IsEmpty(matrix, i, 6)) matrix.SetCell(i, 6, value);
        if (IsEmpty(matrix, 6, i)) matrix.SetCell(6, i, value);
    }
}

// The second copy runs leftwards along row 8 from the right edge, then down column 8 to the
// bottom. With side 21, bit 7 lands on (13, 8) and bit 8 on (8, 14), just below the dark module.
void TMatrixUtil::FormatCell(int i, int side, bool secondCopy, int& x, int& y) {
    if (!secondCopy) {
        x = kFormatCellTable[i][0];
        y = kFormatCellTable[i][1];
    } else if (i < 8) {
        x = side - 1 - i;
        y = 8;
    } else {
        x = 8;
        y = side - 7 + (i - 8);
    }
}

void TMatrixUtil::PlaceFormatInfo(const TErrorCorrectionLevel& level, int maskPattern,
                                  TByteMatrix& matrix) {
    TBitArray bits;
    MakeFormatBits(level, maskPattern, bits);
    if (bits.BitLength() != 15) Failed = true;
    for (int i = 0; i < 15; ++i) {
        // The word is stored most significant bit first, so index 14 is its bit 0.
        const bool bit = bits.Bit(14 - i);
        int x, y;
        FormatCell(i, matrix.Width(), false, x, y);
        matrix.SetCell(x, y, bit);
        FormatCell(i, matrix.Width(), true, x, y);
        matrix.SetCell(x, y, bit);
    }
}

void TMatrixUtil::PlaceVersionInfo(int version, TByteMatrix& matrix) {
    if (version < 7) return;
    TBitArray bits;
    MakeVersionBits(version, bits);
    if (bits.BitLength() != 18) Failed = true;
    const int h = matrix.Height();
    int k = 17;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) {
            const bool bit = bits.Bit(k);
            // The two blocks mirror each other across the diagonal. Version 7 has side 45, so the
            // first bit placed goes to (0, 34) and (34, 0).
            matrix.SetCell(i, h - 11 + j, bit);
            matrix.SetCell(h - 11 + j, i, bit);
            --k;
        }
}

void TMatrixUtil::PlaceDataBits(const TBitArray& dataBits, int maskPattern, TByteMatrix& matrix) {
    const int w = matrix.Width();
    const int h = matrix.Height();
    const int count = dataBits.BitLength();
    int index = 0;
    int direction = -1;
    int x = w - 1;
    int y = h - 1;
    while (x > 0) {
        // Column 6 belongs to the timing pattern; stepping over it makes the pairs run 8 and 7, 5
        // and 4, down to 1 and 0.
        if (x == 6) x = 5;
        while (y >= 0 && y < h) {
            for (int c = 0; c < 2; ++c) {
                const int cx = x - c;
                if (!IsEmpty(matrix, cx, y)) continue;
                bool bit = false;
                // Free cells beyond the end of the data get a 0 bit, which is still masked.
                if (index < count) {
                    bit = dataBits.Bit(index);
                    ++index;
                }
                if (maskPattern != -1 && MaskHit(maskPattern, cx, y)) bit = !bit;
                matrix.SetCell(cx, y, bit);
            }
            y += direction;
        }
        // y has just left the matrix; reversing and stepping once returns it to the edge row, from
        // -1 to 0 or from h to h - 1.
        direction = -direction;
        y += direction;
        x -= 2;
    }
    if (index != count) Failed = true;
}

// True where the pattern inverts the module in column x, row y. PlaceDataBits tests for -1 first,
// since the default branch would invert every data cell.
bool TMatrixUtil::MaskHit(int maskPattern, int x, int y) {
    switch (maskPattern) {
        case 0:
            return (x + y) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (x + y) % 3 == 0;
        case 4:
            return (x / 3 + y / 2) % 2 == 0;
        case 5:
            return (x * y % 3) + (x * y % 2) == 0;
        case 6:
            return ((x * y % 3) + (x * y % 2)) % 2 == 0;
        case 7:
            return ((x * y % 3) + ((x + y) % 2)) % 2 == 0;
        default:
            return true;
    }
}

// Counts from 1, so the result is the bit length: 0 gives 0 and 0x537 gives 11.
int TMatrixUtil::HighestBitPosition(int value) {
    int n = 0;
    auto v = static_cast<unsigned>(value);
    while (v != 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Polynomial division with XOR as subtraction; poly must not be 0. Each XOR clears the top bit
// until the value is shorter than poly. Version 7 with 0x1F25: 0x7000 XOR 0x7C94 leaves 0xC94, the
// 12 check bits.
int TMatrixUtil::BCHRemainder(int value, int poly) {
    const int m = HighestBitPosition(poly);
    value <<= m - 1;
    while (HighestBitPosition(value) >= m) value ^= poly << (HighestBitPosition(value) - m);
    return value;
}

void TMatrixUtil::MakeFormatBits(const TErrorCorrectionLevel& level, int maskPattern,
                                 TBitArray& bits) {
    if (maskPattern < 0 || maskPattern > 7) return;
    // The level bits stand above the three mask bits. For t = 5 the remainder is 0xDC, the word
    // 0x14DC, and the masked word 0x40CE.
    const int t = (level.FormatBits() << 3) | maskPattern;
    bits.AddBits(static_cast<std::uint32_t>(t), 5);
    bits.AddBits(static_cast<std::uint32_t>(BCHRemainder(t, kFormatGenerator)), 10);
    TBitArray mask;
    mask.AddBits(kFormatMask, 15);
    bits.XorWith(mask);
}

void TMatrixUtil::MakeVersionBits(int version, TBitArray& bits) {
    bits.AddBits(static_cast<std::uint32_t>(version), 6);
    bits.AddBits(static_cast<std::uint32_t>(BCHRemainder(version, kVersionGenerator)), 12);
}
