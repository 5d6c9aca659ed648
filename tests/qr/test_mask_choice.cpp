// The four penalty rules of the mask evaluation on small hand-made module grids, and the choice
// of the mask of lowest penalty.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/Encoder.h"
#include "qr/MatrixUtil.h"
#include "qr/Version.h"
#include "support/Fixtures.h"

namespace {

// A grid from rows of '1' (dark) and '0' (light).
TByteMatrix Grid(const std::vector<std::string>& rows) {
    TByteMatrix m(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            m.SetCell(static_cast<int>(x), static_cast<int>(y), rows[y][x] == '1');
    return m;
}

// The same line as one column.
TByteMatrix Column(const std::string& line) {
    std::vector<std::string> rows;
    for (char c : line) rows.push_back(std::string(1, c));
    return Grid(rows);
}

// The eight penalties, each from its own build of the symbol.
std::vector<int> PenaltiesOfAllMasks(const TBitArray& bits, int ordinal, int version) {
    std::vector<int> penalties;
    const int side = 17 + 4 * version;
    for (int mask = 0; mask < 8; ++mask) {
        TByteMatrix m(side, side);
        TMatrixUtil util;
        util.BuildSymbol(bits, Level(ordinal), version, mask, m);
        penalties.push_back(TEncoder::MaskPenalty(m));
    }
    return penalties;
}

int FirstLowest(const std::vector<int>& penalties) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(penalties.size()); ++i)
        if (penalties[i] < penalties[best]) best = i;
    return best;
}

// ---- rule 1: runs ----

TEST(PenaltyRuns, RunLengths) {
    const struct {
        const char* Line;
        int Expected;
    } cases[] = {
        {"11110101010", 0},  // 4
        {"11111010101", 3},  // 5
        {"11111110101", 5},  // 7
        {"00000101010", 3},  // light runs count alike
        {"10100000001", 5},  // 7 light in the middle
        {"01010111111", 4},  // 6 at the end of the line
        {"11111111111", 9},  // 11
        {"11111000001", 6},  // two runs of 5
        {"10101010101", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TEncoder::PenaltyRunsOneWay(Grid({c.Line}), true), c.Expected) << c.Line;
        EXPECT_EQ(TEncoder::PenaltyRunsOneWay(Grid({c.Line}), false), 0) << c.Line;
        EXPECT_EQ(TEncoder::PenaltyRunsOneWay(Column(c.Line), false), c.Expected) << c.Line;
        EXPECT_EQ(TEncoder::PenaltyRunsOneWay(Column(c.Line), true), 0) << c.Line;
        EXPECT_EQ(TEncoder::PenaltyRuns(Column(c.Line)), c.Expected) << c.Line;
    }
}

TEST(PenaltyRuns, RunsRestartAtEachLine) {
    // Each row holds runs of 3 or 4; joined end to start they would make runs of 6 to 8.
    const TByteMatrix rows = Grid({"1111", "1111", "0001", "1100"});
    EXPECT_EQ(TEncoder::PenaltyRunsOneWay(rows, true), 0);
    // Columns: 1101, 1101, 1100, 1110 - no run reaches 5 either.
    EXPECT_EQ(TEncoder::PenaltyRunsOneWay(rows, false), 0);

    const TByteMatrix columns = Grid({"11", "11", "11"});
    EXPECT_EQ(TEncoder::PenaltyRunsOneWay(columns, false), 0);

    // Both directions add up: a 5 x 5 dark square has five runs of 5 each way.
    const TByteMatrix square = Grid({"11111", "11111", "11111", "11111", "11111"});
    EXPECT_EQ(TEncoder::PenaltyRuns(square), 30);
}

// ---- rule 2: blocks ----

TEST(PenaltyBlocks, BlocksOfOneColour) {
    const struct {
        std::vector<std::string> Rows;
        int Expected;
    } cases[] = {
        {{"11", "11"}, 3},
        {{"00", "00"}, 3},
        {{"111", "111"}, 6},
        {{"11", "11", "11"}, 6},
        {{"111", "111", "111"}, 12},
        {{"10", "01"}, 0},
        {{"11", "10"}, 0},
        {{"0101", "1010", "0101", "1010"}, 0},
        {{"0101", "1001", "1001", "0101"}, 3},   // one light block at (1, 1)
        {{"1100", "1100", "0011", "0011"}, 12},  // four blocks, two of each colour
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& r : c.Rows) name += r + "/";
        EXPECT_EQ(TEncoder::PenaltyBlocks(Grid(c.Rows)), c.Expected) << name;
    }
}

// ---- rule 3: finder-like patterns ----

TEST(PenaltyFinderLike, Patterns) {
    const struct {
        const char* Line;
        int Expected;
    } cases[] = {
        {"10111010000", 40},             // light cells after
        {"00001011101", 40},             // light cells before, pattern at the edge
        {"000010111010000", 40},         // light on both sides: still once
        {"11111011101", 0},              // at the right edge with dark cells before
        {"10111011111", 0},              // at the left edge with dark cells after
        {"1011101000", 0},               // only three light cells after, then the edge
        {"10111010001", 0},              // three light cells, then dark
        {"10110010000", 0},              // not the pattern
        {"1011101", 0},                  // the pattern alone, touching both edges
        {"101110100001011101", 80},      // two patterns sharing the four light cells
        {"0000101110100001011101", 80},  // light on both sides of the first: still once each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TEncoder::PenaltyFinderLike(Grid({c.Line})), c.Expected) << c.Line;
        EXPECT_EQ(TEncoder::PenaltyFinderLike(Column(c.Line)), c.Expected) << c.Line;
    }
}

TEST(PenaltyFinderLike, RowAndColumnCountSeparately) {
    // The pattern in row 0 and in column 0 of the same grid.
    std::vector<std::string> rows(11, std::string(11, '0'));
    const std::string line = "10111010000";
    rows[0] = line;
    for (int y = 0; y < 11; ++y) rows[y][0] = line[y];
    EXPECT_EQ(TEncoder::PenaltyFinderLike(Grid(rows)), 80);
}

// ---- rule 4: balance ----

TEST(PenaltyBalance, DarkShare) {
    const struct {
        int Dark, Cells, Expected;
    } cases[] = {
        {8, 10, 60},    // 80 %
        {13, 25, 0},    // 52 %
        {57, 100, 10},  // 57 %
        {50, 100, 0},  {54, 100, 0}, {46, 100, 0}, {44, 100, 10}, {69, 100, 30},
        {31, 100, 30}, {0, 9, 100},  {9, 9, 100},  {1, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TEncoder::BalancePenaltyFor(c.Dark, c.Cells), c.Expected)
            << c.Dark << " of " << c.Cells;
        // The same share laid into a grid of one row.
        std::string row(c.Cells, '0');
        for (int i = 0; i < c.Dark; ++i) row[i * 7 % c.Cells] = '1';
        ASSERT_EQ(static_cast<int>(std::count(row.begin(), row.end(), '1')), c.Dark);
        EXPECT_EQ(TEncoder::PenaltyBalance(Grid({row})), c.Expected) << c.Dark << " of " << c.Cells;
    }
    // A 5 x 5 grid with 20 dark cells.
    EXPECT_EQ(TEncoder::PenaltyBalance(Grid({"11111", "11111", "11111", "11110", "00001"})), 60);
}

// ---- the total ----

TEST(MaskPenalty, SumOfTheFourRules) {
    // All dark 2 x 2: no run reaches 5, one block (3), no pattern, 100 % dark (100).
    EXPECT_EQ(TEncoder::MaskPenalty(Grid({"11", "11"})), 103);
    // One row: a run of 5 (3) and the finder-like pattern with light cells after (40);
    // 10 dark of 16 is 62.5 %, 12.5 % off (20).
    EXPECT_EQ(TEncoder::MaskPenalty(Grid({"1011101000011111"})), 3 + 40 + 20);
}

// ---- the choice ----

TEST(PickMaskPattern, LowestPenalty) {
    TEncoder encoder;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        const int version = 1 + static_cast<int>(seed % 3);
        const int ordinal = static_cast<int>(seed % 4);
        const TBitArray bits = RandomStream(VersionByNumber(version)->TotalWords() * 8, seed);
        const std::vector<int> penalties = PenaltiesOfAllMasks(bits, ordinal, version);
        const int best = FirstLowest(penalties);

        const int side = 17 + 4 * version;
        TByteMatrix scratch(side, side);
        EXPECT_EQ(encoder.PickMaskPattern(bits, Level(ordinal), version, scratch), best)
            << "seed " << seed;
    }
}

TEST(PickMaskPattern, TieGoesToTheLowerMask) {
    // Search for an input where a later mask equals the lowest penalty.
    TEncoder encoder;
    for (std::uint32_t seed = 1000; seed < 1400; ++seed) {
        const TBitArray bits = RandomStream(26 * 8, seed);
        const std::vector<int> p = PenaltiesOfAllMasks(bits, 0, 1);
        const int best = FirstLowest(p);
        int tiedWith = -1;
        for (int m = best + 1; m < 8 && tiedWith < 0; ++m)
            if (p[m] == p[best]) tiedWith = m;
        if (tiedWith < 0) continue;
        TByteMatrix scratch(21, 21);
        EXPECT_EQ(encoder.PickMaskPattern(bits, Level(0), 1, scratch), best)
            << "masks " << best << " and " << tiedWith << " both score " << p[best];
        return;
    }
    FAIL() << "no tie found";
}

TEST(PickMaskPattern, LeavesTheMask7BuildInTheMatrix) {
    const TBitArray bits = RandomStream(44 * 8, 5);
    TEncoder encoder;
    TByteMatrix scratch(25, 25);
    scratch.Fill(1);
    encoder.PickMaskPattern(bits, Level(1), 2, scratch);
    TByteMatrix expected(25, 25);
    TMatrixUtil util;
    util.BuildSymbol(bits, Level(1), 2, 7, expected);
    EXPECT_EQ(scratch.RowsRef(), expected.RowsRef());
}

TEST(PickMaskPattern, Deterministic) {
    for (int version : {1, 7, 20}) {
        const TBitArray bits = RandomStream(VersionByNumber(version)->TotalWords() * 8, 99);
        const int side = 17 + 4 * version;
        TByteMatrix a(side, side), b(side, side);
        b.Fill(255);
        TEncoder first, second;
        const int mask = first.PickMaskPattern(bits, Level(2), version, a);
        EXPECT_GE(mask, 0);
        EXPECT_LT(mask, 8);
        EXPECT_EQ(second.PickMaskPattern(bits, Level(2), version, b), mask) << version;
        EXPECT_EQ(first.PickMaskPattern(bits, Level(2), version, a), mask) << version;
    }
}

}  // namespace
