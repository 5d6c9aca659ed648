/*
 * Holds the block layout and alignment centres of the forty QR versions in one constant table and
 * answers questions from it. Capacity queries read the table directly, so the search for a fitting
 * version allocates nothing until it has found one. VersionByNumber then turns a row into a
 * TVersion that owns four block sets, one per level. The level's ordinal is the shared index
 * throughout: it selects the format bits, the table column and the block set, so these orders must
 * stay in step.
 */
#include "qr/Version.h"

#include <array>

namespace {

// One row of the error correction characteristics of ISO/IEC 18004: error-correction words
// per block, then one or two groups (blocks, data words per block); an absent second group
// has 0 blocks.
struct BlockRow {
    int EcPerBlock;
    int Count1, Data1, Count2, Data2;
};

// Seven centres are the most that a version has, reached from version 35 on. Zero can mark an
// unused slot because no real centre lies at 0.
struct VersionRow {
    std::array<int, 7> Centres;      // alignment centres, 0 past the last
    std::array<BlockRow, 4> Levels;  // L, M, Q, H
};

// Version n is at index n - 1. For example, version 5 at level Q reads {18, 2, 15, 2, 16}: 2
// blocks of 15 and 2 of 16 data words, 62 in all, plus 4 * 18 = 72 error-correction words, making
// 134. Level L reaches the same 134 as 108 + 26, a useful check when touching a row.
constexpr VersionRow kVersions[40] = {
    {{}, {{{7, 1, 19, 0, 0}, {10, 1, 16, 0, 0}, {13, 1, 13, 0, 0}, {17, 1, 9, 0, 0}}}},
    {{6, 18}, {{{10, 1, 34, 0, 0}, {16, 1, 28, 0, 0}, {22, 1, 22, 0, 0}, {28, 1, 16, 0, 0}}}},
    {{6, 22}, {{{15, 1, 55, 0, 0}, {26, 1, 44, 0, 0}, {18, 2, 17, 0, 0}, {22, 2, 13, 0, 0}}}},
    {{6, 26}, {{{20, 1, 80, 0, 0}, {18, 2, 32, 0, 0}, {26, 2, 24, 0, 0}, {16, 4, 9, 0, 0}}}},
    {{6, 30}, {{{26, 1, 108, 0, 0}, {24, 2, 43, 0, 0}, {18, 2, 15, 2, 16}, {22, 2, 11, 2, 12}}}},
    {{6, 34}, {{{18, 2, 68, 0, 0}, {16, 4, 27, 0, 0}, {24, 4, 19, 0, 0}, {28, 4, 15, 0, 0}}}},
    {{6, 22, 38}, {{{20, 2, 78, 0, 0}, {18, 4, 31, 0, 0}, {18, 2, 14, 4, 15}, {26, 4, 13, 1, 14}}}},
    {{6, 24, 42},
     {{{24, 2, 97, 0, 0}, {22, 2, 38, 2, 39}, {22, 4, 18, 2, 19}, {26, 4, 14, 2, 15}}}},
    {{6, 26, 46},
     {{{30, 2, 116, 0, 0}, {22, 3, 36, 2, 37}, {20, 4, 16, 4, 17}, {24, 4, 12, 4, 13}}}},
    {{6, 28, 50},
     {{{18, 2, 68, 2, 69}, {26, 4, 43, 1, 44}, {24, 6, 19, 2, 20}, {28, 6, 15, 2, 16}}}},
    {{6, 30, 54},
     {{{20, 4, 81, 0, 0}, {30, 1, 50, 4, 51}, {28, 4, 22, 4, 23}, {24, 3, 12, 8, 13}}}},
    {{6, 32, 58},
     {{{24, 2, 92, 2, 93}, {22, 6, 36, 2, 37}, {26, 4, 20, 6, 21}, {28, 7, 14, 4, 15}}}},
    {{6, 34, 62},
     {{{26, 4, 107, 0, 0}, {22, 8, 37, 1, 38}, {24, 8, 20, 4, 21}, {22, 12, 11, 4, 12}}}},
    {{6, 26, 46, 66},
     {{{30, 3, 115, 1, 116}, {24, 4, 40, 5, 41}, {20, 11, 16, 5, 17}, {24, 11, 12, 5, 13}}}},
    {{6, 26, 48, 70},
     {{{22, 5, 87, 1, 88}, {24, 5, 41, 5, 42}, {30, 5, 24, 7, 25}, {24, 11, 12, 7, 13}}}},
    {{6, 26, 50, 74},
     {{{24, 5, 98, 1, 99}, {28, 7, 45, 3, 46}, {24, 15, 19, 2, 20}, {30, 3, 15, 13, 16}}}},
    {{6, 30, 54, 78},
     {{{28, 1, 107, 5, 108}, {28, 10, 46, 1, 47}, {28, 1, 22, 15, 23}, {28, 2, 14, 17, 15}}}},
    {{6, 30, 56, 82},
     {{{30, 5, 120, 1, 121}, {26, 9, 43, 4, 44}, {28, 17, 22, 1, 23}, {28, 2, 14, 19, 15}}}},
    {{6, 30, 58, 86},
     {{{28, 3, 113, 4, 114}, {26, 3, 44, 11, 45}, {26, 17, 21, 4, 22}, {26, 9, 13, 16, 14}}}},
    {{6, 34, 62, 90},
     {{{28, 3, 107, 5, 108}, {26, 3, 41, 13, 42}, {30, 15, 24, 5, 25}, {28, 15, 15, 10, 16}}}},
    {{6, 28, 50, 72, 94},
     {{{28, 4, 116, 4, 117}, {26, 17, 42, 0, 0}, {28, 17, 22, 6, 23}, {30, 19, 16, 6, 17}}}},
    {{6, 26, 50, 74, 98},
     {{{28, 2, 111, 7, 112}, {28, 17, 46, 0, 0}, {30, 7, 24, 16, 25}, {24, 34, 13, 0, 0}}}},
    {{6, 30, 54, 78, 102},
     {{{30, 4, 121, 5, 122}, {28, 4, 47, 14, 48}, {30, 11, 24, 14, 25}, {30, 16, 15, 14, 16}}}},
    {{6, 28, 54, 80, 106},
     {{{30, 6, 117, 4, 118}, {28, 6, 45, 14, 46}, {30, 11, 24, 16, 25}, {30, 30, 16, 2, 17}}}},
    {{6, 32, 58, 84, 110},
     {{{26, 8, 106, 4, 107}, {28, 8, 47, 13, 48}, {30, 7, 24, 22, 25}, {30, 22, 15, 13, 16}}}},
    {{6, 30, 58, 86, 114},
     {{{28, 10, 114, 2, 115}, {28, 19, 46, 4, 47}, {28, 28, 22, 6, 23}, {30, 33, 16, 4, 17}}}},
    {{6, 34, 62, 90, 118},
     {{{30, 8, 122, 4, 123}, {28, 22, 45, 3, 46}, {30, 8, 23, 26, 24}, {30, 12, 15, 28, 16}}}},
    {{6, 26, 50, 74, 98, 122},
     {{{30, 3, 117, 10, 118}, {28, 3, 45, 23, 46}, {30, 4, 24, 31, 25}, {30, 11, 15, 31, 16}}}},
    {{6, 30, 54, 78, 102, 126},
     {{{30, 7, 116, 7, 117}, {28, 21, 45, 7, 46}, {30, 1, 23, 37, 24}, {30, 19, 15, 26, 16}}}},
    {{6, 26, 52, 78, 104, 130},
     {{{30, 5, 115, 10, 116}, {28, 19, 47, 10, 48}, {30, 15, 24, 25, 25}, {30, 23, 15, 25, 16}}}},
    {{6, 30, 56, 82, 108, 134},
     {{{30, 13, 115, 3, 116}, {28, 2, 46, 29, 47}, {30, 42, 24, 1, 25}, {30, 23, 15, 28, 16}}}},
    {{6, 34, 60, 86, 112, 138},
     {{{30, 17, 115, 0, 0}, {28, 10, 46, 23, 47}, {30, 10, 24, 35, 25}, {30, 19, 15, 35, 16}}}},
    {{6, 30, 58, 86, 114, 142},
     {{{30, 17, 115, 1, 116}, {28, 14, 46, 21, 47}, {30, 29, 24, 19, 25}, {30, 11, 15, 46, 16}}}},
    {{6, 34, 62, 90, 118, 146},
     {{{30, 13, 115, 6, 116}, {28, 14, 46, 23, 47}, {30, 44, 24, 7, 25}, {30, 59, 16, 1, 17}}}},
    {{6, 30, 54, 78, 102, 126, 150},
     {{{30, 12, 121, 7, 122}, {28, 12, 47, 26, 48}, {30, 39, 24, 14, 25}, {30, 22, 15, 41, 16}}}},
    {{6, 24, 50, 76, 102, 128, 154},
     {{{30, 6, 121, 14, 122}, {28, 6, 47, 34, 48}, {30, 46, 24, 10, 25}, {30, 2, 15, 64, 16}}}},
    {{6, 28, 54, 80, 106, 132, 158},
     {{{30, 17, 122, 4, 123}, {28, 29, 46, 14, 47}, {30, 49, 24, 10, 25}, {30, 24, 15, 46, 16}}}},
    {{6, 32, 58, 84, 110, 136, 162},
     {{{30, 4, 122, 18, 123}, {28, 13, 46, 32, 47}, {30, 48, 24, 14, 25}, {30, 42, 15, 32, 16}}}},
    {{6, 26, 54, 82, 110, 138, 166},
     {{{30, 20, 117, 4, 118}, {28, 40, 47, 7, 48}, {30, 43, 24, 22, 25}, {30, 10, 15, 67, 16}}}},
    {{6, 30, 58, 86, 114, 142, 170},
     {{{30, 19, 118, 6, 119}, {28, 18, 47, 31, 48}, {30, 34, 24, 34, 25}, {30, 20, 15, 61, 16}}}},
};

// Indexed by ordinal. The format codes do not follow the order L, M, Q, H, so the ordinal must not
// be written into the format information directly.
constexpr int kFormatBitsByOrdinal[4] = {1, 0, 3, 2};

std::unique_ptr<TECBlocks> MakeBlocks(const BlockRow& row) {
    // An absent second group is left out instead of being stored with 0 blocks, so code looping
    // over GroupsRef meets only groups that have blocks.
    if (row.Count2 == 0)
        return std::make_unique<TECBlocks>(row.EcPerBlock, MakeECBGroup(row.Count1, row.Data1));
    return std::make_unique<TECBlocks>(row.EcPerBlock, MakeECBGroup(row.Count1, row.Data1),
                                       MakeECBGroup(row.Count2, row.Data2));
}

// An absent second group needs no special case here, as its product is 0.
constexpr int DataWordsOf(const BlockRow& row) {
    return row.Count1 * row.Data1 + row.Count2 * row.Data2;
}

}  // namespace

// The ordinal is stored as given, while the lookup uses its low two bits to stay inside the table;
// BlockSetFor and SmallestVersionFor mask in the same way.
void TErrorCorrectionLevel::SetOrdinal(std::uint8_t ordinal) {
    FOrdinal = ordinal;
    FFormatBits = kFormatBitsByOrdinal[ordinal & 3];
}

void TErrorCorrectionLevel::CopyFrom(const TErrorCorrectionLevel& other) {
    FFormatBits = other.FFormatBits;
    FOrdinal = other.FOrdinal;
}

TECBGroup MakeECBGroup(int blockCount, int dataWordsPerBlock) {
    return TECBGroup{blockCount, dataWordsPerBlock};
}

TECBlocks::TECBlocks(int ecWordsPerBlock, TECBGroup group)
    : FECWordsPerBlock(ecWordsPerBlock), FGroups{group} {}

TECBlocks::TECBlocks(int ecWordsPerBlock, TECBGroup first, TECBGroup second)
    : FECWordsPerBlock(ecWordsPerBlock), FGroups{first, second} {}

TECBlocks::~TECBlocks() = default;

// Counts blocks over both groups. Version 5 at level H has 2 + 2 = 4, from which ECWordsTotal gets
// 22 * 4 = 88.
int TECBlocks::BlockTotal() const {
    int total = 0;
    for (const TECBGroup& g : FGroups) total += g.BlockCount;
    return total;
}

// Takes ownership of the four block sets, whose parameter order must match the ordinals. forL must
// not be null, because the body dereferences it at once.
TVersion::TVersion(int number, const TIntegerArray& alignmentCentres,
                   std::unique_ptr<TECBlocks> forL, std::unique_ptr<TECBlocks> forM,
                   std::unique_ptr<TECBlocks> forQ, std::unique_ptr<TECBlocks> forH)
    : FNumber(number),
      FAlignmentCentres(alignmentCentres),
      FBlockSets{std::move(forL), std::move(forM), std::move(forQ), std::move(forH)} {
    // Level L alone is enough: within a version, the levels only divide the same number of words
    // differently between data and error correction. Version 1 has 19 + 7 = 26 at L and 9 + 17 =
    // 26 at H.
    FTotalWords = 0;
    const TECBlocks& first = *FBlockSets[0];
    for (const TECBGroup& g : first.GroupsRef())
        FTotalWords += g.BlockCount * (g.DataWordsPerBlock + first.ECWordsPerBlock());
}

TVersion::~TVersion() = default;

// The reference is valid only as long as this version lives.
const TECBlocks& TVersion::BlockSetFor(const TErrorCorrectionLevel& level) const {
    return *FBlockSets[level.Ordinal() & 3];
}

std::unique_ptr<TVersion> VersionByNumber(int number) {
    if (number < 1 || number > 40) return nullptr;
    const VersionRow& row = kVersions[number - 1];
    TIntegerArray centres;
    // Drops the padding, so the list's size is the real number of centres: version 7 yields 6, 22,
    // 38, and version 1 yields an empty list.
    for (int c : row.Centres)
        if (c != 0) centres.push_back(c);
    return std::make_unique<TVersion>(number, centres, MakeBlocks(row.Levels[0]),
                                      MakeBlocks(row.Levels[1]), MakeBlocks(row.Levels[2]),
                                      MakeBlocks(row.Levels[3]));
}

// Levels are the ordinals themselves and are not masked here, so 4 gives 0 and not the capacity of
// L.
int DataCapacityOf(int number, int levelOrdinal) {
    if (number < 1 || number > 40 || levelOrdinal < 0 || levelOrdinal > 3) return 0;
    return DataWordsOf(kVersions[number - 1].Levels[levelOrdinal]);
}

// Capacity grows with the version number at every level, so the first fit is the smallest.
// bitCount is measured against the entire data capacity and must therefore include any header
// bits, not just the payload.
std::unique_ptr<TVersion> SmallestVersionFor(int bitCount, const TErrorCorrectionLevel& level) {
    // Rounds up to whole bytes: 130 bits need 137 / 8 = 17 words, which fit version 1 at L (19)
    // but at M (16) move on to version 2 (28). A count of 0 gives version 1.
    const int needed = (bitCount + 7) / 8;
    // The capacity is read from the table; only the version found is built.
    for (int number = 1; number <= 40; ++number)
        if (needed <= DataCapacityOf(number, level.Ordinal() & 3)) return VersionByNumber(number);
    // Callers must test for this null result; at level L it comes once more than 19 * 118 + 6 *
    // 119 = 2956 words are needed.
    return nullptr;
}
