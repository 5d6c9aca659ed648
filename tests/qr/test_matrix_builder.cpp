// The matrix builder: format and version information, function patterns, data placement and the
// data masks of ISO/IEC 18004, checked against the standard's numbers and against qrcodegen.

#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/GenericGF.h"
#include "qr/MatrixUtil.h"
#include "qr/ReedSolomon.h"
#include "qr/Version.h"
#include "support/Fixtures.h"

namespace {

// Modules along one side of the square symbol: version 1 gives 21, version 7 gives 45, version 40
// gives 177. The version is not checked, so callers pass 1 to 40.
int Side(int version) {
    return 17 + 4 * version;
}

// The array's bits read as a number, the first bit the most significant.
int ValueOf(const TBitArray& bits) {
    // An empty array also reads as 0, so the tests check the bit length before they trust this
    // number. The result is an int, which the 15 and 18 bits of the format and version words fit
    // with room to spare.
    int v = 0;
    for (int i = 0; i < bits.BitLength(); ++i) v = (v << 1) | (bits.Bit(i) ? 1 : 0);
    return v;
}

// Reads the text in the same order as ValueOf reads an array, first character most significant, so
// the two results can be compared directly. A character other than '1' counts as a zero bit.
int ParseBits(const std::string& s) {
    int v = 0;
    for (char c : s) v = (v << 1) | (c == '1' ? 1 : 0);
    return v;
}

// v &= v - 1 clears the lowest set bit, so the loop runs once per set bit: 12 (1100) becomes 8,
// then 0, which gives 2. Applied to the XOR of two words it is their Hamming distance.
int PopCount(int v) {
    int n = 0;
    for (; v != 0; v &= v - 1) ++n;
    return n;
}

// Remainder of `value` (as a polynomial over GF(2)) divided by `generator` of degree `degree`.
int PolyMod(int value, int generator, int degree, int valueBits) {
    // Long division without carries, from the top bit down. Each set bit is cancelled by the
    // generator shifted so that its leading term lands on it, which can alter only lower bits.
    // With value 1 << 10 and generator 0x537 the single step gives 0x400 ^ 0x537 = 0x137.
    // valueBits must cover the highest set bit of value, or the bits above it stay in the result.
    for (int bit = valueBits - 1; bit >= degree; --bit)
        if (value & (1 << bit)) value ^= generator << (bit - degree);
    return value;
}

// The 15-bit format word: the level's two bits and the mask, five bits of BCH(15,5) check with
// x^10 + x^8 + x^5 + x^4 + x^2 + x + 1, then the mask pattern 101010000010010.
int ExpectedFormatWord(int levelBits, int mask) {
    // Level L (bits 1) with mask 0: data is 8, shifted 0x2000, remainder 0x3D6, together 0x23D6,
    // and the final XOR with 0x5412 gives 0x77C4, which is 111011111000100 in KnownWords.
    const int data = (levelBits << 3) | mask;
    return ((data << 10) | PolyMod(data << 10, 0x537, 10, 15)) ^ 0x5412;
}

// The 18-bit version word: six bits of version, twelve of BCH(18,6) check with
// x^12 + x^11 + x^10 + x^9 + x^8 + x^5 + x^2 + 1.
int ExpectedVersionWord(int version) {
    // For version 7 the shifted value is 0x7000 and the remainder 0xC94, so the word is 0x7C94.
    // Unlike the format word it gets no final XOR, so the version stays readable in the top six
    // bits.
    return (version << 12) | PolyMod(version << 12, 0x1F25, 12, 18);
}

// Indexed by the level ordinal the tests use. The coded bits do not follow that order, so an
// ordinal must go through this table before it enters a format word.
const int kLevelBits[4] = {1, 0, 3, 2};  // L, M, Q, H

TBitArray ConstantStream(int bitCount, bool value) {
    TBitArray bits;
    for (int i = 0; i < bitCount; ++i) bits.AddBit(value);
    return bits;
}

// Builds into a fresh matrix with its own TMatrixUtil, so no state passes from one call to the
// next. Failure is reported only through the pointer; a caller that passes none gets the matrix
// without a signal. The placement tests pass mask -1 to get the data bits unmasked.
TByteMatrix Build(const TBitArray& bits, int ordinal, int version, int mask,
                  bool* failed = nullptr) {
    TByteMatrix m(Side(version), Side(version));
    TMatrixUtil util;
    util.BuildSymbol(bits, Level(ordinal), version, mask, m);
    if (failed) *failed = util.Failed;
    return m;
}

// The function patterns, format and version information without data: data cells stay empty.
TByteMatrix Skeleton(int version) {
    TByteMatrix m(Side(version), Side(version));
    TMatrixUtil util;
    // Clearing has to come first: placing a pattern on a cell that is already taken sets Failed,
    // as FailedWhenAPatternCellIsTaken shows. Level 0 and mask 0 below are arbitrary, since they
    // change the values of the format cells but not which cells are used.
    util.ClearToEmpty(m);
    util.PlaceFunctionPatterns(version, m);
    util.PlaceFormatInfo(Level(0), 0, m);
    util.PlaceVersionInfo(version, m);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // cannot stand in a function that returns a matrix.
    EXPECT_FALSE(util.Failed);
    return m;
}

// A cell that reads -1 has not been written since ClearToEmpty. On a skeleton this counts the room
// for data; on a finished symbol it must be 0.
int EmptyCells(const TByteMatrix& m) {
    int n = 0;
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x) n += m.Cell(x, y) == -1;
    return n;
}

// ---- format and version information ----

TEST(FormatInformation, KnownWords) {
    // Literal words, so this test does not depend on ExpectedFormatWord. In the first case level M
    // and mask 0 give five zero data bits and a zero remainder, which leaves just the XOR pattern.
    const struct {
        int Ordinal, Mask;
        const char* Word;
    } cases[] = {
        {1, 0, "101010000010010"},
        {0, 0, "111011111000100"},
        {3, 7, "000100000111011"},
        // Level L with masks 1..7, from the standard's table of format information.
        {0, 1, "111001011110011"},
        {0, 2, "111110110101010"},
        {0, 3, "111100010011101"},
        {0, 4, "110011000101111"},
        {0, 5, "110001100011000"},
        {0, 6, "110110001000001"},
        {0, 7, "110100101110110"},
    };
    for (const auto& c : cases) {
        TBitArray bits;
        TMatrixUtil::MakeFormatBits(Level(c.Ordinal), c.Mask, bits);
        ASSERT_EQ(bits.BitLength(), 15);
        EXPECT_EQ(ValueOf(bits), ParseBits(c.Word)) << "level " << c.Ordinal << " mask " << c.Mask;
    }
}

TEST(FormatInformation, AllWordsAreTheBCHCode) {
    std::vector<int> words;
    for (int ordinal = 0; ordinal < 4; ++ordinal)
        for (int mask = 0; mask < 8; ++mask) {
            TBitArray bits;
            TMatrixUtil::MakeFormatBits(Level(ordinal), mask, bits);
            ASSERT_EQ(bits.BitLength(), 15);
            EXPECT_EQ(ValueOf(bits), ExpectedFormatWord(kLevelBits[ordinal], mask))
                << "level " << ordinal << " mask " << mask;
            // The pattern XORed into each word cancels out in words[i] ^ words[j], so the minimum
            // distance of the plain code must also hold for the finished words.
            words.push_back(ValueOf(bits));
        }
    // BCH(15,5) has minimum distance 7.
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = i + 1; j < words.size(); ++j)
            EXPECT_GE(PopCount(words[i] ^ words[j]), 7) << i << " / " << j;
}

// The invalid values lie directly below and above 0..7 and far outside. The array must stay empty,
// not receive a partial word.
TEST(FormatInformation, MaskOutsideRangeAppendsNothing) {
    for (int mask : {-1, 8, 100}) {
        TBitArray bits;
        TMatrixUtil::MakeFormatBits(Level(0), mask, bits);
        EXPECT_EQ(bits.BitLength(), 0) << mask;
    }
}

TEST(VersionInformation, Words) {
    TBitArray v7, v40;
    TMatrixUtil::MakeVersionBits(7, v7);
    TMatrixUtil::MakeVersionBits(40, v40);
    ASSERT_EQ(v7.BitLength(), 18);
    ASSERT_EQ(v40.BitLength(), 18);
    EXPECT_EQ(ValueOf(v7), ParseBits("000111110010010100"));
    EXPECT_EQ(ValueOf(v40), ParseBits("101000110001101001"));

    std::vector<int> words;
    for (int version = 7; version <= 40; ++version) {
        TBitArray bits;
        TMatrixUtil::MakeVersionBits(version, bits);
        ASSERT_EQ(bits.BitLength(), 18);
        EXPECT_EQ(ValueOf(bits), ExpectedVersionWord(version)) << version;
        EXPECT_EQ(ValueOf(bits) >> 12, version);
        // Index 0 belongs to version 7, which is why the message in the distance check adds 7 to
        // both indices.
        words.push_back(ValueOf(bits));
    }
    // BCH(18,6) has minimum distance 8.
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = i + 1; j < words.size(); ++j)
            EXPECT_GE(PopCount(words[i] ^ words[j]), 8) << i + 7 << " / " << j + 7;
}

// Positions count from 1, and 0 is kept for the value 0: the top bit of 0x537 is bit 10, so the
// result is 11. For a generator the degree is thus the position minus one. 0x7FFFFFFF is the
// largest value a 32-bit int holds.
TEST(BCH, HighestBitPosition) {
    const struct {
        int Value, Expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {0x537, 11}, {0x1F25, 13}, {0x7FFFFFFF, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(TMatrixUtil::HighestBitPosition(c.Value), c.Expected) << c.Value;
}

// BCHRemainder appends the zero bits for the check itself, while PolyMod takes the value already
// shifted. That is why the loops pass t on one side and t << 10 on the other.
TEST(BCH, Remainder) {
    // x^10 mod g and x^12 mod g are g without its leading term.
    EXPECT_EQ(TMatrixUtil::BCHRemainder(1, 0x537), 0x137);
    EXPECT_EQ(TMatrixUtil::BCHRemainder(1, 0x1F25), 0xF25);
    EXPECT_EQ(TMatrixUtil::BCHRemainder(0, 0x537), 0);
    // 32 values are all the five-bit combinations of level and mask, so the format check is
    // covered completely.
    for (int t = 0; t < 32; ++t)
        EXPECT_EQ(TMatrixUtil::BCHRemainder(t, 0x537), PolyMod(t << 10, 0x537, 10, 15)) << t;
    for (int v = 1; v <= 40; ++v)
        EXPECT_EQ(TMatrixUtil::BCHRemainder(v, 0x1F25), PolyMod(v << 12, 0x1F25, 12, 18)) << v;
}

// ---- layout ----

// Cells of format bit i (0 the least significant): first copy around the top-left finder,
// second copy below the top-right finder and beside the bottom-left one.
const int kFirstCopy[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                               {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};

TEST(MatrixLayout, FormatInformationCells) {
    for (int version : {1, 8}) {
        const int n = Side(version);
        const TBitArray data = RandomStream(VersionByNumber(version)->TotalWords() * 8, 21);
        for (int ordinal = 0; ordinal < 4; ++ordinal)
            for (int mask = 0; mask < 8; ++mask) {
                const TByteMatrix m = Build(data, ordinal, version, mask);
                const int word = ExpectedFormatWord(kLevelBits[ordinal], mask);
                // Both copies are gathered back into numbers, one bit per cell, and compared with
                // the whole word. A swapped or reversed cell order then shows up as a wrong value.
                int first = 0, second = 0;
                for (int i = 0; i < 15; ++i) {
                    first |= (m.Cell(kFirstCopy[i][0], kFirstCopy[i][1]) == 1) << i;
                    // The second copy is split. With n = 21, bits 0 to 7 run left along row 8 from
                    // (20, 8) to (13, 8), and bits 8 to 14 run down column 8 from (8, 14) to (8,
                    // 20). The cell (8, 13) just above is the dark module, not a format bit.
                    const int sx = i < 8 ? n - 1 - i : 8;
                    const int sy = i < 8 ? 8 : n - 15 + i;
                    second |= (m.Cell(sx, sy) == 1) << i;
                }
                EXPECT_EQ(first, word)
                    << "version " << version << " level " << ordinal << " mask " << mask;
                EXPECT_EQ(second, word)
                    << "version " << version << " level " << ordinal << " mask " << mask;
            }
    }
    // Bit 14 at (0, 8) and (8, H - 1); bit 0 at (8, 0) and (W - 1, 8).
    int x, y;
    // The flag selects the copy: false for the one around the top-left finder, true for the split
    // one. The coordinates come back through x and y.
    TMatrixUtil::FormatCell(14, 21, false, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 8);
    TMatrixUtil::FormatCell(14, 21, true, x, y);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 20);
    TMatrixUtil::FormatCell(0, 21, false, x, y);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 0);
    TMatrixUtil::FormatCell(0, 21, true, x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 8);
}

TEST(MatrixLayout, VersionInformationCells) {
    for (int version : {7, 23, 40}) {
        const int n = Side(version);
        // An empty stream is enough, because the version cells do not depend on the data and a
        // short stream is no failure.
        const TByteMatrix m = Build(RandomStream(0, 1), 0, version, 0);
        const int word = ExpectedVersionWord(version);
        // For version 40, n is 177: bit 0 sits at (0, 166) and bit 17 at (5, 168), with the
        // mirrored copy at (166, 0) and (168, 5).
        for (int k = 0; k < 18; ++k) {
            // Bit k (0 the least significant): column k / 3, row H - 11 + k % 3, and mirrored.
            const int expected = (word >> k) & 1;
            EXPECT_EQ(m.Cell(k / 3, n - 11 + k % 3), expected) << version << " bit " << k;
            EXPECT_EQ(m.Cell(n - 11 + k % 3, k / 3), expected) << version << " bit " << k;
        }
    }
    // No version information below version 7: the blocks are data cells there.
    const TByteMatrix v6 = Skeleton(6);
    // Skeleton calls PlaceVersionInfo for version 6 too, so the call itself must leave these 36
    // cells empty.
    for (int k = 0; k < 18; ++k) {
        EXPECT_EQ(v6.Cell(k / 3, Side(6) - 11 + k % 3), -1);
        EXPECT_EQ(v6.Cell(Side(6) - 11 + k % 3, k / 3), -1);
    }
}

// Whether the 7 x 7 finder pattern with its light separator sits with its top-left at (x, y).
void ExpectFinder(const TByteMatrix& m, int x, int y) {
    // These loops cover the 49 cells of the pattern itself; the separator cells are checked in the
    // FunctionPatterns test.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            const bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            // The ring and the 3 x 3 centre are dark and the ring between them light. A failing
            // ASSERT leaves just this helper, so the calling test carries on with its next check.
            ASSERT_EQ(m.Cell(x + c, y + r), ring || centre ? 1 : 0) << x + c << ", " << y + r;
        }
}

// Compares the 5 x 5 area around the centre: dark outline, light ring, dark middle. An empty cell
// reads -1 and matches neither colour, so it gives false. The centre must lie at least two cells
// from each edge, since nothing here checks bounds.
bool AlignmentAt(const TByteMatrix& m, int cx, int cy) {
    for (int r = -2; r <= 2; ++r)
        for (int c = -2; c <= 2; ++c) {
            const bool dark = r == -2 || r == 2 || c == -2 || c == 2 || (r == 0 && c == 0);
            if (m.Cell(cx + c, cy + r) != (dark ? 1 : 0)) return false;
        }
    return true;
}

TEST(MatrixLayout, FunctionPatterns) {
    for (int version : {1, 2, 7, 40}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const int n = Side(version);
        const TByteMatrix m = Skeleton(version);
        ExpectFinder(m, 0, 0);
        ExpectFinder(m, n - 7, 0);
        ExpectFinder(m, 0, n - 7);
        // The separators: row 7 and column 7 at the top left, row 7 and column n - 8 at the top
        // right, row n - 8 and column 7 at the bottom left, eight cells on each side.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(m.Cell(i, 7), 0);
            EXPECT_EQ(m.Cell(7, i), 0);
            EXPECT_EQ(m.Cell(n - 1 - i, 7), 0);
            EXPECT_EQ(m.Cell(n - 8, i), 0);
            EXPECT_EQ(m.Cell(i, n - 8), 0);
            EXPECT_EQ(m.Cell(7, n - 1 - i), 0);
        }
        EXPECT_EQ(m.Cell(8, n - 8), 1) << "dark module";
        // Timing patterns, dark on even coordinates, wherever no alignment pattern lies.
        for (int i = 8; i <= n - 9; ++i) {
            // The loop does not skip alignment patterns, and need not: the middle row of the one
            // centred at (22, 6) is dark at 20, 22 and 24 and light at 21 and 23, the same
            // alternation.
            const int expected = i % 2 == 0 ? 1 : 0;
            EXPECT_EQ(m.Cell(i, 6), expected) << i;
            EXPECT_EQ(m.Cell(6, i), expected) << i;
        }
    }
}

TEST(MatrixLayout, DataCellsAndDarkModule) {
    // Of the 441 cells, 192 belong to the finders with separators, 10 to the timing patterns, 30
    // to the two format copies and 1 is the dark module, which leaves 208.
    EXPECT_EQ(EmptyCells(Skeleton(1)), 208);  // 26 codewords exactly
    EXPECT_EQ(EmptyCells(Skeleton(2)), 359);  // 44 codewords and 7 remainder bits
    // 1568 is 196 * 8, so version 7 has no remainder bits. The two version blocks of 18 cells are
    // already taken out.
    EXPECT_EQ(EmptyCells(Skeleton(7)), 1568);
    const TByteMatrix v1 = Skeleton(1);
    EXPECT_EQ(v1.Cell(8, 13), 1);
}

TEST(MatrixLayout, AlignmentPatterns) {
    const TByteMatrix v1 = Skeleton(1);
    // The centres tried run from 2 to 18, which keeps the 5 x 5 area inside the 21 x 21 grid.
    int v1Alignments = 0;
    for (int cy = 2; cy < 19; ++cy)
        for (int cx = 2; cx < 19; ++cx) v1Alignments += AlignmentAt(v1, cx, cy);
    EXPECT_EQ(v1Alignments, 0);

    const TByteMatrix v2 = Skeleton(2);
    EXPECT_TRUE(AlignmentAt(v2, 18, 18));

    const TByteMatrix v7 = Skeleton(7);
    const int present[][2] = {{22, 6}, {6, 22}, {22, 22}, {38, 22}, {22, 38}, {38, 38}};
    for (const auto& p : present) EXPECT_TRUE(AlignmentAt(v7, p[0], p[1])) << p[0] << ", " << p[1];
    // With the centres 6, 22 and 38 there are nine pairs; these three fall on the finders, which
    // leaves the six above.
    const int absent[][2] = {{6, 6}, {38, 6}, {6, 38}};
    for (const auto& p : absent) EXPECT_FALSE(AlignmentAt(v7, p[0], p[1])) << p[0] << ", " << p[1];

    // Version 40: every pair of its seven centres but the three finder corners.
    const TByteMatrix v40 = Skeleton(40);
    const int centres[] = {6, 30, 58, 86, 114, 142, 170};
    int count = 0;
    for (int cy : centres)
        for (int cx : centres) count += AlignmentAt(v40, cx, cy);
    EXPECT_EQ(count, 46);
}

// ---- data placement and masks ----

TEST(DataPlacement, FirstBitPositions) {
    const int n = Side(1);
    // Placement starts in the bottom-right corner and goes up in a strip two columns wide, right
    // cell before left: (20, 20), (19, 20), then (20, 19).
    const int expected[3][2] = {{n - 1, n - 1}, {n - 2, n - 1}, {n - 1, n - 2}};
    for (int index = 0; index < 3; ++index) {
        TBitArray bits;
        // One set bit in a stream that fills version 1 exactly. Without a mask the single dark
        // data cell shows where that bit went.
        for (int i = 0; i < 208; ++i) bits.AddBit(i == index);
        const TByteMatrix m = Build(bits, 0, 1, -1);
        const TByteMatrix skeleton = Skeleton(1);
        int dark = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (skeleton.Cell(x, y) == -1 && m.Cell(x, y) == 1) {
                    ++dark;
                    EXPECT_EQ(x, expected[index][0]) << "bit " << index;
                    EXPECT_EQ(y, expected[index][1]) << "bit " << index;
                }
        // The count catches a bit written twice or not at all, which the position checks alone
        // would miss.
        EXPECT_EQ(dark, 1) << "bit " << index;
    }
}

TEST(DataPlacement, WithoutMaskBitsAreWrittenUnchanged) {
    const TByteMatrix skeleton = Skeleton(2);
    const TByteMatrix ones = Build(ConstantStream(44 * 8, true), 0, 2, -1);
    const TByteMatrix zeros = Build(ConstantStream(44 * 8, false), 0, 2, -1);
    int darkOnes = 0, darkZeros = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            if (skeleton.Cell(x, y) == -1) {
                darkOnes += ones.Cell(x, y) == 1;
                darkZeros += zeros.Cell(x, y) == 1;
            }
    // The 352 bits of 44 words fill all but 7 of the 359 data cells. Those get no bit from the
    // stream and no mask here, so they must read light.
    EXPECT_EQ(darkOnes, 352);  // the 7 remainder modules stay light
    EXPECT_EQ(darkZeros, 0);
}

TEST(DataPlacement, ZeroDataShowsTheMask) {
    const TByteMatrix skeleton = Skeleton(2);
    // Masking inverts the cells the mask hits, so with zero data each data cell shows the mask
    // itself. The 7 remainder cells are empty in the skeleton as well, so they are checked and
    // must be masked too.
    const TBitArray zeros = ConstantStream(44 * 8, false);
    // With mask 1 every data cell of an even row is dark and of an odd row light.
    const TByteMatrix m1 = Build(zeros, 0, 2, 1);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            if (skeleton.Cell(x, y) == -1) {
                ASSERT_EQ(m1.Cell(x, y), y % 2 == 0 ? 1 : 0) << x << ", " << y;
            }
    // This ties the placement to MaskHit for the eight masks; whether MaskHit itself is right is
    // the matter of the Conditions test.
    for (int mask = 0; mask < 8; ++mask) {
        const TByteMatrix m = Build(zeros, 0, 2, mask);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 25; ++x)
                if (skeleton.Cell(x, y) == -1) {
                    ASSERT_EQ(m.Cell(x, y), TMatrixUtil::MaskHit(mask, x, y) ? 1 : 0)
                        << "mask " << mask << " at " << x << ", " << y;
                }
    }
}

TEST(Mask, Conditions) {
    // (mask, column x, row y) -> whether the module is inverted. Points with x != y show a
    // swapped row and column.
    const struct {
        // Mask 1 hits even rows, so x = 1, y = 0 is true and x = 0, y = 1 is false. Mask 5 at (2,
        // 3) has the product 6, divisible by 2 and by 3, hence true. Mask 7 at (1, 2) gives (1 +
        // 2) % 2 + 2 % 3 = 3, which is odd, hence false.
        int Mask, X, Y;
        bool Hit;
    } cases[] = {
        {0, 0, 0, true},  {0, 1, 0, false}, {0, 1, 1, true},  {0, 2, 5, false}, {1, 1, 0, true},
        {1, 0, 1, false}, {1, 3, 4, true},  {1, 4, 3, false}, {2, 0, 1, true},  {2, 1, 0, false},
        {2, 3, 5, true},  {2, 5, 3, false}, {3, 1, 2, true},  {3, 1, 1, false}, {3, 0, 3, true},
        {3, 2, 2, false}, {4, 2, 1, true},  {4, 3, 1, false}, {4, 1, 2, false}, {4, 3, 2, true},
        {4, 5, 3, true},  {4, 6, 0, true},  {4, 0, 4, true},  {4, 0, 2, false}, {5, 0, 5, true},
        {5, 2, 3, true},  {5, 2, 2, false}, {5, 3, 1, false}, {5, 1, 6, true},  {5, 1, 3, false},
        {6, 1, 1, true},  {6, 1, 2, true},  {6, 1, 3, false}, {6, 1, 4, false}, {6, 2, 2, false},
        {6, 0, 7, true},  {6, 5, 1, false}, {7, 0, 0, true},  {7, 1, 1, false}, {7, 1, 2, false},
        {7, 1, 3, true},  {7, 0, 1, false}, {7, 2, 2, false}, {7, 1, 4, true},  {7, 4, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMatrixUtil::MaskHit(c.Mask, c.X, c.Y), c.Hit)
            << "mask " << c.Mask << " at " << c.X << ", " << c.Y;
    // Outside 0..7 these values count as a hit, whereas MakeFormatBits answers such masks by
    // appending nothing. The value -1 is not part of this check.
    for (int mask : {8, -2, 100}) EXPECT_TRUE(TMatrixUtil::MaskHit(mask, 1, 2)) << mask;
}

// ---- the whole build ----

TEST(BuildSymbol, CorrectBuildOfEveryVersionDoesNotFail) {
    for (int version = 1; version <= 40; ++version) {
        const int total = VersionByNumber(version)->TotalWords();
        // Starts as true so that the check passes only if the build really reported success.
        bool failed = true;
        const TByteMatrix m =
            Build(RandomStream(total * 8, version), version % 4, version, version % 8, &failed);
        EXPECT_FALSE(failed) << version;
        EXPECT_EQ(EmptyCells(m), 0) << version;
    }
}

TEST(BuildSymbol, FailedWhenTheStreamIsTooLong) {
    // 26 words are the full capacity of version 1, so the one bit added below is the smallest
    // possible excess.
    const TBitArray fittingData = RandomStream(26 * 8, 3);
    TBitArray data = fittingData;
    data.AddBit(true);
    bool failed = false;
    const TByteMatrix m = Build(data, 0, 1, 0, &failed);
    EXPECT_TRUE(failed);
    // A stream that is too long still gives a fully written symbol; the failure is visible only in
    // the flag.
    EXPECT_EQ(EmptyCells(m), 0);
    // The bits that fit are placed as in a build of the first 208 bits.
    const TByteMatrix fitting = Build(fittingData, 0, 1, 0);
    EXPECT_EQ(m.RowsRef(), fitting.RowsRef());
}

TEST(BuildSymbol, ShortStreamLeavesTheRestLight) {
    // The missing bits are light before masking: the same symbol as with explicit zero bits.
    TBitArray padded = ConstantStream(100, true);
    // 100 one bits and 108 zero bits make up the 208 that version 1 holds.
    for (int i = 100; i < 208; ++i) padded.AddBit(false);
    for (int mask : {0, 3, 6}) {
        bool failed = true;
        const TByteMatrix m = Build(ConstantStream(100, true), 0, 1, mask, &failed);
        // A short stream is accepted, unlike one that is too long, so a caller cannot learn from
        // Failed that bits are missing.
        EXPECT_FALSE(failed);
        EXPECT_EQ(m.RowsRef(), Build(padded, 0, 1, mask).RowsRef()) << "mask " << mask;
    }
}

TEST(BuildSymbol, FailedWhenAPatternCellIsTaken) {
    TByteMatrix m(21, 21);
    TMatrixUtil util;
    util.ClearToEmpty(m);
    util.PlaceFunctionPatterns(1, m);
    EXPECT_FALSE(util.Failed);
    // No ClearToEmpty in between, so the second placement meets the cells of the first. The check
    // before it shows that the flag was not already set.
    util.PlaceFunctionPatterns(1, m);
    EXPECT_TRUE(util.Failed);
}

TEST(BuildSymbol, MatrixContentBeforeTheBuildDoesNotMatter) {
    const TBitArray data = RandomStream(VersionByNumber(7)->TotalWords() * 8, 77);
    const TByteMatrix fresh = Build(data, 2, 7, 5);
    // 0 and 1 look like finished cells, and 255 has the bit pattern of -1 in eight bits. If
    // BuildSymbol did not clear the matrix first, the patterns would meet taken cells and Failed
    // would be set.
    for (std::uint8_t fill : {0, 1, 255}) {
        TByteMatrix m(Side(7), Side(7));
        m.Fill(fill);
        TMatrixUtil util;
        util.BuildSymbol(data, Level(2), 7, 5, m);
        EXPECT_FALSE(util.Failed);
        // The cast makes the message show a number; a std::uint8_t is streamed as a character.
        EXPECT_EQ(m.RowsRef(), fresh.RowsRef()) << int(fill);
    }
}

// The final codeword sequence of ISO/IEC 18004 for `data`: error-correction words per block, then
// the data words and the error-correction words interleaved block by block.
TBitArray Codewords(const std::vector<std::uint8_t>& data, const TECBlocks& blocks) {
    std::vector<std::vector<int>> dataBlocks, ecBlocks;
    // Position of the next unused data word, carried across blocks and groups. data must hold as
    // many words as the blocks take together, since the iterators are not checked.
    std::size_t next = 0;
    const auto field = TGenericGF::NewQRCodeField();
    TReedSolomonEncoder encoder(*field);
    for (const TECBGroup& g : blocks.GroupsRef())
        for (int b = 0; b < g.BlockCount; ++b) {
            TIntegerArray words(data.begin() + next, data.begin() + next + g.DataWordsPerBlock);
            next += g.DataWordsPerBlock;
            // The data words are stored before the resize below; afterwards words also holds the
            // error-correction part, which must not end up among the data blocks.
            dataBlocks.emplace_back(words);
            words.resize(words.size() + blocks.ECWordsPerBlock(), 0);
            // The encoder gets the data followed by zeroed room for the check words and fills that
            // tail in place, from where the next line takes it.
            encoder.FillECWords(words, blocks.ECWordsPerBlock());
            ecBlocks.emplace_back(words.end() - blocks.ECWordsPerBlock(), words.end());
        }
    TBitArray bits;
    // The last block sets the loop limit, so it must be among the longest. Shorter blocks drop out
    // at the end: with blocks of 15 and 16 words, the round i = 15 takes a word from the longer
    // ones only.
    for (std::size_t i = 0; i < dataBlocks.back().size(); ++i)
        for (const auto& block : dataBlocks)
            if (i < block.size()) bits.AddBits(static_cast<std::uint32_t>(block[i]), 8);
    // Error-correction blocks all have the same length, so no length check is needed here.
    for (int i = 0; i < blocks.ECWordsPerBlock(); ++i)
        for (const auto& block : ecBlocks) bits.AddBits(static_cast<std::uint32_t>(block[i]), 8);
    return bits;
}

TEST(BuildSymbol, SameModulesAsQrcodegen) {
    using qrcodegen::QrCode;
    // Indexed by the same ordinals as kLevelBits, so both tables must keep the order L, M, Q, H.
    const QrCode::Ecc eccs[4] = {QrCode::Ecc::LOW, QrCode::Ecc::MEDIUM, QrCode::Ecc::QUARTILE,
                                 QrCode::Ecc::HIGH};
    const struct {
        int Version, Ordinal;
    } cases[] = {{1, 0}, {1, 3}, {2, 1}, {5, 2}, {7, 3}, {10, 0}, {14, 1}, {27, 2}, {40, 3}};
    // A fixed seed makes the data the same in each run, so a reported difference can be
    // reproduced.
    std::mt19937 rng(2024);
    for (const auto& c : cases) {
        const auto v = VersionByNumber(c.Version);
        const TECBlocks& blocks = v->BlockSetFor(Level(c.Ordinal));
        std::vector<std::uint8_t> data(v->TotalWords() - blocks.ECWordsTotal());
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        // The two sides get different input: qrcodegen takes the bare data words and adds and
        // interleaves the error correction itself, while BuildSymbol expects the finished
        // sequence.
        const TBitArray bits = Codewords(data, blocks);
        ASSERT_EQ(bits.BitLength(), v->TotalWords() * 8);
        for (int mask = 0; mask < 8; ++mask) {
            const QrCode reference(c.Version, eccs[c.Ordinal], data, mask);
            bool failed = true;
            const TByteMatrix m = Build(bits, c.Ordinal, c.Version, mask, &failed);
            EXPECT_FALSE(failed);
            ASSERT_EQ(reference.getSize(), m.Width());
            // Differences are summed per symbol, so a wrong build gives one message instead of up
            // to 31329 at version 40.
            int differences = 0;
            for (int y = 0; y < m.Height(); ++y)
                for (int x = 0; x < m.Width(); ++x)
                    differences += reference.getModule(x, y) != (m.Cell(x, y) == 1);
            EXPECT_EQ(differences, 0)
                << "version " << c.Version << " level " << c.Ordinal << " mask " << mask;
        }
    }
}

}  // namespace
