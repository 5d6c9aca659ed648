#include "qr/SymbolPlanes.h"

#include <bit>
#include <climits>

#include "qr/Encoder.h"
#include "qr/MatrixUtil.h"

namespace {

using Line = SymbolPlanes::Line;
constexpr int kWords = 3;
constexpr int kPeriod = 12;  // every mask condition repeats after 12 rows and after 12 columns

// Bit i of the result is bit i + k of a (0 <= k < 64).
[[gnu::always_inline]] inline Line Shr(const Line& a, int k) {
    if (k == 0) return a;
    return {(a[0] >> k) | (a[1] << (64 - k)), (a[1] >> k) | (a[2] << (64 - k)), a[2] >> k};
}

// Bit i of the result is bit i - k of a (0 < k < 64).
[[gnu::always_inline]] inline Line Shl(const Line& a, int k) {
    return {a[0] << k, (a[1] << k) | (a[0] >> (64 - k)), (a[2] << k) | (a[1] >> (64 - k))};
}

[[gnu::always_inline]] inline Line operator&(const Line& a, const Line& b) {
    return {a[0] & b[0], a[1] & b[1], a[2] & b[2]};
}
[[gnu::always_inline]] inline Line operator|(const Line& a, const Line& b) {
    return {a[0] | b[0], a[1] | b[1], a[2] | b[2]};
}
[[gnu::always_inline]] inline Line operator^(const Line& a, const Line& b) {
    return {a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2]};
}
[[gnu::always_inline]] inline Line operator~(const Line& a) {
    return {~a[0], ~a[1], ~a[2]};
}
[[gnu::always_inline]] inline int Count(const Line& a) {
    return std::popcount(a[0]) + std::popcount(a[1]) + std::popcount(a[2]);
}

// Bits 0 .. n - 1 set.
Line LowBits(int n) {
    Line l{};
    for (int i = 0; i < n && i < 64 * kWords; ++i) l[i >> 6] |= 1ull << (i & 63);
    return l;
}

inline void SetBit(Line& l, int i, bool v) {
    const std::uint64_t b = 1ull << (i & 63);
    if (v)
        l[i >> 6] |= b;
    else
        l[i >> 6] &= ~b;
}

struct MaskPlanes {
    Line Rows[8][kPeriod];  // bit x of Rows[m][y % 12]: mask m hits (x, y)
    Line Cols[8][kPeriod];  // bit y of Cols[m][x % 12]: mask m hits (x, y)
};

const MaskPlanes& SharedMaskPlanes() {
    static const MaskPlanes planes = [] {
        MaskPlanes p{};
        for (int m = 0; m < 8; ++m)
            for (int r = 0; r < kPeriod; ++r)
                for (int i = 0; i < TByteMatrix::MaxSide; ++i) {
                    if (TMatrixUtil::MaskHit(m, i, r)) SetBit(p.Rows[m][r], i, true);
                    if (TMatrixUtil::MaskHit(m, r, i)) SetBit(p.Cols[m][r], i, true);
                }
        return p;
    }();
    return planes;
}

struct Validity {
    Line Runs, Blocks, Pattern, After, Before;
    explicit Validity(int n)
        : Runs(LowBits(n - 4)),
          Blocks(LowBits(n - 1)),
          Pattern(LowBits(n - 6)),
          After(LowBits(n - 10)),
          Before(~LowBits(4)) {}
};

// Rule 1 for one line: a run of L >= 5 equal cells scores L - 2.
[[gnu::always_inline]] inline int LineRuns(const Line& l, const Validity& v) {
    const Line eq = ~(l ^ Shr(l, 1));
    const Line five = eq & Shr(eq, 1) & Shr(eq, 2) & Shr(eq, 3) & v.Runs;
    return Count(five) + 2 * Count(five & ~Shl(five, 1));
}

// Rule 2 for the 2 x 2 blocks of two neighbouring rows.
[[gnu::always_inline]] inline int RowPairBlocks(const Line& a, const Line& b, const Validity& v) {
    const Line ea = ~(a ^ Shr(a, 1));
    const Line eb = ~(b ^ Shr(b, 1));
    return 3 * Count(ea & eb & ~(a ^ b) & v.Blocks);
}

// Rule 3 for one line: dark, light, dark, dark, dark, light, dark with four light cells of the
// symbol after it or before it.
[[gnu::always_inline]] inline int LineFinderLike(const Line& l, const Validity& v) {
    const Line n = ~l;
    const Line pattern =
        l & Shr(n, 1) & Shr(l, 2) & Shr(l, 3) & Shr(l, 4) & Shr(n, 5) & Shr(l, 6) & v.Pattern;
    const Line after = Shr(n, 7) & Shr(n, 8) & Shr(n, 9) & Shr(n, 10) & v.After;
    const Line before = Shl(n, 1) & Shl(n, 2) & Shl(n, 3) & Shl(n, 4) & v.Before;
    return 40 * Count(pattern & (after | before));
}

}  // namespace

// The scoring is population counts; where the processor has an instruction for them, a
// clone of Penalty that uses it is chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KVIRT_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define KVIRT_POPCOUNT_CLONES
#endif

SymbolPlanes::SymbolPlanes(const TBitArray& bits, const TErrorCorrectionLevel& level, int version)
    : FN(17 + 4 * version) {
    FLevel.CopyFrom(level);
    FRowBase.assign(FN, Line{});
    FRowData.assign(FN, Line{});
    FColBase.assign(FN, Line{});
    FColData.assign(FN, Line{});

    TByteMatrix matrix(FN, FN);
    TMatrixUtil util;
    util.ClearToEmpty(matrix);
    util.PlaceFunctionPatterns(version, matrix);
    util.PlaceFormatInfo(level, 0, matrix);  // reserves the format cells; rewritten per mask
    util.PlaceVersionInfo(version, matrix);
    const T2DByteArray& cells = matrix.RowsRef();
    for (int y = 0; y < FN; ++y)
        for (int x = 0; x < FN; ++x)
            if (cells[y][x] == TByteMatrix::EmptyCell) {
                SetBit(FRowData[y], x, true);
                SetBit(FColData[x], y, true);
            }
    util.PlaceDataBits(bits, -1, matrix);
    for (int y = 0; y < FN; ++y)
        for (int x = 0; x < FN; ++x)
            if (cells[y][x] == 1) {
                SetBit(FRowBase[y], x, true);
                SetBit(FColBase[x], y, true);
            }
}

void SymbolPlanes::Masked(int maskPattern, std::vector<Line>& rows, std::vector<Line>& cols) const {
    const MaskPlanes& planes = SharedMaskPlanes();
    rows.resize(FN);
    cols.resize(FN);
    for (int i = 0; i < FN; ++i) {
        rows[i] = FRowBase[i] ^ (planes.Rows[maskPattern][i % kPeriod] & FRowData[i]);
        cols[i] = FColBase[i] ^ (planes.Cols[maskPattern][i % kPeriod] & FColData[i]);
    }
    TBitArray format;
    TMatrixUtil::MakeFormatBits(FLevel, maskPattern, format);
    for (int i = 0; i < 15; ++i) {
        const bool bit = format.Bit(14 - i);
        for (bool second : {false, true}) {
            int x, y;
            TMatrixUtil::FormatCell(i, FN, second, x, y);
            SetBit(rows[y], x, bit);
            SetBit(cols[x], y, bit);
        }
    }
}

KVIRT_POPCOUNT_CLONES int SymbolPlanes::Penalty(int maskPattern) const {
    std::vector<Line> rows, cols;
    Masked(maskPattern, rows, cols);
    const Validity v(FN);
    int runs = 0, blocks = 0, finders = 0, dark = 0;
    for (int i = 0; i < FN; ++i) {
        runs += LineRuns(rows[i], v) + LineRuns(cols[i], v);
        finders += LineFinderLike(rows[i], v) + LineFinderLike(cols[i], v);
        if (i + 1 < FN) blocks += RowPairBlocks(rows[i], rows[i + 1], v);
        dark += Count(rows[i]);
    }
    return runs + blocks + finders + TEncoder::BalancePenaltyFor(dark, FN * FN);
}

int SymbolPlanes::PickMask() const {
    int best = -1;
    int lowest = INT_MAX;
    for (int mask = 0; mask < 8; ++mask) {
        const int p = Penalty(mask);
        if (p < lowest) {
            lowest = p;
            best = mask;
        }
    }
    return best;
}

void SymbolPlanes::Render(int maskPattern, TByteMatrix& matrix) const {
    std::vector<Line> rows, cols;
    Masked(maskPattern, rows, cols);
    T2DByteArray& cells = matrix.RowsRef();
    for (int y = 0; y < FN; ++y)
        for (int x = 0; x < FN; ++x) cells[y][x] = (rows[y][x >> 6] >> (x & 63)) & 1;
}
