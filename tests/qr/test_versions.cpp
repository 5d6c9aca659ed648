// Error-correction levels, the version table (codewords, Reed-Solomon blocks and alignment
// pattern centres of the 40 QR Code versions) and the search for the smallest version.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "qr/ByteMatrix.h"
#include "qr/MatrixUtil.h"
#include "qr/Version.h"
#include "support/Fixtures.h"
#include "support/StandardTables.h"

namespace {

constexpr auto& kECPerBlock = standard::kStdECWordsPerBlock;
constexpr auto& kBlocks = standard::kStdBlocks;

// The data modules of a symbol, counted from the structure of ISO/IEC 18004: everything but
// the three finder patterns with their separators (8 x 8 each), the two copies of the format
// information (15 cells each) and the dark module, the timing patterns (where no alignment
// pattern covers them), the alignment patterns and, from version 7, the two version blocks.
int DataModules(int version) {
    const int n = 17 + 4 * version;
    const int k = version == 1 ? 0 : version / 7 + 2;  // alignment coordinates per axis
    const int alignments = version == 1 ? 0 : k * k - 3;
    const int onTiming = version == 1 ? 0 : 2 * (k - 2);  // patterns on row 6 or column 6
    const int timing = 2 * (n - 16) - 5 * onTiming;
    const int versionInfo = version >= 7 ? 36 : 0;
    return n * n - 3 * 64 - 2 * 15 - 1 - timing - 25 * alignments - versionInfo;
}

// Cells the matrix builder leaves for data: empty after the function patterns, the format and
// the version information.
int EmptyCellsAfterFunctionPatterns(int version) {
    const int n = 17 + 4 * version;
    TByteMatrix m(n, n);
    TMatrixUtil util;
    util.ClearToEmpty(m);
    util.PlaceFunctionPatterns(version, m);
    util.PlaceFormatInfo(Level(0), 0, m);
    util.PlaceVersionInfo(version, m);
    int empty = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) empty += m.Cell(x, y) == -1;
    return empty;
}

int DataWords(const TECBlocks& blocks) {
    int words = 0;
    for (const TECBGroup& g : blocks.GroupsRef()) words += g.BlockCount * g.DataWordsPerBlock;
    return words;
}

// ---- levels ----

TEST(ErrorCorrectionLevel, FormatBitsByOrdinal) {
    const int expected[4] = {1, 0, 3, 2};  // L 01, M 00, Q 11, H 10
    for (int ordinal = 0; ordinal < 4; ++ordinal) {
        const TErrorCorrectionLevel level = Level(ordinal);
        EXPECT_EQ(level.Ordinal(), ordinal);
        EXPECT_EQ(level.FormatBits(), expected[ordinal]) << "ordinal " << ordinal;
    }
}

TEST(ErrorCorrectionLevel, CopyFromCopiesBoth) {
    for (int ordinal = 0; ordinal < 4; ++ordinal) {
        TErrorCorrectionLevel copy;
        copy.SetOrdinal(ordinal == 0 ? 3 : 0);
        copy.CopyFrom(Level(ordinal));
        EXPECT_EQ(copy.Ordinal(), ordinal);
        EXPECT_EQ(copy.FormatBits(), Level(ordinal).FormatBits());
    }
}

// ---- the version table ----

TEST(VersionTable, CheckRows) {
    const struct {
        int Version, Ordinal, ECPerBlock;
        std::vector<TECBGroup> Groups;
        int Capacity;
    } rows[] = {
        {1, 0, 7, {{1, 19}}, 19},
        {1, 3, 17, {{1, 9}}, 9},
        {5, 2, 18, {{2, 15}, {2, 16}}, 62},
        {7, 3, 26, {{4, 13}, {1, 14}}, 66},
        {40, 0, 30, {{19, 118}, {6, 119}}, 2956},
        {40, 3, 30, {{20, 15}, {61, 16}}, 1276},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("version " + std::to_string(r.Version) + ", level " +
                     std::to_string(r.Ordinal));
        const auto v = VersionByNumber(r.Version);
        ASSERT_TRUE(v);
        const TECBlocks& blocks = v->BlockSetFor(Level(r.Ordinal));
        EXPECT_EQ(blocks.ECWordsPerBlock(), r.ECPerBlock);
        ASSERT_EQ(blocks.GroupsRef().size(), r.Groups.size());
        for (std::size_t g = 0; g < r.Groups.size(); ++g) {
            EXPECT_EQ(blocks.GroupsRef()[g].BlockCount, r.Groups[g].BlockCount);
            EXPECT_EQ(blocks.GroupsRef()[g].DataWordsPerBlock, r.Groups[g].DataWordsPerBlock);
        }
        EXPECT_EQ(DataWords(blocks), r.Capacity);
        EXPECT_EQ(v->TotalWords() - blocks.ECWordsTotal(), r.Capacity);
        EXPECT_EQ(DataCapacityOf(r.Version, r.Ordinal), r.Capacity);
    }
}

TEST(VersionTable, QuartileSetOfVersionOne) {
    const auto v = VersionByNumber(1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->BlockSetFor(Level(2)).ECWordsTotal(), 13);
    EXPECT_EQ(v->TotalWords(), 26);
    EXPECT_EQ(VersionByNumber(40)->TotalWords(), 3706);
}

TEST(VersionTable, EveryVersionAndLevel) {
    std::set<int> ecValues;
    int mostBlocks = 0;
    int mostBlocksVersion = 0;
    int mostBlocksLevel = -1;
    int previousTotal = 0;
    for (int number = 1; number <= 40; ++number) {
        SCOPED_TRACE("version " + std::to_string(number));
        const auto v = VersionByNumber(number);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->Number(), number);
        EXPECT_EQ(v->Dimension(), 17 + 4 * number);

        // The codewords fill the data modules; the rest (0, 3, 4 or 7 modules) are remainder bits.
        const int modules = DataModules(number);
        EXPECT_EQ(EmptyCellsAfterFunctionPatterns(number), modules);
        EXPECT_EQ(v->TotalWords(), modules / 8);
        const int remainderBits = number == 1    ? 0
                                  : number <= 6  ? 7
                                  : number <= 13 ? 0
                                  : number <= 20 ? 3
                                  : number <= 27 ? 4
                                  : number <= 34 ? 3
                                                 : 0;
        EXPECT_EQ(modules % 8, remainderBits);
        EXPECT_GT(v->TotalWords(), previousTotal);
        previousTotal = v->TotalWords();

        for (int ordinal = 0; ordinal < 4; ++ordinal) {
            SCOPED_TRACE("level " + std::to_string(ordinal));
            const TECBlocks& blocks = v->BlockSetFor(Level(ordinal));
            const TECBArray& groups = blocks.GroupsRef();
            ASSERT_TRUE(groups.size() == 1 || groups.size() == 2);
            if (groups.size() == 2) {
                EXPECT_EQ(groups[1].DataWordsPerBlock, groups[0].DataWordsPerBlock + 1);
                EXPECT_GT(groups[1].BlockCount, 0);
            }
            EXPECT_GT(groups[0].BlockCount, 0);
            EXPECT_EQ(blocks.ECWordsPerBlock(), kECPerBlock[ordinal][number - 1]);
            EXPECT_EQ(blocks.BlockTotal(), kBlocks[ordinal][number - 1]);
            EXPECT_EQ(blocks.ECWordsTotal(), blocks.ECWordsPerBlock() * blocks.BlockTotal());

            // Every set holds all the symbol's codewords.
            EXPECT_EQ(DataWords(blocks) + blocks.ECWordsTotal(), v->TotalWords());
            EXPECT_EQ(DataCapacityOf(number, ordinal), v->TotalWords() - blocks.ECWordsTotal());

            ecValues.insert(blocks.ECWordsPerBlock());
            if (blocks.BlockTotal() > mostBlocks) {
                mostBlocks = blocks.BlockTotal();
                mostBlocksVersion = number;
                mostBlocksLevel = ordinal;
            }
        }
        // Higher levels keep fewer data words.
        for (int ordinal = 1; ordinal < 4; ++ordinal)
            EXPECT_LT(DataCapacityOf(number, ordinal), DataCapacityOf(number, ordinal - 1));
    }
    EXPECT_EQ(ecValues, (std::set<int>{7, 10, 13, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30}));
    EXPECT_EQ(mostBlocks, 81);
    EXPECT_EQ(mostBlocksVersion, 40);
    EXPECT_EQ(mostBlocksLevel, 3);
}

TEST(VersionTable, AlignmentCentres) {
    EXPECT_TRUE(VersionByNumber(1)->AlignmentCentres().empty());
    EXPECT_EQ(VersionByNumber(2)->AlignmentCentres(), (TIntegerArray{6, 18}));
    EXPECT_EQ(VersionByNumber(7)->AlignmentCentres(), (TIntegerArray{6, 22, 38}));
    EXPECT_EQ(VersionByNumber(40)->AlignmentCentres(),
              (TIntegerArray{6, 30, 58, 86, 114, 142, 170}));

    // The layout rule of the standard's table: the first centre on the timing row, the last
    // 7 modules from the far edge, all on even coordinates, and the ones from the second on
    // evenly spaced.
    for (int number = 2; number <= 40; ++number) {
        SCOPED_TRACE("version " + std::to_string(number));
        const TIntegerArray c = VersionByNumber(number)->AlignmentCentres();
        ASSERT_EQ(static_cast<int>(c.size()), number / 7 + 2);
        EXPECT_EQ(c.front(), 6);
        EXPECT_EQ(c.back(), 17 + 4 * number - 7);
        for (int centre : c) EXPECT_EQ(centre % 2, 0);
        for (std::size_t i = 2; i < c.size(); ++i) EXPECT_EQ(c[i] - c[i - 1], c[2] - c[1]);
    }
}

TEST(VersionTable, VersionByNumberOutsideRangeGivesNothing) {
    for (int number : {0, 41, -1, 100}) EXPECT_FALSE(VersionByNumber(number)) << number;
    // Each call builds its own objects.
    const auto a = VersionByNumber(5);
    const auto b = VersionByNumber(5);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(&a->BlockSetFor(Level(0)), &b->BlockSetFor(Level(0)));
}

TEST(VersionTable, DataCapacityOutsideRange) {
    EXPECT_EQ(DataCapacityOf(0, 0), 0);
    EXPECT_EQ(DataCapacityOf(41, 0), 0);
    EXPECT_EQ(DataCapacityOf(1, -1), 0);
    EXPECT_EQ(DataCapacityOf(1, 4), 0);
}

// ---- smallest version ----

TEST(SmallestVersion, EdgeCases) {
    const struct {
        int Bits, Ordinal, Expected;  // 0: nothing
    } cases[] = {
        {152, 0, 1},
        {153, 0, 2},
        {0, 0, 1},
        {0, 1, 1},
        {0, 2, 1},
        {0, 3, 1},
        {2956 * 8, 0, 40},
        {2956 * 8 + 1, 0, 0},
        {2957 * 8, 0, 0},
        {1276 * 8, 3, 40},
        {1276 * 8 + 1, 3, 0},
        {1277 * 8, 3, 0},
        {72, 3, 1},
        {73, 3, 2},
    };
    for (const auto& c : cases) {
        const auto v = SmallestVersionFor(c.Bits, Level(c.Ordinal));
        if (c.Expected == 0) {
            EXPECT_FALSE(v) << c.Bits << " bits, level " << c.Ordinal;
        } else {
            ASSERT_TRUE(v) << c.Bits << " bits, level " << c.Ordinal;
            EXPECT_EQ(v->Number(), c.Expected) << c.Bits << " bits, level " << c.Ordinal;
        }
    }
}

TEST(SmallestVersion, FindsTheFirstVersionThatHoldsTheData) {
    for (int ordinal = 0; ordinal < 4; ++ordinal)
        for (int number = 1; number <= 40; ++number) {
            // Capacity from the standard's table: total codewords minus error correction.
            const int capacity = DataModules(number) / 8 -
                                 kECPerBlock[ordinal][number - 1] * kBlocks[ordinal][number - 1];
            const auto exact = SmallestVersionFor(capacity * 8, Level(ordinal));
            ASSERT_TRUE(exact);
            EXPECT_EQ(exact->Number(), number) << "level " << ordinal;
            const auto over = SmallestVersionFor(capacity * 8 + 1, Level(ordinal));
            if (number == 40) {
                EXPECT_FALSE(over);
            } else {
                ASSERT_TRUE(over);
                EXPECT_EQ(over->Number(), number + 1) << "level " << ordinal;
            }
        }
}

}  // namespace
