// The bit-plane form of symbol construction and mask choice must give exactly what eight builds
// into a byte matrix give: the same penalty for every mask, the same chosen mask and the same
// modules.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/Encoder.h"
#include "qr/MatrixUtil.h"
#include "qr/SymbolPlanes.h"
#include "qr/Version.h"
#include "support/Fixtures.h"

namespace {

TBitArray ConstantStream(int bitCount, bool value) {
    TBitArray bits;
    for (int i = 0; i < bitCount; i += 32)
        bits.AddBits(value ? 0xFFFFFFFFu : 0u, std::min(32, bitCount - i));
    return bits;
}

// Compares the planes with the byte-matrix path for every mask. `checkPick` also runs
// PickMaskPattern (eight more builds); otherwise the chosen mask is compared with the first mask
// of lowest penalty among the eight byte-matrix penalties.
void ExpectSameAsByteMatrix(const TBitArray& bits, int ordinal, int version, bool checkPick) {
    SCOPED_TRACE("version " + std::to_string(version) + ", level " + std::to_string(ordinal));
    const TErrorCorrectionLevel level = Level(ordinal);
    const int side = 17 + 4 * version;
    const SymbolPlanes planes(bits, level, version);
    ASSERT_EQ(planes.Side(), side);

    TByteMatrix built(side, side);
    TByteMatrix rendered(side, side);
    int best = -1;
    int lowest = 0;
    for (int mask = 0; mask < 8; ++mask) {
        TMatrixUtil util;
        util.BuildSymbol(bits, level, version, mask, built);
        const int expected = TEncoder::MaskPenalty(built);
        EXPECT_EQ(planes.Penalty(mask), expected) << "mask " << mask;
        if (best < 0 || expected < lowest) {
            best = mask;
            lowest = expected;
        }
        rendered.Fill(TByteMatrix::EmptyCell);
        planes.Render(mask, rendered);
        if (rendered.RowsRef() != built.RowsRef()) {
            int differences = 0;
            int firstX = -1, firstY = -1;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (rendered.Cell(x, y) != built.Cell(x, y)) {
                        if (differences++ == 0) {
                            firstX = x;
                            firstY = y;
                        }
                    }
            ADD_FAILURE() << "mask " << mask << ": " << differences
                          << " modules differ, the first at (" << firstX << ", " << firstY << ")";
        }
    }
    EXPECT_EQ(planes.PickMask(), best);
    if (checkPick) {
        TEncoder encoder;
        TByteMatrix scratch(side, side);
        EXPECT_EQ(planes.PickMask(), encoder.PickMaskPattern(bits, level, version, scratch));
    }
}

TEST(SymbolPlanes, EveryVersionAndLevelWithRandomStreams) {
    for (int version = 1; version <= 40; ++version) {
        const int bitCount = VersionByNumber(version)->TotalWords() * 8;
        for (int ordinal = 0; ordinal < 4; ++ordinal) {
            // Small symbols at every level; larger ones at one level, taken in turn.
            if (version > 10 && ordinal != version % 4) continue;
            const TBitArray bits =
                RandomStream(bitCount, static_cast<std::uint32_t>(version * 4 + ordinal));
            // PickMaskPattern itself (eight more builds) at every third version.
            ExpectSameAsByteMatrix(bits, ordinal, version,
                                   ordinal == version % 4 && version % 3 == 1);
        }
    }
}

TEST(SymbolPlanes, ConstantStreams) {
    // Long runs and large blocks, across the 64-bit words of a plane line (sides 65 and more
    // from version 12, 129 and more from version 28).
    for (int version : {1, 2, 7, 11, 12, 13, 27, 28, 40}) {
        const int bitCount = VersionByNumber(version)->TotalWords() * 8;
        ExpectSameAsByteMatrix(ConstantStream(bitCount, false), version % 4, version, false);
        ExpectSameAsByteMatrix(ConstantStream(bitCount, true), (version + 1) % 4, version, false);
    }
}

TEST(SymbolPlanes, StreamsOfRepeatedBytes) {
    // Byte patterns that produce finder-like runs and stripes once placed and masked.
    const std::uint32_t patterns[] = {0x5D, 0xBA, 0x0F, 0xCC};
    int i = 0;
    for (int version : {3, 16, 33}) {
        const int words = VersionByNumber(version)->TotalWords();
        for (std::uint32_t pattern : patterns) {
            TBitArray bits;
            for (int w = 0; w < words; ++w) bits.AddBits(pattern, 8);
            ExpectSameAsByteMatrix(bits, i++ % 4, version, false);
        }
    }
}

TEST(SymbolPlanes, ShortStream) {
    // Fewer bits than the symbol holds: the rest of the data cells are light before masking.
    ExpectSameAsByteMatrix(RandomStream(100, 8), 2, 5, false);
    ExpectSameAsByteMatrix(TBitArray(), 1, 9, false);
}

TEST(SymbolPlanes, TieGoesToTheLowerMask) {
    // Search for streams where a later mask equals the lowest penalty.
    int found = 0;
    for (std::uint32_t seed = 1000; seed < 1400 && found < 2; ++seed) {
        const TBitArray bits = RandomStream(26 * 8, seed);
        const SymbolPlanes planes(bits, Level(0), 1);
        int lowest = planes.Penalty(0);
        for (int mask = 1; mask < 8; ++mask) lowest = std::min(lowest, planes.Penalty(mask));
        int atLowest = 0;
        for (int mask = 0; mask < 8; ++mask) atLowest += planes.Penalty(mask) == lowest;
        if (atLowest < 2) continue;
        ++found;
        ExpectSameAsByteMatrix(bits, 0, 1, true);
    }
    EXPECT_GT(found, 0) << "no tie found";
}

TEST(SymbolPlanes, Deterministic) {
    const TBitArray bits = RandomStream(VersionByNumber(9)->TotalWords() * 8, 17);
    const SymbolPlanes a(bits, Level(3), 9);
    const SymbolPlanes b(bits, Level(3), 9);
    EXPECT_EQ(a.PickMask(), b.PickMask());
    for (int mask = 0; mask < 8; ++mask) EXPECT_EQ(a.Penalty(mask), b.Penalty(mask));
    EXPECT_EQ(a.PickMask(), a.PickMask());
}

}  // namespace
