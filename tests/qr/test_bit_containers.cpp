// The two containers of symbol construction: the growable bit sequence TBitArray and the
// module grid TByteMatrix.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/QRError.h"
#include "support/Fixtures.h"

namespace {

// A model of the expected content: the bits in order of appending.
using Model = std::vector<bool>;

// Pushes the low `count` bits of `value` from the highest down, the order AddBits is expected to
// use. A count of 0 pushes nothing.
void AppendModel(Model& model, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) model.push_back((value >> i) & 1u);
}

// Every bit of `bits` equals the model, and every bit above it inside the storage reads 0.
void ExpectMatches(const TBitArray& bits, const Model& model) {
    // The length is asserted first so that model[i] below stays in range. A failed ASSERT leaves
    // this helper, not the calling test.
    ASSERT_EQ(bits.BitLength(), static_cast<int>(model.size()));
    for (int i = 0; i < bits.BitLength(); ++i) ASSERT_EQ(bits.Bit(i), model[i]) << "bit " << i;
    // Bit may be asked for positions past the length as long as they lie inside the allocated
    // words. Stale ones there would spoil later appends or an XOR over whole words.
    for (int i = bits.BitLength(); i < bits.WordCount() * 32; ++i)
        ASSERT_FALSE(bits.Bit(i)) << "bit " << i << " above the length";
}

// An array of `length` pseudo-random bits, appended in runs of varying width, and its model.
TBitArray RandomBits(int length, std::uint32_t seed, Model& model) {
    std::mt19937 rng(seed);
    TBitArray bits;
    while (static_cast<int>(model.size()) < length) {
        // Widths run from 0 to 32, so empty runs and whole words both occur. The minimum trims the
        // last run to end exactly at `length`.
        const int count =
            std::min(static_cast<int>(rng() % 33), length - static_cast<int>(model.size()));
        // The value is drawn at full width, so bits above `count` are usually set and the append
        // has to mask them off.
        const std::uint32_t value = rng();
        bits.AddBits(value, count);
        AppendModel(model, value, count);
    }
    return bits;
}

// ---- TBitArray ----

TEST(BitArray, NewArrayIsEmptyWithOneZeroWord) {
    TBitArray bits;
    EXPECT_EQ(bits.BitLength(), 0);
    EXPECT_EQ(bits.ByteLength(), 0);
    EXPECT_EQ(bits.WordCount(), 1);
    // Reads storage past the length, which is 0 here; the first word exists from the start and
    // must be clear.
    for (int i = 0; i < 32; ++i) EXPECT_FALSE(bits.Bit(i));
}

TEST(BitArray, AddBitsAppendsMostSignificantFirst) {
    TBitArray bits;
    bits.AddBits(0x5412, 15);
    EXPECT_EQ(BitString(bits), "101010000010010");

    // Bits of the value above `count` are ignored.
    TBitArray masked;
    masked.AddBits(0xFFFFFFF5u, 4);
    EXPECT_EQ(BitString(masked), "0101");

    TBitArray full;
    // 32 is the largest count accepted. It needs its own check because shifting a 32-bit value by
    // 32 is undefined in C++; the set bits at both ends show that neither was lost.
    full.AddBits(0x80000001u, 32);
    EXPECT_EQ(BitString(full), "1" + std::string(30, '0') + "1");
}

TEST(BitArray, AddBitsWithCountOutsideRangeChangesNothing) {
    TBitArray bits;
    bits.AddBits(0x5, 3);
    // The valid range is 1 to 32. A count of 33 would also need a second word, so the unchanged
    // word count shows that nothing was reserved before the refusal.
    for (int count : {0, -1, 33, 100, -32}) {
        bits.AddBits(0xFFFFFFFFu, count);
        EXPECT_EQ(BitString(bits), "101") << "count " << count;
        EXPECT_EQ(bits.WordCount(), 1) << "count " << count;
    }
}

TEST(BitArray, AddBitsAndAddBitAgreeWithModelAcrossWords) {
    Model model;
    const TBitArray bits = RandomBits(1000, 7, model);
    ExpectMatches(bits, model);

    Model single;
    TBitArray oneByOne;
    // The same bits go in one at a time, so AddBit must build the sequence that AddBits built in
    // runs.
    for (bool b : model) {
        oneByOne.AddBit(b);
        single.push_back(b);
    }
    ExpectMatches(oneByOne, single);
}

TEST(BitArray, GrowsPastTheFirstWord) {
    TBitArray bits;
    // Exactly 32 bits fill the first word without growth; the next bit forces it. Since that bit
    // is the sole 1, the loops below show that growth kept the old word and cleared the new
    // storage.
    bits.AddBits(0, 32);
    EXPECT_EQ(bits.WordCount(), 1);
    bits.AddBits(1, 1);
    EXPECT_EQ(bits.BitLength(), 33);
    EXPECT_TRUE(bits.Bit(32));
    EXPECT_GE(bits.WordCount(), 2);
    for (int i = 0; i < 32; ++i) EXPECT_FALSE(bits.Bit(i));
    for (int i = 33; i < bits.WordCount() * 32; ++i) EXPECT_FALSE(bits.Bit(i)) << i;
}

TEST(BitArray, KeepsOneWordWhileItNeedsAtMost32Bits) {
    TBitArray runs;
    // 5 + 10 + 17 = 32 bits, so the last run ends exactly at the end of the word.
    runs.AddBits(0x1F, 5);
    runs.AddBits(0x3FF, 10);
    runs.AddBits(0x1FFFF, 17);
    EXPECT_EQ(runs.WordCount(), 1);

    TBitArray single;
    for (int i = 0; i < 32; ++i) single.AddBit(i % 3 == 0);
    EXPECT_EQ(single.WordCount(), 1);

    TBitArray fits;
    TBitArray part;
    part.AddBits(0xABCDE, 20);
    // 12 bits plus the 20 of `part` make 32, the fullest append that still needs one word.
    fits.AddBits(0xFFF, 12);
    fits.AddArray(part);
    EXPECT_EQ(fits.BitLength(), 32);
    EXPECT_EQ(fits.WordCount(), 1);
    fits.AddArray(part);  // 52 bits no longer fit
    EXPECT_GE(fits.WordCount(), 2);

    TBitArray reserved;
    reserved.ReserveBits(32);
    // Zero and negative requests are accepted and change nothing.
    reserved.ReserveBits(0);
    reserved.ReserveBits(-5);
    EXPECT_EQ(reserved.WordCount(), 1);
    reserved.ReserveBits(33);
    EXPECT_GE(reserved.WordCount(), 2);
    EXPECT_EQ(reserved.BitLength(), 0);
}

TEST(BitArray, ReserveBitsHoldsAtLeastTheBitsAsked) {
    // The sizes sit on and just past word boundaries. The largest, 29648, is 3706 * 8, the bits of
    // all codewords in version 40.
    for (int n : {33, 64, 65, 100, 1000, 29648}) {
        TBitArray bits;
        bits.ReserveBits(n);
        EXPECT_GE(bits.WordCount() * 32, n) << n;
        for (int i = 0; i < bits.WordCount() * 32; ++i) ASSERT_FALSE(bits.Bit(i)) << n;
    }
}

TEST(BitArray, ByteLengthCountsPartialBytes) {
    const struct {
        int Bits;
        int Bytes;
    } cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {16, 2}, {32, 4}, {33, 5}, {208, 26}};
    // The byte length rounds up: 8 bits take one byte, 9 take two, and 208 take exactly 26.
    for (const auto& c : cases) {
        TBitArray bits;
        for (int i = 0; i < c.Bits; ++i) bits.AddBit(true);
        EXPECT_EQ(bits.ByteLength(), c.Bytes) << c.Bits << " bits";
    }
}

TEST(BitArray, XorWithEqualStorageXorsBitForBit) {
    TBitArray a;
    a.AddBits(0b100101011110000, 15);
    TBitArray b;
    b.AddBits(0x5412, 15);
    a.XorWith(b);
    EXPECT_EQ(BitString(a), "001111011100010");
    EXPECT_EQ(BitString(b), "101010000010010");

    // The length never changes, even when the other array holds more bits in the same word.
    TBitArray shortOne;
    shortOne.AddBits(0b10110, 5);
    // 10110 XOR the first five bits of b, 10101, gives 00011. The other ten bits of b must not
    // leak into the length.
    shortOne.XorWith(b);
    EXPECT_EQ(shortOne.BitLength(), 5);
    EXPECT_EQ(BitString(shortOne), "00011");

    // Two arrays of several words each.
    Model ma, mb;
    TBitArray la = RandomBits(100, 11, ma);
    const TBitArray lb = RandomBits(100, 12, mb);
    // XorWith does nothing when the word counts differ, and the two arrays grew through different
    // run widths, so equal storage is asserted before the result is judged.
    ASSERT_EQ(la.WordCount(), lb.WordCount());
    la.XorWith(lb);
    Model expected;
    for (std::size_t i = 0; i < ma.size(); ++i) expected.push_back(ma[i] != mb[i]);
    ExpectMatches(la, expected);
}

// What has to match is the number of words, not of bits. Here 33 bits take at least two words and
// 15 take one, and the call must leave its target alone in both directions.
TEST(BitArray, XorWithUnequalStorageChangesNothing) {
    TBitArray grown;
    grown.AddBits(0xFFFFFFFFu, 32);
    grown.AddBits(1, 1);
    ASSERT_GE(grown.WordCount(), 2);
    TBitArray format;
    format.AddBits(0x5412, 15);

    const std::string before = BitString(grown);
    grown.XorWith(format);
    EXPECT_EQ(BitString(grown), before);
    EXPECT_EQ(grown.BitLength(), 33);

    const std::string formatBefore = BitString(format);
    format.XorWith(grown);
    EXPECT_EQ(BitString(format), formatBefore);
    EXPECT_EQ(format.BitLength(), 15);
}

TEST(BitArray, ExtractBytesPacksMostSignificantFirst) {
    TBitArray bits;
    bits.AddBits(0xA5, 8);
    // The filler 0xEE shows that the byte is really written.
    TByteArray b(1, 0xEE);
    bits.ExtractBytes(0, b, 0, 1);
    EXPECT_EQ(b[0], 0xA5);
    // Bits 4..7 (0101) followed by four zero bits from inside the storage.
    bits.ExtractBytes(4, b, 0, 1);
    EXPECT_EQ(b[0], 0x50);
}

TEST(BitArray, ExtractBytesAtAnyOffsetMatchesModel) {
    Model model;
    const TBitArray bits = RandomBits(400, 3, model);
    // The offsets fall on and around byte and word boundaries. The furthest read ends at bit 100 +
    // 160 = 260, well inside the 400 bits.
    for (int bitOffset : {0, 1, 3, 7, 8, 24, 25, 29, 31, 32, 33, 63, 100}) {
        const int count = 20;
        // Two guard bytes on either side of the 20 written ones reveal a write outside the
        // requested range.
        TByteArray out(count + 4, 0xEE);
        bits.ExtractBytes(bitOffset, out, 2, count);
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(out[1], 0xEE);
        EXPECT_EQ(out[count + 2], 0xEE);
        EXPECT_EQ(out[count + 3], 0xEE);
        for (int j = 0; j < count; ++j) {
            unsigned expected = 0;
            for (int k = 0; k < 8; ++k) expected = (expected << 1) | model[bitOffset + 8 * j + k];
            ASSERT_EQ(out[j + 2], expected) << "offset " << bitOffset << " byte " << j;
        }
    }
}

TEST(BitArray, AddArrayEqualsAppendingBitByBit) {
    // The prefixes put the join before, on and after word boundaries, so both aligned and shifted
    // copying are covered, with 0 for an empty array on either side.
    const int prefixes[] = {0, 1, 5, 31, 32, 33, 63, 64, 65, 95};
    const int lengths[] = {0, 1, 7, 31, 32, 33, 64, 65, 96, 130};
    for (int p : prefixes)
        for (int q : lengths) {
            Model mp, mq;
            // The seeds, 100 to 195 here and 200 to 330 below, never meet, so the two parts come
            // from different streams.
            TBitArray joined = RandomBits(p, 100 + p, mp);
            const TBitArray other = RandomBits(q, 200 + q, mq);
            joined.AddArray(other);

            TBitArray expected;
            for (bool b : mp) expected.AddBit(b);
            for (bool b : mq) expected.AddBit(b);
            Model model = mp;
            model.insert(model.end(), mq.begin(), mq.end());
            // The helper reports its own line on failure; the trace adds which pair of lengths was
            // running.
            SCOPED_TRACE("prefix " + std::to_string(p) + ", appended " + std::to_string(q));
            ExpectMatches(joined, model);
            EXPECT_EQ(BitString(joined), BitString(expected));
            EXPECT_EQ(other.BitLength(), q);
        }
}

// ---- TByteMatrix ----

TEST(ByteMatrix, LargestSideIsVersion40) {
    // Version 40 has 17 + 4 * 40 = 177 modules a side.
    const TByteMatrix m(177, 177);
    EXPECT_EQ(m.Width(), 177);
    EXPECT_EQ(m.Height(), 177);
    EXPECT_EQ(m.Cell(176, 176), 0);
}

TEST(ByteMatrix, LargerSideRaisesTooLarge) {
    const struct {
        int Width;
        int Height;
    } cases[] = {{178, 21}, {21, 178}, {178, 178}, {1000, 1}};
    // The limit holds for each side, not for the area: 1000 x 1 has far fewer cells than 177 x 177
    // and is still refused.
    for (const auto& c : cases) {
        try {
            TByteMatrix m(c.Width, c.Height);
            ADD_FAILURE() << c.Width << " x " << c.Height << " was made";
        } catch (const EQRMatrixTooLarge& e) {
            EXPECT_STREQ(e.what(), "Trying to store too many bytes");
        }
    }
    // Code that catches the standard base class must also catch this error.
    EXPECT_THROW(TByteMatrix(178, 21), std::logic_error);
}

TEST(ByteMatrix, NewMatrixIsLight) {
    const TByteMatrix m(25, 25);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) ASSERT_EQ(m.Cell(x, y), 0) << x << ", " << y;
}

TEST(ByteMatrix, FillAndSetCell) {
    TByteMatrix m(7, 4);  // wider than high, so a swapped coordinate shows
    // The raw byte 255 is the empty mark, which Cell reads back as -1. Fill returns the matrix
    // itself, so calls can be chained.
    TByteMatrix& same = m.Fill(255);
    EXPECT_EQ(&same, &m);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(m.Cell(x, y), -1);

    // Values may be given as bool or int; true and 1 both store a dark module. Cell (6, 3) is the
    // far corner, which a swapped x and y would place outside the grid.
    m.SetCell(6, 3, true);
    m.SetCell(5, 0, false);
    m.SetCell(0, 2, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            int expected = -1;
            if (x == 6 && y == 3) expected = 1;
            if (x == 5 && y == 0) expected = 0;
            if (x == 0 && y == 2) expected = 1;
            ASSERT_EQ(m.Cell(x, y), expected) << x << ", " << y;
        }
    // Storage is by rows: cell (x, y) is row y, column x.
    EXPECT_EQ(m.RowsRef()[3][6], 1);
    EXPECT_EQ(m.RowsRef()[0][5], 0);
    EXPECT_EQ(m.RowsRef()[1][1], TByteMatrix::EmptyCell);

    // -1 stores the empty mark again.
    m.SetCell(6, 3, -1);
    EXPECT_EQ(m.Cell(6, 3), -1);
    EXPECT_EQ(m.RowsRef()[3][6], 255);

    // Fill overwrites cells that were set before as well as empty ones.
    m.Fill(1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(m.Cell(x, y), 1);
}

}  // namespace
