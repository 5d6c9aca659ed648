// Codeword assembly: segment header, terminator and pad codewords, the split into Reed-Solomon
// blocks, interleaving, error-correction codewords, and the pipeline's choice of version.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qr/BitArray.h"
#include "qr/DataMode.h"
#include "qr/Encoder.h"
#include "qr/QRCode.h"
#include "qr/QRError.h"
#include "qr/Version.h"
#include "support/Fixtures.h"
#include "support/Reference.h"
#include "support/StandardTables.h"

namespace {

using standard::kStdBlocks;
using standard::kStdECWordsPerBlock;
using standard::kStdTotalWords;

// Packs eight bits a byte, most significant first, so BytesOf gives the same bytes back.
TBitArray FromBytes(const std::vector<std::uint8_t>& bytes) {
    TBitArray bits;
    for (std::uint8_t b : bytes) bits.AddBits(b, 8);
    return bits;
}

// GF(256) of QR Code (x^8 + x^4 + x^3 + x^2 + 1), for checking codewords by their syndromes.
unsigned GfMul(unsigned a, unsigned b) {
    // Shift-and-add multiplication: each set bit of b adds the current a, which doubles every
    // round. Whenever a reaches bit 8 it is reduced by 0x11D, so it stays below 256. For 128 times
    // 2, a becomes 0x100, is reduced to 0x1D, and the result is 29.
    unsigned r = 0;
    while (b != 0) {
        if (b & 1u) r ^= a;
        a <<= 1;
        if (a & 0x100u) a ^= 0x11Du;
        b >>= 1;
    }
    return r;
}

// Whether data followed by ec is a Reed-Solomon codeword: it vanishes at alpha^0..alpha^(n-1).
bool IsCodeword(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& ec) {
    std::vector<std::uint8_t> word = data;
    word.insert(word.end(), ec.begin(), ec.end());
    // The roots are successive powers of 2, starting at 2^0 = 1, one for each error-correction
    // codeword.
    unsigned root = 1;
    for (std::size_t i = 0; i < ec.size(); ++i) {
        unsigned s = 0;
        // Horner's scheme evaluates the word as a polynomial, first codeword highest. For data 1
        // with codewords 3, 2, root 1 gives 1 ^ 3 ^ 2 = 0 and root 2 gives ((2 ^ 3) * 2) ^ 2 = 0,
        // so it is a codeword.
        for (std::uint8_t c : word) s = GfMul(s, root) ^ c;
        if (s != 0) return false;
        root = GfMul(root, 2);
    }
    return true;
}

// --- Segment header -------------------------------------------------------------------------

TEST(CodewordHeader, CharacterCountBitsByVersionRange) {
    // Ordinal order of DataMode; widths for versions 1-9, 10-26, 27-40.
    constexpr int kWidths[10][3] = {{0, 0, 0}, {10, 12, 14}, {9, 11, 13}, {0, 0, 0}, {8, 16, 16},
                                    {0, 0, 0}, {8, 10, 12},  {0, 0, 0},   {0, 0, 0}, {8, 10, 12}};
    for (int v = 1; v <= 40; ++v) {
        const auto version = VersionByNumber(v);
        ASSERT_TRUE(version);
        // The field width changes after versions 9 and 26, so a count may need a wider field when
        // a larger version is chosen.
        const int range = v <= 9 ? 0 : v <= 26 ? 1 : 2;
        for (int m = 0; m < 10; ++m)
            EXPECT_EQ(TEncoder::CharacterCountBits(static_cast<DataMode>(m), *version),
                      kWidths[m][range])
                << "mode " << m << " version " << v;
    }
}

TEST(CodewordHeader, ModeIndicators) {
    // Listed by DataMode ordinal, which is not the numeric order of the indicators: ordinal 5 is
    // written 0111 and ordinal 7 is 0101.
    const char* kIndicators[10] = {"0000", "0001", "0010", "0011", "0100",
                                   "0111", "1000", "0101", "1001", "1101"};
    for (int m = 0; m < 10; ++m) {
        TBitArray bits;
        // The leading 1 shows that the indicator is appended after existing bits, whatever their
        // alignment.
        bits.AddBit(true);
        TEncoder::WriteModeIndicator(static_cast<DataMode>(m), bits);
        EXPECT_EQ(BitString(bits), std::string("1") + kIndicators[m]) << "mode " << m;
    }
}

TEST(CodewordHeader, CharacterCountInItsField) {
    struct Case {
        int count;
        int version;
        DataMode mode;
        std::string bits;  // empty: the count does not fit and nothing is written
    };
    // The cases come mostly in pairs around a limit. A 10-bit field holds up to 1023, so 1024
    // numeric characters write nothing in version 9, while the 12-bit field of version 10 takes
    // them. Terminator has no count field, so even a count of 0 writes nothing.
    const std::vector<Case> cases = {
        {5, 1, DataMode::Numeric, Bits(5, 10)},
        {1023, 9, DataMode::Numeric, Bits(1023, 10)},
        {1024, 9, DataMode::Numeric, ""},
        {1024, 10, DataMode::Numeric, Bits(1024, 12)},
        {4095, 26, DataMode::Numeric, Bits(4095, 12)},
        {4096, 26, DataMode::Numeric, ""},
        {4096, 27, DataMode::Numeric, Bits(4096, 14)},
        {16383, 40, DataMode::Numeric, Bits(16383, 14)},
        {16384, 40, DataMode::Numeric, ""},
        {511, 1, DataMode::Alphanumeric, Bits(511, 9)},
        {512, 9, DataMode::Alphanumeric, ""},
        {2047, 10, DataMode::Alphanumeric, Bits(2047, 11)},
        {8191, 27, DataMode::Alphanumeric, Bits(8191, 13)},
        {8192, 40, DataMode::Alphanumeric, ""},
        {3, 1, DataMode::EightBitByte, Bits(3, 8)},
        {255, 9, DataMode::EightBitByte, Bits(255, 8)},
        {256, 9, DataMode::EightBitByte, ""},
        {256, 10, DataMode::EightBitByte, Bits(256, 16)},
        {65535, 40, DataMode::EightBitByte, Bits(65535, 16)},
        {65536, 40, DataMode::EightBitByte, ""},
        {255, 1, DataMode::Kanji, Bits(255, 8)},
        {1, 1, DataMode::Terminator, ""},
        {0, 1, DataMode::Terminator, ""},
    };
    for (const Case& c : cases) {
        TBitArray bits;
        // Two bits already present must survive, both when the count is written and when it is
        // refused.
        bits.AddBits(0b11, 2);
        TEncoder::WriteCharacterCount(c.count, c.version, bits, c.mode);
        EXPECT_EQ(BitString(bits), "11" + c.bits) << "case #" << (&c - cases.data());
    }
}

// --- Terminator and pad codewords -----------------------------------------------------------

TEST(CodewordFinish, EmptyTextFillsVersionOneL) {
    // Mode 0100, count 3, the bytes EF BB BF: 36 bits.
    TBitArray bits;
    // The segment parts must be written in this order. The count covers the bytes of the byte
    // order mark, so an empty text counts 3, not 0.
    TEncoder::WriteModeIndicator(DataMode::EightBitByte, bits);
    TEncoder::WriteCharacterCount(3, 1, bits, DataMode::EightBitByte);
    TEncoder::WriteEightBit(u"", bits, EncodingUtf8Bom);
    ASSERT_EQ(bits.BitLength(), 36);
    // 36 bits and the four terminator bits reach 40, already a byte boundary. That leaves 19 - 5 =
    // 14 codewords to fill with alternating pads, beginning with 0xEC.
    TEncoder::FinishDataBits(19, bits);
    ASSERT_EQ(bits.BitLength(), 152);
    std::vector<std::uint8_t> expected = {0x40, 0x3E, 0xFB, 0xBB, 0xF0};
    for (int i = 0; i < 14; ++i) expected.push_back(i % 2 == 0 ? 0xEC : 0x11);
    EXPECT_EQ(BytesOf<std::vector<std::uint8_t>>(bits), expected);
}

TEST(CodewordFinish, TerminatorAlignmentAndPads) {
    const auto ones = [](int n) { return std::string(static_cast<std::size_t>(n), '1'); };
    const std::string ec = Bits(0xEC, 8);
    const std::string eleven = Bits(0x11, 8);
    struct Case {
        int length;  // bits of ones already written
        int dataWords;
        std::string expected;
    };
    // Finishing adds up to four zeros, then zeros to the next byte, then pads up to the capacity.
    // With 10 bits and 4 codewords: 14 after the terminator, 16 after alignment, and two pads
    // bring it to 32. The terminator is cut short when fewer than four bits remain.
    const std::vector<Case> cases = {
        {152, 19, ones(152)},        // exactly the capacity: nothing added
        {151, 19, ones(151) + "0"},  // 1 to 3 bits short: only zeros
        {150, 19, ones(150) + "00"},
        {149, 19, ones(149) + "000"},
        {148, 19, ones(148) + "0000"},        // the whole terminator
        {147, 19, ones(147) + "0000" + "0"},  // terminator, then to the byte boundary
        {144, 19, ones(144) + "0000" + "0000"},
        {143, 19, ones(143) + "0000" + "00000"},
        {136, 19, ones(136) + "0000" + "0000" + ec},
        {10, 4, ones(10) + "0000" + "00" + ec + eleven},
        {0, 3,
         "0000"
         "0000" +
             ec + eleven},
        {0, 4,
         "0000"
         "0000" +
             ec + eleven + ec},
        {160, 19, ones(160)},  // over the capacity: left as it is
        {0, 0, ""},
    };
    for (const Case& c : cases) {
        TBitArray bits;
        for (int i = 0; i < c.length; ++i) bits.AddBit(true);
        TEncoder::FinishDataBits(c.dataWords, bits);
        EXPECT_EQ(BitString(bits), c.expected) << "case #" << (&c - cases.data());
    }
}

// --- Blocks ---------------------------------------------------------------------------------

TEST(CodewordBlocks, ShareOfEveryVersionAndLevelFollowsTheStandard) {
    // Three descriptions of each split must agree: the one computed here from the standard's
    // tables, the groups stored with the version, and the one BlockShare derives from the totals.
    for (int v = 1; v <= 40; ++v) {
        const auto version = VersionByNumber(v);
        ASSERT_TRUE(version);
        const int total = version->TotalWords();
        ASSERT_EQ(total, kStdTotalWords[v - 1]) << "version " << v;
        for (int l = 0; l < 4; ++l) {
            const TECBlocks& blocks = version->BlockSetFor(Level(l));
            const int ecPerBlock = kStdECWordsPerBlock[l][v - 1];
            const int count = kStdBlocks[l][v - 1];
            ASSERT_EQ(blocks.ECWordsPerBlock(), ecPerBlock) << "version " << v << " level " << l;
            ASSERT_EQ(blocks.BlockTotal(), count) << "version " << v << " level " << l;
            const int data = total - ecPerBlock * count;

            // The standard: total / count codewords per block, total % count blocks (the
            // last ones) with one codeword more, the same error correction in each.
            std::vector<int> expected;
            // For 5-Q, 134 codewords in 4 blocks give 33 each with 2 left over. Less 18 for error
            // correction that is 15, 15, 16, 16, the longer blocks last.
            const int longBlocks = total % count;
            for (int i = 0; i < count; ++i)
                expected.push_back(total / count - ecPerBlock + (i >= count - longBlocks ? 1 : 0));

            // The groups are flattened to one entry per block, so their order counts too: shorter
            // blocks have to be listed first.
            std::vector<int> table;
            for (const TECBGroup& group : blocks.GroupsRef())
                for (int i = 0; i < group.BlockCount; ++i) table.push_back(group.DataWordsPerBlock);
            EXPECT_EQ(table, expected) << "version " << v << " level " << l;

            std::vector<int> shared;
            for (int i = 0; i < count; ++i) {
                // The arguments are total codewords, data codewords, number of blocks and the
                // block's index from 0. The result is optional, so it is asserted before use.
                const auto share = TEncoder::BlockShare(total, data, count, i);
                ASSERT_TRUE(share) << "version " << v << " level " << l << " block " << i;
                EXPECT_EQ(share->ECWords, ecPerBlock);
                shared.push_back(share->DataWords);
            }
            EXPECT_EQ(shared, expected) << "version " << v << " level " << l;
        }
    }
}

TEST(CodewordBlocks, ShareOfTheListedRows) {
    struct Row {
        int total, data, blocks;
        std::vector<int> dataWords;
        int ec;
    };
    // For 7-H, 196 codewords in 5 blocks give 39 with 1 left over. Each block spends (196 - 66) /
    // 5 = 26 on error correction, leaving 13 data codewords and 14 in the last block.
    const std::vector<Row> rows = {
        {134, 62, 4, {15, 15, 16, 16}, 18},      // 5-Q
        {196, 66, 5, {13, 13, 13, 13, 14}, 26},  // 7-H
        {26, 19, 1, {19}, 7},                    // 1-L
    };
    for (const Row& row : rows)
        for (int i = 0; i < row.blocks; ++i) {
            const auto share = TEncoder::BlockShare(row.total, row.data, row.blocks, i);
            ASSERT_TRUE(share);
            EXPECT_EQ(share->DataWords, row.dataWords[static_cast<std::size_t>(i)]);
            EXPECT_EQ(share->ECWords, row.ec);
        }
    // For 40-L, 3706 in 25 blocks is 148 with 6 left over, and 750 / 25 = 30 go to error
    // correction. So 19 blocks carry 118 data codewords and the last 6 carry 119.
    int shortOnes = 0;
    for (int i = 0; i < 25; ++i)
        shortOnes += TEncoder::BlockShare(3706, 2956, 25, i).value().DataWords == 118;
    EXPECT_EQ(shortOnes, 19);  // 40-L: 19 x 118, 6 x 119
    EXPECT_EQ(TEncoder::BlockShare(3706, 2956, 25, 24).value().DataWords, 119);
    // Indexes 19 and 20 are the last short and the first long block, so a boundary off by one
    // shows here.
    EXPECT_EQ(TEncoder::BlockShare(3706, 1276, 81, 19).value().DataWords, 15);  // 40-H: 20 x 15
    EXPECT_EQ(TEncoder::BlockShare(3706, 1276, 81, 20).value().DataWords, 16);  // then 61 x 16
}

// An index equal to the count, a negative index and a split into zero blocks all give an empty
// result; the zero has to be caught before it is used as a divisor.
TEST(CodewordBlocks, ShareRefusesABlockOutsideTheSplit) {
    EXPECT_FALSE(TEncoder::BlockShare(26, 19, 1, 1));
    EXPECT_FALSE(TEncoder::BlockShare(134, 62, 4, 4));
    EXPECT_FALSE(TEncoder::BlockShare(134, 62, 4, -1));
    EXPECT_FALSE(TEncoder::BlockShare(26, 19, 0, 0));
}

TEST(CodewordBlocks, ErrorCorrectionOfTheKnownVector) {
    const TByteArray data = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    EXPECT_EQ(TEncoder::MakeECBytes(data, 10),
              (TByteArray{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}));
    // Small enough to check by hand: the generator for two codewords is (x + 1)(x + 2) = x^2 + 3x
    // + 2, so the remainder of x^2 is 3, 2.
    EXPECT_EQ(TEncoder::MakeECBytes({1}, 2), (TByteArray{3, 2}));
    // Zero data leaves a zero remainder, yet the result still has the full five codewords.
    EXPECT_EQ(TEncoder::MakeECBytes({0, 0, 0}, 5), (TByteArray{0, 0, 0, 0, 0}));
    EXPECT_TRUE(TEncoder::MakeECBytes(data, 0).empty());
    // Calls share nothing: the same block gives the same codewords again.
    EXPECT_EQ(TEncoder::MakeECBytes(data, 10), TEncoder::MakeECBytes(data, 10));
    // Every count of the version table gives a codeword.
    for (int n : {7, 10, 13, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30}) {
        // The expected values are not listed for these counts; the syndromes decide instead, which
        // does not depend on how the codewords were computed.
        const TByteArray ec = TEncoder::MakeECBytes(data, n);
        ASSERT_EQ(ec.size(), static_cast<std::size_t>(n));
        EXPECT_TRUE(IsCodeword(data, ec)) << n << " codewords";
    }
}

TEST(CodewordBlocks, InterleavingOfVersionFiveQ) {
    // 5-Q: blocks of 15, 15, 16 and 16 data codewords, 18 error-correction codewords each.
    std::vector<std::uint8_t> data(62);
    // A step of 7 modulo 256 gives 62 different values, so a codeword in the wrong place cannot go
    // unnoticed.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + 3);
    const TBitArray result = TEncoder::InterleaveBlocks(FromBytes(data), 134, 62, 4);
    ASSERT_EQ(result.BitLength(), 134 * 8);
    const std::vector<std::uint8_t> out = BytesOf<std::vector<std::uint8_t>>(result);

    // Block starts are running sums of the sizes: 15, 30, then 30 + 16 = 46.
    const int start[4] = {0, 15, 30, 46};
    const int size[4] = {15, 15, 16, 16};
    // Data codeword 0 of blocks 1, 2, 3, 4 first.
    EXPECT_EQ(out[0], data[0]);
    EXPECT_EQ(out[1], data[15]);
    EXPECT_EQ(out[2], data[30]);
    EXPECT_EQ(out[3], data[46]);
    // Codeword 15 only from blocks 3 and 4, right before the error correction.
    EXPECT_EQ(out[60], data[45]);
    EXPECT_EQ(out[61], data[61]);
    std::vector<std::uint8_t> expectedData;
    // The rounds follow the longest block. Blocks 1 and 2 have no codeword 15 and are skipped in
    // the last round, which therefore adds two codewords instead of four.
    for (int j = 0; j < 16; ++j)
        for (int b = 0; b < 4; ++b)
            if (j < size[b]) expectedData.push_back(data[static_cast<std::size_t>(start[b] + j)]);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 62), expectedData);

    // Then error-correction codeword j of blocks 1..4, j = 0..17; each block a codeword.
    for (int b = 0; b < 4; ++b) {
        const std::vector<std::uint8_t> blockData(data.begin() + start[b],
                                                  data.begin() + start[b] + size[b]);
        std::vector<std::uint8_t> ec;
        // Error correction begins after the 62 data codewords, and all four blocks have the same
        // number, so codeword j of block b is at 62 + 4 * j + b. The last one is 62 + 68 + 3 =
        // 133, the end of the symbol's codewords.
        for (int j = 0; j < 18; ++j) ec.push_back(out[static_cast<std::size_t>(62 + 4 * j + b)]);
        EXPECT_TRUE(IsCodeword(blockData, ec)) << "block " << b + 1;
    }
}

TEST(CodewordBlocks, InterleavingOfASingleBlock) {
    std::vector<std::uint8_t> data(19);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(200 - k);
    // With one block there is nothing to interleave: the 19 data codewords keep their order and
    // the 7 for error correction follow.
    const std::vector<std::uint8_t> out =
        BytesOf<std::vector<std::uint8_t>>(TEncoder::InterleaveBlocks(FromBytes(data), 26, 19, 1));
    ASSERT_EQ(out.size(), 26u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 19), data);
    EXPECT_TRUE(IsCodeword(data, std::vector<std::uint8_t>(out.begin() + 19, out.end())));
}

// Refusal is reported by an empty array, not an exception. The sizes 61 and 63 miss the required
// 62 by one on each side, and in the last case the 26 - 19 = 7 error-correction codewords cannot
// be shared equally by 3 blocks.
TEST(CodewordBlocks, InterleavingGuards) {
    // Not exactly the data codewords: empty.
    EXPECT_EQ(TEncoder::InterleaveBlocks(FromBytes(std::vector<std::uint8_t>(61, 1)), 134, 62, 4)
                  .BitLength(),
              0);
    EXPECT_EQ(TEncoder::InterleaveBlocks(FromBytes(std::vector<std::uint8_t>(63, 1)), 134, 62, 4)
                  .BitLength(),
              0);
    // A split whose data codewords do not add up (3 blocks of 26 cannot hold 19 this way).
    EXPECT_EQ(TEncoder::InterleaveBlocks(FromBytes(std::vector<std::uint8_t>(19, 1)), 26, 19, 3)
                  .BitLength(),
              0);
}

// --- Version choice -------------------------------------------------------------------------

struct FitCase {
    const char* what;
    std::u16string text;
    int encoding;
    // The ordinal passed to Level: 0 L, 1 M, 2 Q, 3 H.
    int level;
    int version;  // 0: does not fit
};

TEST(CodewordVersionChoice, SmallestVersionThatHoldsTheSegment) {
    // Steps of 7 run through all ten digits before repeating.
    const auto digits = [](std::size_t n) {
        std::u16string s;
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'0' + (i * 7) % 10));
        return s;
    };
    const auto alnum = [](std::size_t n) {
        const std::u16string set = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
        // The leading A keeps the text from being purely numeric. Since 11 and 45 have no common
        // factor, the steps go through the whole set.
        std::u16string s = u"A";
        while (s.size() < n) s.push_back(set[(s.size() * 11) % 45]);
        return s;
    };
    const auto bytes = [](std::size_t n) { return std::u16string(n, u'a'); };
    // Most cases pair the longest text that fits with one character more. At 1-M, 34 digits take 4
    // + 10 + 114 = 128 bits, exactly 16 codewords, and 35 take 131. At 40-L the three BOM bytes
    // lower the limit from 2953 to 2950 characters.
    const std::vector<FitCase> cases = {
        {"17 bytes at 1-L", bytes(17), EncodingAuto, 0, 1},
        {"18 bytes at 1-L", bytes(18), EncodingAuto, 0, 2},
        {"7 bytes at 1-H", bytes(7), EncodingAuto, 3, 1},
        {"8 bytes at 1-H", bytes(8), EncodingAuto, 3, 2},
        {"34 digits at 1-M", digits(34), EncodingAuto, 1, 1},
        {"35 digits at 1-M", digits(35), EncodingAuto, 1, 2},
        {"652 digits at L", digits(652), EncodingAuto, 0, 10},
        {"653 digits at L", digits(653), EncodingAuto, 0, 11},
        {"2953 bytes at L", bytes(2953), EncodingLatin1, 0, 40},
        {"2954 bytes at L", bytes(2954), EncodingLatin1, 0, 0},
        {"2950 bytes after the BOM at L", bytes(2950), EncodingUtf8Bom, 0, 40},
        {"2951 bytes after the BOM at L", bytes(2951), EncodingUtf8Bom, 0, 0},
        {"7089 digits at L", digits(7089), EncodingAuto, 0, 40},
        {"7090 digits at L", digits(7090), EncodingAuto, 0, 0},
        {"4296 alphanumerics at L", alnum(4296), EncodingAuto, 0, 40},
        {"4297 alphanumerics at L", alnum(4297), EncodingAuto, 0, 0},
        {"1273 bytes at H", bytes(1273), EncodingAuto, 3, 40},
        {"1274 bytes at H", bytes(1274), EncodingAuto, 3, 0},
    };
    for (const FitCase& c : cases) {
        // A new encoder and record for each case keep one result from hiding a failure in the
        // next.
        TEncoder encoder;
        TQRCode code;
        if (c.version == 0) {
            // The exception is caught by hand because its message is checked as well as its type.
            try {
                encoder.EncodeSymbol(c.text, c.encoding, Level(c.level), code);
                ADD_FAILURE() << c.what << ": no exception";
            } catch (const EQRMatrixTooLarge& e) {
                EXPECT_STREQ(e.what(), "Trying to store too many bytes") << c.what;
            }
            continue;
        }
        encoder.EncodeSymbol(c.text, c.encoding, Level(c.level), code);
        EXPECT_EQ(code.VersionNumber, c.version) << c.what;
    }
}

TEST(CodewordVersionChoice, SecondStepWidensTheCount) {
    // 653 digits: 2191 bits with the 10-bit count of version 1 fit version 10 (2192), but
    // version 10 counts in 12 bits, so the symbol is version 11 with a 12-bit count.
    std::u16string text;
    std::string data;
    // The same digits are built twice, as UTF-16 for the encoder and as bytes for the reference.
    for (int i = 0; i < 653; ++i) {
        text.push_back(static_cast<char16_t>(u'0' + (i * 3) % 10));
        data.push_back(static_cast<char>('0' + (i * 3) % 10));
    }
    TEncoder encoder;
    TQRCode code;
    encoder.EncodeSymbol(text, EncodingAuto, Level(0), code);
    ASSERT_EQ(code.VersionNumber, 11);
    std::string detail;
    // The version alone does not prove the width of the count. A 10-bit count would shift the bits
    // after it and show up as differing modules.
    EXPECT_TRUE(SameAsReference(code, DataMode::Numeric, data, &detail)) << detail;
}

// --- The result record ----------------------------------------------------------------------

TEST(CodewordResult, FreshRecord) {
    // Before encoding, -1 marks the version and mask as undecided, and neither a level nor a
    // matrix is present.
    TQRCode code;
    EXPECT_EQ(code.Mode, DataMode::Terminator);
    EXPECT_FALSE(code.Level.has_value());
    EXPECT_EQ(code.VersionNumber, -1);
    EXPECT_EQ(code.MaskPattern, -1);
    EXPECT_FALSE(code.Matrix);

    code.AssignLevel(Level(2));
    // A second assignment replaces the first. For H the ordinal is 3 but the format bits are 2, so
    // the two must not be used for each other.
    code.AssignLevel(Level(3));
    ASSERT_TRUE(code.Level.has_value());
    EXPECT_EQ(code.Level->Ordinal(), 3);
    EXPECT_EQ(code.Level->FormatBits(), 2);
    code.TakeMatrix(std::make_unique<TByteMatrix>(21, 21));
    // The record takes over the matrix through the unique_ptr; the later one replaces the earlier.
    code.TakeMatrix(std::make_unique<TByteMatrix>(25, 25));
    EXPECT_EQ(code.Matrix->Width(), 25);
}

TEST(CodewordResult, FieldsAfterEncoding) {
    struct Case {
        std::u16string text;
        int level;
        DataMode mode;
        int version;
    };
    // HELLO WORLD takes 4 + 9 + 61 = 74 bits, hence 10 codewords. The six Cyrillic letters are 12
    // bytes in UTF-8, 15 with the BOM, so 4 + 8 + 120 = 132 bits need 17 codewords, one more than
    // 1-M holds.
    const std::vector<Case> cases = {
        {u"0123456789", 3, DataMode::Numeric, 1},
        {u"HELLO WORLD", 0, DataMode::Alphanumeric, 1},
        {u"HELLO WORLD", 2, DataMode::Alphanumeric, 1},
        {u"HELLO WORLD", 3, DataMode::Alphanumeric, 2},  // 10 codewords, 1-H holds 9
        {u"\u041f\u0440\u0438\u0432\u0435\u0442", 0, DataMode::EightBitByte, 1},  // 17 of 19
        {u"\u041f\u0440\u0438\u0432\u0435\u0442", 1, DataMode::EightBitByte, 2},  // 1-M: 16
        {std::u16string(200, u'x'), 1, DataMode::EightBitByte, 10},  // 9-M 182 bytes, 10-M 216
    };
    // Indexed by ordinal: L 1, M 0, Q 3, H 2.
    constexpr int kFormatBits[4] = {1, 0, 3, 2};
    for (const Case& c : cases) {
        TEncoder encoder;
        TQRCode code;
        encoder.EncodeSymbol(c.text, EncodingAuto, Level(c.level), code);
        const std::string what = "case #" + std::to_string(&c - cases.data());
        EXPECT_EQ(code.Mode, c.mode) << what;
        ASSERT_TRUE(code.Level.has_value()) << what;
        EXPECT_EQ(code.Level->Ordinal(), c.level) << what;
        EXPECT_EQ(code.Level->FormatBits(), kFormatBits[c.level]) << what;
        EXPECT_EQ(code.VersionNumber, c.version) << what;
        // Once encoded, the mask must be one of the eight patterns, so the initial -1 may not
        // remain.
        EXPECT_GE(code.MaskPattern, 0) << what;
        EXPECT_LE(code.MaskPattern, 7) << what;
        ASSERT_TRUE(code.Matrix) << what;
        // A side has 17 + 4 * version modules, 25 for version 2.
        EXPECT_EQ(code.Matrix->Width(), 17 + 4 * c.version) << what;
        EXPECT_EQ(code.Matrix->Height(), 17 + 4 * c.version) << what;
        int unset = 0;
        // A negative cell is still the empty mark, and each adds 1 to the sum. The finished matrix
        // must have none, since every module has to be decided as dark or light.
        for (int y = 0; y < code.Matrix->Height(); ++y)
            for (int x = 0; x < code.Matrix->Width(); ++x) unset += code.Matrix->Cell(x, y) < 0;
        EXPECT_EQ(unset, 0) << what;
    }
}

}  // namespace
