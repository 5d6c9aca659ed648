/*
 * Scores a symbol by four penalty rules and finds the mask with the lowest total. PickMaskPattern
 * rebuilds the symbol in the caller's matrix for each mask, and MaskPenalty then adds up separate
 * scans for runs, uniform blocks, finder-like patterns and dark balance, which only read the
 * matrix.
 */
#include <climits>
#include <cmath>
#include <memory>

#include "qr/Encoder.h"
#include "qr/MatrixUtil.h"

// On return the matrix holds the symbol of mask 7, the last one tried, whichever mask won; the
// caller must build the chosen one again.
int TEncoder::PickMaskPattern(const TBitArray& bits, const TErrorCorrectionLevel& level,
                              int version, TByteMatrix& matrix) {
    int best = -1;
    int lowest = INT_MAX;
    for (int mask = 0; mask < 8; ++mask) {
        {
            TMatrixUtil util;
            util.BuildSymbol(bits, level, version, mask, matrix);
        }
        const int p = MaskPenalty(matrix);
        if (p < lowest) {
            lowest = p;
            best = mask;
        }
    }
    return best;
}

int TEncoder::MaskPenalty(const TByteMatrix& matrix) {
    return PenaltyRuns(matrix) + PenaltyBlocks(matrix) + PenaltyFinderLike(matrix) +
           PenaltyBalance(matrix);
}

int TEncoder::PenaltyRuns(const TByteMatrix& matrix) {
    return PenaltyRunsOneWay(matrix, true) + PenaltyRunsOneWay(matrix, false);
}

// A run scores 3 on reaching five cells and 1 for each further cell, so seven equal cells cost 5.
int TEncoder::PenaltyRunsOneWay(const TByteMatrix& matrix, bool horizontal) {
    const T2DByteArray& rows = matrix.RowsRef();
    const int lines = horizontal ? matrix.Height() : matrix.Width();
    const int length = horizontal ? matrix.Width() : matrix.Height();
    int penalty = 0;
    for (int i = 0; i < lines; ++i) {
        int run = 0;
        // No stored byte equals -1, so the first cell of each line starts a new run.
        int previous = -1;
        for (int j = 0; j < length; ++j) {
            const int cell = horizontal ? rows[i][j] : rows[j][i];
            if (cell == previous) {
                ++run;
            } else {
                run = 1;
                previous = cell;
            }
            if (run == 5)
                penalty += 3;
            else if (run > 5)
                penalty += 1;
        }
    }
    return penalty;
}

// Overlapping squares count separately: a uniform 3 by 3 area contains four and costs 12.
int TEncoder::PenaltyBlocks(const TByteMatrix& matrix) {
    const T2DByteArray& rows = matrix.RowsRef();
    int penalty = 0;
    for (int y = 0; y + 1 < matrix.Height(); ++y)
        for (int x = 0; x + 1 < matrix.Width(); ++x) {
            const std::uint8_t v = rows[y][x];
            if (v == rows[y][x + 1] && v == rows[y + 1][x] && v == rows[y + 1][x + 1]) penalty += 3;
        }
    return penalty;
}

namespace {

constexpr std::uint8_t kFinderLike[7] = {1, 0, 1, 1, 1, 0, 1};

// Whether the seven cells from `start` along a line match, and four light cells lie after
// them or before them inside the symbol.
template <typename CellAt>
bool FinderLikeAt(int start, int length, CellAt cell) {
    if (start + 6 >= length) return false;
    for (int k = 0; k < 7; ++k)
        if (cell(start + k) != kFinderLike[k]) return false;
    auto lightRun = [&](int from, int step) {
        for (int k = 0; k < 4; ++k)
            if (cell(from + k * step) != 0) return false;
        return true;
    };
    // Cells outside the symbol do not count as light, so a match at start 0 needs its four light
    // cells behind it. Light cells on both sides still make one match.
    return (start + 10 < length && lightRun(start + 7, 1)) ||
           (start >= 4 && lightRun(start - 1, -1));
}

}  // namespace

// Each cell is tried as the start of a row match and of a column match, so it can add 80.
int TEncoder::PenaltyFinderLike(const TByteMatrix& matrix) {
    const T2DByteArray& rows = matrix.RowsRef();
    const int w = matrix.Width();
    const int h = matrix.Height();
    int penalty = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (FinderLikeAt(x, w, [&](int i) { return rows[y][i]; })) penalty += 40;
            if (FinderLikeAt(y, h, [&](int i) { return rows[i][x]; })) penalty += 40;
        }
    return penalty;
}

// The division truncates, so each full five points away from 50 percent costs 10: 250 dark of 441
// is about 56.7 percent and costs 10, while 270 is about 61.2 and costs 20.
int TEncoder::BalancePenaltyFor(int dark, int cells) {
    if (cells <= 0) return 0;
    const double ratio = static_cast<double>(dark) / static_cast<double>(cells);
    const double deviation = std::fabs(ratio * 100.0 - 50.0);
    return 10 * static_cast<int>(deviation / 5.0);
}

int TEncoder::PenaltyBalance(const TByteMatrix& matrix) {
    int dark = 0;
    // Only cells equal to 1 count as dark; an empty cell still belongs to the total.
    for (const auto& row : matrix.RowsRef())
        for (std::uint8_t cell : row) dark += cell == 1;
    return BalancePenaltyFor(dark, matrix.Width() * matrix.Height());
}
