// The data encoder: mode choice, the characters each mode keeps, the three data writers, and the
// UTF-8 form the byte encodings write (the strict decoding is the text codecs', tests/text).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr/BitArray.h"
#include "qr/DataMode.h"
#include "qr/Encoder.h"
#include "qr/QRCode.h"
#include "qr/Version.h"
#include "support/Fixtures.h"
#include "support/Reference.h"
#include "support/ZbarDecode.h"
#include "text/Utf8.h"

namespace {

// Runs the byte writer on an empty bit array and returns what it wrote as bytes. The length check
// comes first because BytesOf leaves out bits past the last whole byte, so a stray partial byte
// would otherwise vanish from the comparison unnoticed.
std::string EightBit(const std::u16string& kept, int encoding) {
    TBitArray bits;
    TEncoder::WriteEightBit(kept, bits, encoding);
    EXPECT_EQ(bits.BitLength() % 8, 0);
    return BytesOf(bits);
}

// Serves the failure messages only; modes the encoder never picks share the name "other".
const char* ModeName(DataMode mode) {
    switch (mode) {
        case DataMode::Numeric:
            return "Numeric";
        case DataMode::Alphanumeric:
            return "Alphanumeric";
        case DataMode::EightBitByte:
            return "EightBitByte";
        default:
            return "other";
    }
}

// --- PickMode -------------------------------------------------------------------------------

struct PickCase {
    std::u16string text;
    // The index handed to PickMode, which takes it by reference and may replace it.
    int indexIn;
    DataMode mode;
    // The index expected after the call: under EncodingAuto a byte text settles on Latin1 or
    // Utf8Bom, while numeric and alphanumeric texts leave Auto in place.
    int indexOut;
};

TEST(DataEncoderPickMode, AutomaticRuleAndFixedIndices) {
    // The automatic rule tries the narrowest mode first: digits alone are Numeric, then the
    // 45-character set is Alphanumeric, then bytes. "12 " is alphanumeric because the space is in
    // the set, "A,B" is not because the comma is missing from it. Among byte texts the highest
    // code unit decides: U+00FF still fits Latin1, U+0100 needs Utf8Bom, and one such sign is
    // enough, as in "123№". The empty text is neither numeric nor alphanumeric and goes to
    // Utf8Bom.
    const std::vector<PickCase> cases = {
        // Automatic rule.
        {u"0123456789", EncodingAuto, DataMode::Numeric, EncodingAuto},
        {u"7", EncodingAuto, DataMode::Numeric, EncodingAuto},
        {u"HELLO WORLD", EncodingAuto, DataMode::Alphanumeric, EncodingAuto},
        {u"123A", EncodingAuto, DataMode::Alphanumeric, EncodingAuto},
        {u"12 ", EncodingAuto, DataMode::Alphanumeric, EncodingAuto},
        {u"$%*+-./:", EncodingAuto, DataMode::Alphanumeric, EncodingAuto},
        {u"Hello", EncodingAuto, DataMode::EightBitByte, EncodingLatin1},
        {u"1a", EncodingAuto, DataMode::EightBitByte, EncodingLatin1},
        {u"A,B", EncodingAuto, DataMode::EightBitByte, EncodingLatin1},
        {u"\u00e9t\u00e9", EncodingAuto, DataMode::EightBitByte, EncodingLatin1},
        {u"\u00ff", EncodingAuto, DataMode::EightBitByte, EncodingLatin1},
        {std::u16string(1, u'\0'), EncodingAuto, DataMode::EightBitByte, EncodingLatin1},
        {u"\u0100", EncodingAuto, DataMode::EightBitByte, EncodingUtf8Bom},
        {u"\u041f\u0440\u0438\u0432\u0435\u0442", EncodingAuto, DataMode::EightBitByte,
         EncodingUtf8Bom},
        {u"123\u2116", EncodingAuto, DataMode::EightBitByte, EncodingUtf8Bom},
        {u"ABC\u20ac", EncodingAuto, DataMode::EightBitByte, EncodingUtf8Bom},
        {u"\U0001D11E", EncodingAuto, DataMode::EightBitByte, EncodingUtf8Bom},
        {u"", EncodingAuto, DataMode::EightBitByte, EncodingUtf8Bom},
        // Fixed indices: the mode follows the index, the index stays, the text plays no part.
        {u"abc", EncodingNumeric, DataMode::Numeric, EncodingNumeric},
        {u"", EncodingNumeric, DataMode::Numeric, EncodingNumeric},
        {u"abc", EncodingAlphanumeric, DataMode::Alphanumeric, EncodingAlphanumeric},
        {u"123", EncodingLatin1, DataMode::EightBitByte, EncodingLatin1},
        {u"\u0416", EncodingLatin1, DataMode::EightBitByte, EncodingLatin1},
        {u"123", EncodingUtf8Bom, DataMode::EightBitByte, EncodingUtf8Bom},
        {u"HELLO", EncodingUtf8, DataMode::EightBitByte, EncodingUtf8},
        {u"123", EncodingUrl, DataMode::EightBitByte, EncodingUrl},
        {u"123", EncodingWin1251, DataMode::EightBitByte, EncodingWin1251},
        {u"123", 8, DataMode::EightBitByte, 8},
        {u"HELLO", 100, DataMode::EightBitByte, 100},
    };
    TEncoder encoder;
    for (const PickCase& c : cases) {
        // A copy, so that the row keeps its input index for the messages below.
        int index = c.indexIn;
        const DataMode mode = encoder.PickMode(c.text, index);
        // The loop variable is a reference into the vector, so subtracting the start of its data
        // gives the row number; with a copy the subtraction would have no meaning.
        EXPECT_EQ(mode, c.mode) << "text #" << (&c - cases.data()) << " index " << c.indexIn
                                << " gave " << ModeName(mode);
        EXPECT_EQ(index, c.indexOut) << "text #" << (&c - cases.data()) << " index " << c.indexIn;
    }
}

// --- KeepEncodable --------------------------------------------------------------------------

struct KeepCase {
    std::u16string text;
    DataMode mode;
    // Matters in byte mode only, where it selects which characters can be carried.
    int index;
    std::u16string kept;
};

TEST(DataEncoderKeepEncodable, KeepsWhatTheModeAndIndexCarry) {
    // One text with UTF-8 forms of one, two, three and four bytes, the last a surrogate pair. Kept
    // whole, it shows that the UTF-8 indices filter nothing; kept as empty, it shows that even the
    // plain "a1" is dropped.
    const std::u16string mixed = u"a1\u00e9\u20ac\U0001D11E";
    // Characters are dropped one by one and the rest close up in order, so "12A3" gives "123".
    // Nothing is converted to fit: lower case letters are removed, not raised, so "abc-1" leaves
    // just "-1".
    const std::vector<KeepCase> cases = {
        {u"12A3", DataMode::Numeric, EncodingNumeric, u"123"},
        {u"x\u0661 9", DataMode::Numeric, EncodingNumeric, u"9"},  // Arabic-Indic one dropped
        {u"abc-1", DataMode::Alphanumeric, EncodingAlphanumeric, u"-1"},
        {u"Az 0$%*+-./:,;", DataMode::Alphanumeric, EncodingAlphanumeric, u"A 0$%*+-./:"},
        {u"\u00e9\u20ac", DataMode::EightBitByte, EncodingLatin1, u"\u00e9"},
        {u"a\u00ff\u0100b", DataMode::EightBitByte, EncodingLatin1, u"a\u00ffb"},
        {mixed, DataMode::EightBitByte, EncodingUtf8Bom, mixed},
        {mixed, DataMode::EightBitByte, EncodingUtf8, mixed},
        {u"\xD834x", DataMode::EightBitByte, EncodingUtf8, u"\xD834x"},  // lone surrogate kept
        // The plain encoder keeps nothing for the indices its descendants serve, nor others.
        {mixed, DataMode::EightBitByte, EncodingUrl, u""},
        {mixed, DataMode::EightBitByte, EncodingWin1251, u""},
        {mixed, DataMode::EightBitByte, 8, u""},
        {mixed, DataMode::EightBitByte, EncodingAuto, u""},
        // The mode decides for numeric and alphanumeric, whatever the index.
        {u"1A", DataMode::Numeric, EncodingUtf8, u"1"},
        {u"1Aa", DataMode::Alphanumeric, EncodingLatin1, u"1A"},
        // Modes the encoder never writes keep nothing.
        {u"123", DataMode::Terminator, EncodingUtf8, u""},
        {u"123", DataMode::Kanji, EncodingUtf8, u""},
        {u"123", DataMode::Hanzi, EncodingLatin1, u""},
    };
    TEncoder encoder;
    for (const KeepCase& c : cases)
        EXPECT_EQ(encoder.KeepEncodable(c.text, c.mode, c.index), c.kept)
            << "case #" << (&c - cases.data());
}

// --- Alphanumeric values --------------------------------------------------------------------

TEST(DataEncoderAlphanumeric, ValueOverEveryCodeUnit) {
    // ISO/IEC 18004 alphanumeric mode table: the value is the position in this string.
    const std::u16string set = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    // The expected values come from positions in this string, so a wrong length stops the test
    // before the loop relies on them.
    ASSERT_EQ(set.size(), 45u);
    int inSet = 0;
    // The counter is wider than a code unit on purpose: a 16-bit one would wrap from FFFF to 0 and
    // the loop would never end. Surrogates are covered too, as plain units outside the set.
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        const auto unit = static_cast<char16_t>(u);
        const std::size_t at = set.find(unit);
        const int expected = at == std::u16string::npos ? -1 : static_cast<int>(at);
        // Stops at the first wrong unit, since a broken table could otherwise report thousands of
        // failures.
        ASSERT_EQ(TEncoder::AlphanumericValue(unit), expected) << "code unit " << u;
        if (expected >= 0) ++inSet;
    }
    // Together with the length check this shows that the 45 characters are distinct: a repeated
    // one would be found at its first position and counted once.
    EXPECT_EQ(inSet, 45);
}

// --- Data writers ---------------------------------------------------------------------------

TEST(DataEncoderWriters, NumericGroups) {
    struct Case {
        std::u16string kept;
        std::string bits;
    };
    // Three digits take 10 bits, a remainder of two takes 7 and of one takes 4. "12345" is 123 as
    // 0001111011, then 45 as 0101101, 17 bits in all. The width comes from the number of digits
    // and not from the value, which is how leading zeros survive: "0" is 4 bits, "00" is 7, and
    // "01234567" starts with 012 written as 12 in 10 bits.
    const std::vector<Case> cases = {
        {u"12345", Bits(123, 10) + Bits(45, 7)},
        {u"1234", Bits(123, 10) + Bits(4, 4)},
        {u"0", Bits(0, 4)},
        {u"9", Bits(9, 4)},
        {u"00", Bits(0, 7)},
        {u"99", Bits(99, 7)},
        {u"999", Bits(999, 10)},
        {u"000999", Bits(0, 10) + Bits(999, 10)},
        {u"01234567", Bits(12, 10) + Bits(345, 10) + Bits(67, 7)},
        {u"", ""},
    };
    for (const Case& c : cases) {
        TBitArray bits;
        TEncoder::WriteNumeric(c.kept, bits);
        EXPECT_EQ(BitString(bits), c.bits) << "case #" << (&c - cases.data());
    }
}

TEST(DataEncoderWriters, AlphanumericPairs) {
    struct Case {
        std::u16string kept;
        std::string bits;
    };
    // A pair is written as 45 times the first value plus the second in 11 bits, a single last
    // character in 6. In "AC-42", A is 10 and C is 12, giving 462; "-" is 41 and "4" is 4, giving
    // 1849; "2" is left over, so 28 bits in all. In the stopping cases a pair is written whole or
    // not at all: "ABCa" loses its valid C because the partner is outside the set.
    const std::vector<Case> cases = {
        {u"AC-42", Bits(462, 11) + Bits(1849, 11) + Bits(2, 6)},
        {u"AC", Bits(45 * 10 + 12, 11)},
        {u"Z", Bits(35, 6)},
        {u"::", Bits(45 * 44 + 44, 11)},  // 2024, the largest pair
        {u"", ""},
        // A character outside the set ends the writing; the pairs before it stay.
        {u"ABcD", Bits(45 * 10 + 11, 11)},
        {u"ABCa", Bits(45 * 10 + 11, 11)},
        {u"ABc", Bits(45 * 10 + 11, 11)},
        {u"aB", ""},
        {u"ABcDEF", Bits(45 * 10 + 11, 11)},  // nothing after the stop, not even EF
        {u"aBCD", ""},
    };
    for (const Case& c : cases) {
        TBitArray bits;
        TEncoder::WriteAlphanumeric(c.kept, bits);
        EXPECT_EQ(BitString(bits), c.bits) << "case #" << (&c - cases.data());
    }
}

TEST(DataEncoderWriters, EightBitLatin1WritesLowBytes) {
    TEncoder encoder;
    // The text goes through KeepEncodable before the writer, as the euro sign has no Latin-1 byte
    // and must be gone by then.
    const std::u16string kept =
        encoder.KeepEncodable(u"\u00e9\u20ac", DataMode::EightBitByte, EncodingLatin1);
    EXPECT_EQ(EightBit(kept, EncodingLatin1), "\xE9");
    EXPECT_EQ(EightBit(u"A\u00ff", EncodingLatin1), "A\xFF");
    // Both strings are built with an explicit length, because a literal holding just a zero
    // character would be taken as an empty string.
    EXPECT_EQ(EightBit(std::u16string(1, u'\0'), EncodingLatin1), std::string(1, '\0'));
}

TEST(DataEncoderWriters, EmptyTextUnderUtf8WithBom) {
    // The mark is written even with no text after it, so the empty text, which PickMode sends to
    // Utf8Bom, still yields a segment of three bytes.
    EXPECT_EQ(EightBit(u"", EncodingUtf8Bom), "\xEF\xBB\xBF");
    EXPECT_EQ(EightBit(u"", EncodingUtf8), "");
    EXPECT_EQ(EightBit(u"", EncodingLatin1), "");
}

TEST(DataEncoderWriters, Utf8OfCyrillicAndSigns) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    // Besides common signs, the rows sit on the edges where the form changes length: 7F and 80,
    // 7FF and 800, then D7FF and E000 on either side of the surrogates, and FFFF as the last
    // three-byte form. For №, 2116 splits into the bits 0010, 000100 and 010110, which gives E2 84
    // 96.
    const std::vector<Case> cases = {
        {u"\u0410", "\xD0\x90"},      // А
        {u"\u044F", "\xD1\x8F"},      // я
        {u"\u0401", "\xD0\x81"},      // Ё
        {u"\u0451", "\xD1\x91"},      // ё
        {u"\u2116", "\xE2\x84\x96"},  // №
        {u"\u20ac", "\xE2\x82\xAC"},  // €
        {u"\r\n", "\r\n"},
        {u"\u007f\u0080", "\x7F\xC2\x80"},
        {u"\u07ff\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\ud7ff\ue000\uffff", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {u"\u2116 \u0441\u0443\u043c\u043a\u0438:1",
         "\xE2\x84\x96 \xD1\x81\xD1\x83\xD0\xBC\xD0\xBA\xD0\xB8:1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EightBit(c.text, EncodingUtf8), c.bytes) << "case #" << (&c - cases.data());
        EXPECT_EQ(EightBit(c.text, EncodingUtf8Bom), "\xEF\xBB\xBF" + c.bytes)
            << "case #" << (&c - cases.data());
        // The text codec must give the same bytes as the writer does without its mark.
        EXPECT_EQ(Utf16ToUtf8(c.text), c.bytes) << "case #" << (&c - cases.data());
    }
}

TEST(DataEncoderWriters, SurrogatesBecomeOneSequenceOrReplacement) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    // D834 DD1E combine as 10000 + (34 << 10) + 11E = 1D11E in hexadecimal, written as four bytes.
    // A unit without its partner becomes EF BF BD and uses up just itself, so in the last row the
    // second D834 still pairs with DD1E. Some literals are split because a following "b" or "A" is
    // a hexadecimal digit and would be read as part of the escape.
    const std::vector<Case> cases = {
        {u"\U0001D11E", "\xF0\x9D\x84\x9E"},  // a pair: its one four-byte sequence
        {u"\U00010000", "\xF0\x90\x80\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {u"a\U0001F600b",
         "a\xF0\x9F\x98\x80"
         "b"},
        {u"\xD834", "\xEF\xBF\xBD"},  // lone high surrogate
        {u"\xDD1E", "\xEF\xBF\xBD"},  // lone low surrogate
        {u"\xD834"
         u"A",
         "\xEF\xBF\xBD"
         "A"},
        {u"\xDD1E\xD834", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high is no pair
        {u"\xD834\xD834\xDD1E", "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EightBit(c.text, EncodingUtf8), c.bytes) << "case #" << (&c - cases.data());
        EXPECT_EQ(EightBit(c.text, EncodingUtf8Bom), "\xEF\xBB\xBF" + c.bytes)
            << "case #" << (&c - cases.data());
    }
}

TEST(DataEncoderWriters, ByteIndicesWithoutConversionWriteNothing) {
    TEncoder encoder;
    // The plain encoder has no byte form for these, and 8 and -1 stand for values outside the
    // named encodings. The result is no bits at all, not a fallback to ASCII, both from the writer
    // directly and through WriteDataBits.
    for (int index : {EncodingAuto, EncodingUrl, EncodingWin1251, 8, -1}) {
        TBitArray bits;
        TEncoder::WriteEightBit(u"abc\u0416", bits, index);
        EXPECT_EQ(bits.BitLength(), 0) << "index " << index;
        TBitArray viaDispatch;
        encoder.WriteDataBits(u"abc", DataMode::EightBitByte, viaDispatch, index);
        EXPECT_EQ(viaDispatch.BitLength(), 0) << "index " << index;
    }
}

TEST(DataEncoderWriters, DispatchByMode) {
    TEncoder encoder;
    struct Case {
        DataMode mode;
        std::u16string kept;
        int index;
        std::string bits;
    };
    // The mode alone picks the writer: the first two rows carry a UTF-8 index and still get digit
    // groups and pairs. For modes without a writer the three bits already present must remain as
    // they were.
    const std::vector<Case> cases = {
        {DataMode::Numeric, u"12345", EncodingUtf8, Bits(123, 10) + Bits(45, 7)},
        {DataMode::Alphanumeric, u"AC", EncodingUtf8, Bits(462, 11)},
        {DataMode::EightBitByte, u"A", EncodingUtf8, Bits(0x41, 8)},
        {DataMode::Terminator, u"123", EncodingUtf8, ""},
        {DataMode::Kanji, u"123", EncodingUtf8, ""},
        {DataMode::ECI, u"123", EncodingLatin1, ""},
    };
    for (const Case& c : cases) {
        TBitArray bits;
        bits.AddBits(0b101, 3);  // the writers append after what is there
        encoder.WriteDataBits(c.kept, c.mode, bits, c.index);
        EXPECT_EQ(BitString(bits), "101" + c.bits) << "case #" << (&c - cases.data());
    }
}

// The character count of a byte segment is its number of bytes, and the kept text is the text
// itself: a four-byte character counts as four, a lone surrogate as the three bytes of U+FFFD.
TEST(DataEncoderWriters, ByteCountOfUtf8SymbolCountsBytes) {
    struct Case {
        std::u16string text;
        int index;
        std::string bytes;
    };
    // Each text is three or fewer code units longer in bytes: the last is 3 for the mark, 2 for Ж
    // and 4 for the emoji, so its count must be 9, while the text has 3 units.
    const std::vector<Case> cases = {
        {u"\U0001D11E", EncodingUtf8, "\xF0\x9D\x84\x9E"},
        {u"\U0001D11E\xD834", EncodingUtf8Bom, "\xEF\xBB\xBF\xF0\x9D\x84\x9E\xEF\xBF\xBD"},
        {u"\u0416\U0001F600", EncodingAuto, "\xEF\xBB\xBF\xD0\x96\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        TEncoder encoder;
        TErrorCorrectionLevel level;
        level.SetOrdinal(0);
        TQRCode code;
        // The returned text has neither the mark nor the replacement character: the lone surrogate
        // comes back as it was, though the symbol carries EF BF BD for it.
        EXPECT_EQ(encoder.EncodeSymbol(c.text, c.index, level, code), c.text);
        // Must stop the case here, as the matrix is dereferenced below.
        ASSERT_TRUE(code.Matrix);
        std::string detail;
        // The reference symbol is built from the expected bytes, so a count taken in characters
        // would show up as differing modules.
        EXPECT_TRUE(SameAsReference(code, DataMode::EightBitByte, c.bytes, &detail))
            << "case #" << (&c - cases.data()) << ": " << detail;
        const TByteMatrix& m = *code.Matrix;
        EXPECT_EQ(
            ZbarDecode(m.Width(), [&](int row, int column) { return m.Cell(column, row) == 1; })
                .value_or("<none>"),
            c.bytes)
            << "case #" << (&c - cases.data());
    }
}

}  // namespace
