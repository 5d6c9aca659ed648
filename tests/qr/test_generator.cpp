// The QR code object: its settings and registry of encoder classes, when it recomputes, the
// picture it presents with its quiet zone, and what a failed recompute leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qr/DataMode.h"
#include "qr/Encoder.h"
#include "qr/QRCode.h"
#include "qr/QRCodeGenerator.h"
#include "qr/QRError.h"
#include "qr/QR_URL.h"
#include "qr/QR_Win1251.h"
#include "qr/Version.h"
#include "support/Reference.h"
#include "support/ZbarDecode.h"

namespace {

// A plain encoder that counts how often it is made, freed and asked for a mode: one PickMode
// per EncodeSymbol, so one per recompute.
struct Counters {
    // The generator makes its encoders from a registered class and the tests never hold an
    // instance, so the counts are static. They outlive each test, which is why the fixture resets
    // them first.
    static inline int made = 0;
    static inline int freed = 0;
    static inline int picks = 0;
    static void Reset() { made = freed = picks = 0; }
};

// The counting leaves the result alone: PickMode passes its arguments, including the encoding
// reference, to TEncoder and returns what that picks. Tests can thus check recompute counts and
// encoded text together.
class TCountingEncoder : public TEncoder {
public:
    TCountingEncoder() { ++Counters::made; }
    ~TCountingEncoder() override { ++Counters::freed; }
    DataMode PickMode(const std::u16string& text, int& encoding) override {
        ++Counters::picks;
        return TEncoder::PickMode(text, encoding);
    }
};

// The whole picture, quiet zone included, plus a ring of positions outside it.
std::vector<bool> Picture(const TQRCodeGenerator& g) {
    // The ring of two positions on each side takes in negative and too large coordinates. The list
    // length follows the picture's size, so pictures of different size compare unequal; 29 rows
    // give 33 * 33 = 1089 entries.
    std::vector<bool> dark;
    for (int row = -2; row < g.RowCount() + 2; ++row)
        for (int column = -2; column < g.ColumnCount() + 2; ++column)
            dark.push_back(g.IsDarkModule(row, column));
    return dark;
}

// In C++20 a u8 literal has char8_t elements and does not convert to std::string, so the bytes are
// copied one by one.
std::string Utf8Of(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

// --- Creation and registry ------------------------------------------------------------------

TEST(GeneratorCreation, ValuesAfterCreation) {
    TQRCodeGenerator g;
    EXPECT_TRUE(g.Text().empty());
    EXPECT_TRUE(g.EncodedText().empty());
    EXPECT_EQ(g.RowCount(), 0);
    EXPECT_EQ(g.ColumnCount(), 0);
    EXPECT_EQ(g.EncodingIndex(), EncodingAuto);
    EXPECT_EQ(g.QuietZoneWidth(), 4);
    EXPECT_TRUE(g.Modules().Empty());
    EXPECT_TRUE(g.EncoderClasses().empty());
    EXPECT_EQ(g.CorrectionLevel(), 0);
    EXPECT_EQ(g.ChangeDepth(), 0);
    // With an empty registry index 0 still resolves to the plain encoder, so a new object can
    // encode without registration.
    EXPECT_EQ(g.CurrentEncoderClass(), EncoderClassOf<TEncoder>());
    // The range is larger than the 29 rows of a framed version 1 symbol, so a picture present
    // before the first recompute would be noticed.
    for (int row = -3; row < 40; ++row)
        for (int column = -3; column < 40; ++column)
            ASSERT_FALSE(g.IsDarkModule(row, column)) << row << ", " << column;
}

TEST(GeneratorRegistry, ReplacesInsideAndAppendsWithGaps) {
    TQRCodeGenerator g;
    const TEncoderClass plain = EncoderClassOf<TEncoder>();
    const TEncoderClass win = EncoderClassOf<TWin1251Encoder>();
    const TEncoderClass url = EncoderClassOf<TURLEncoder>();

    // Writing beyond the end grows the registry to index + 1 and fills the gap with null entries:
    // index 2 in an empty registry gives three.
    g.SetEncoderClass(2, win);
    EXPECT_EQ(g.EncoderClasses(), (std::vector<TEncoderClass>{nullptr, nullptr, win}));
    g.SetEncoderClass(0, url);
    EXPECT_EQ(g.EncoderClasses(), (std::vector<TEncoderClass>{url, nullptr, win}));
    g.SetEncoderClass(2, plain);
    EXPECT_EQ(g.EncoderClasses(), (std::vector<TEncoderClass>{url, nullptr, plain}));
    // An index equal to the size appends without a gap, whereas index 6 below leaves 4 and 5 null.
    g.SetEncoderClass(3, win);
    EXPECT_EQ(g.EncoderClasses(), (std::vector<TEncoderClass>{url, nullptr, plain, win}));
    g.SetEncoderClass(6, url);
    EXPECT_EQ(g.EncoderClasses(),
              (std::vector<TEncoderClass>{url, nullptr, plain, win, nullptr, nullptr, url}));
    // Storing null clears an entry but does not shrink the registry.
    g.SetEncoderClass(1, nullptr);
    EXPECT_EQ(g.EncoderClasses().size(), 7u);
}

TEST(GeneratorRegistry, MainWindowRegistration) {
    TQRCodeGenerator g;
    // Registering 7 first already makes eight entries, so registering 6 afterwards only replaces a
    // null one.
    g.SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
    g.SetEncoderClass(6, EncoderClassOf<TURLEncoder>());
    const std::vector<TEncoderClass>& registry = g.EncoderClasses();
    ASSERT_EQ(registry.size(), 8u);
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(registry[static_cast<std::size_t>(i)], nullptr) << i;
    EXPECT_EQ(registry[6], EncoderClassOf<TURLEncoder>());
    EXPECT_EQ(registry[7], EncoderClassOf<TWin1251Encoder>());

    // Index 0 stays: the two classes are there but unused.
    EXPECT_EQ(g.CurrentEncoderClass(), EncoderClassOf<TEncoder>());
    struct Case {
        int index;
        TEncoderClass expected;
    };
    const std::vector<Case> cases = {
        {6, EncoderClassOf<TURLEncoder>()}, {7, EncoderClassOf<TWin1251Encoder>()},
        {3, EncoderClassOf<TEncoder>()},                                      // an empty entry
        {5, EncoderClassOf<TEncoder>()},    {8, EncoderClassOf<TEncoder>()},  // beyond
        {1000, EncoderClassOf<TEncoder>()}, {0, EncoderClassOf<TEncoder>()},
    };
    for (const Case& c : cases) {
        // Selecting an index is enough to change the class reported; no text or recompute is
        // needed. An index without a class falls back to TEncoder and raises no error.
        g.SetEncodingIndex(c.index);
        EXPECT_EQ(g.CurrentEncoderClass(), c.expected) << "index " << c.index;
    }
}

// --- When it recomputes ---------------------------------------------------------------------

class GeneratorRecompute : public ::testing::Test {
protected:
    // The object's index is 0 on creation, so a class registered at entry 0 is used for each
    // recompute. FCode is built anew for each test, but the counters are not and must be reset.
    void SetUp() override {
        Counters::Reset();
        FCode.SetEncoderClass(0, EncoderClassOf<TCountingEncoder>());
    }
    void TearDown() override {
        // A fresh encoder per recompute, freed at its end.
        EXPECT_EQ(Counters::made, Counters::picks);
        EXPECT_EQ(Counters::freed, Counters::made);
    }
    TQRCodeGenerator FCode;
};

TEST_F(GeneratorRecompute, SetTextRecomputesOnlyOnADifferentText) {
    FCode.SetText(u"");  // equal to the empty text of creation
    EXPECT_EQ(Counters::picks, 0);
    EXPECT_EQ(FCode.RowCount(), 0);

    FCode.SetText(u"A");
    EXPECT_EQ(Counters::picks, 1);
    EXPECT_EQ(FCode.EncodedText(), u"A");
    FCode.SetText(u"A");
    EXPECT_EQ(Counters::picks, 1);
    FCode.SetText(u"a");  // differs by one code unit
    EXPECT_EQ(Counters::picks, 2);
    EXPECT_EQ(FCode.EncodedText(), u"a");
    // The length is given explicitly because a conversion from the bare literal would stop at the
    // null character, and the text would equal the previous one.
    FCode.SetText(std::u16string(u"a\0", 2));
    EXPECT_EQ(Counters::picks, 3);
    // The empty text is skipped only when it is already the current one. Here it replaces another
    // text and recomputes.
    FCode.SetText(u"");
    EXPECT_EQ(Counters::picks, 4);
    EXPECT_EQ(FCode.Text(), u"");
}

TEST_F(GeneratorRecompute, EndChangesRecomputesOnceWhenAsked) {
    FCode.SetText(u"ONE");
    ASSERT_EQ(Counters::picks, 1);

    FCode.BeginChanges();
    EXPECT_EQ(FCode.ChangeDepth(), 1);
    FCode.SetText(u"TWO");
    FCode.SetText(u"THREE");
    // Within a bracket even an explicit Recompute does nothing, so the object keeps the old
    // encoded text while Text already holds the new one.
    FCode.Recompute();  // held as well
    EXPECT_EQ(Counters::picks, 1);
    EXPECT_EQ(FCode.EncodedText(), u"ONE");
    FCode.EndChanges(true);
    EXPECT_EQ(FCode.ChangeDepth(), 0);
    EXPECT_EQ(Counters::picks, 2);
    EXPECT_EQ(FCode.EncodedText(), u"THREE");

    // Nothing changed: still one recompute.
    FCode.BeginChanges();
    FCode.SetText(u"THREE");
    FCode.EndChanges(true);
    EXPECT_EQ(Counters::picks, 3);
}

TEST_F(GeneratorRecompute, NestedBrackets) {
    FCode.BeginChanges();
    FCode.BeginChanges();
    EXPECT_EQ(FCode.ChangeDepth(), 2);
    FCode.SetText(u"INNER");
    // The inner call asks for a recompute, but the depth only falls from 2 to 1 and nothing runs.
    // The work is done by the call that brings the depth to 0.
    FCode.EndChanges(true);
    EXPECT_EQ(FCode.ChangeDepth(), 1);
    EXPECT_EQ(Counters::picks, 0);
    EXPECT_EQ(FCode.RowCount(), 0);
    FCode.EndChanges(true);
    EXPECT_EQ(FCode.ChangeDepth(), 0);
    EXPECT_EQ(Counters::picks, 1);
    EXPECT_EQ(FCode.EncodedText(), u"INNER");
}

TEST_F(GeneratorRecompute, EndChangesWithoutBeginAndWithoutRecompute) {
    FCode.EndChanges(true);  // no bracket open: depth stays 0, and it recomputes
    EXPECT_EQ(FCode.ChangeDepth(), 0);
    EXPECT_EQ(Counters::picks, 1);
    // Unlike the state after creation, a recompute of the empty text produces a symbol: 21 modules
    // plus a quiet zone of 4 on both sides.
    EXPECT_EQ(FCode.RowCount(), 29);

    FCode.EndChanges(false);
    EXPECT_EQ(FCode.ChangeDepth(), 0);
    EXPECT_EQ(Counters::picks, 1);

    FCode.BeginChanges();
    FCode.SetText(u"HELD");
    // From here Text and the symbol disagree. SetText with the same text cannot repair that, as it
    // compares with Text and not with EncodedText; it takes the EndChanges(true) below.
    FCode.EndChanges(false);  // closes the bracket, no recompute
    EXPECT_EQ(FCode.ChangeDepth(), 0);
    EXPECT_EQ(Counters::picks, 1);
    EXPECT_EQ(FCode.Text(), u"HELD");
    EXPECT_EQ(FCode.EncodedText(), u"");
    FCode.SetText(u"HELD");  // equal to Text: still nothing
    EXPECT_EQ(Counters::picks, 1);
    FCode.EndChanges(true);
    EXPECT_EQ(Counters::picks, 2);
    EXPECT_EQ(FCode.EncodedText(), u"HELD");
}

// --- The picture ----------------------------------------------------------------------------

TEST(GeneratorPicture, RowCountFollowsTheVersion) {
    struct Case {
        std::u16string text;
        int version;
    };
    // In byte mode up to version 9 a 4-bit mode and an 8-bit count precede the text. 17 letters
    // need 148 bits, or 19 codewords, which just fills 1-L; 18 letters need 20 and move on to
    // version 2. 150 letters need 152.
    const std::vector<Case> cases = {
        {u"HELLO WORLD", 1},
        {std::u16string(17, u'a'), 1},
        {std::u16string(18, u'a'), 2},   // 2-L holds 32 codewords
        {std::u16string(150, u'a'), 7},  // 6-L 136, 7-L 156 codewords
        {std::u16string(2953, u'a'), 40},
    };
    for (const Case& c : cases) {
        TQRCodeGenerator g;
        g.SetText(c.text);
        EXPECT_EQ(g.VersionNumber(), c.version) << c.text.size();
        // A symbol has 17 + 4 * version modules a side, and the default quiet zone adds 8.
        // Modules() holds the symbol alone, so its counts lack those 8.
        EXPECT_EQ(g.RowCount(), 25 + 4 * c.version) << c.text.size();
        EXPECT_EQ(g.ColumnCount(), g.RowCount()) << c.text.size();
        EXPECT_EQ(g.Modules().Columns(), 17 + 4 * c.version) << c.text.size();
        EXPECT_EQ(g.Modules().Rows(), 17 + 4 * c.version) << c.text.size();
    }
}

TEST(GeneratorPicture, QuietZoneFinderAndOutside) {
    TQRCodeGenerator g;
    g.SetText(u"HELLO WORLD");
    const int n = g.RowCount();
    ASSERT_EQ(n, 29);
    for (int row = -5; row < n + 5; ++row)
        for (int column = -5; column < n + 5; ++column)
            if (row < 4 || column < 4 || row >= n - 4 || column >= n - 4) {
                ASSERT_FALSE(g.IsDarkModule(row, column)) << row << ", " << column;
            }
    // The top-left finder pattern: dark ring, light ring, dark 3x3 core; so are the others.
    for (int finder = 0; finder < 3; ++finder) {
        // In a 21-module symbol a 7-module finder at the far edge starts at 21 - 7 = 14. Finder 1
        // is the top right one, finder 2 the bottom left.
        const int top = 4 + (finder == 2 ? 14 : 0);
        const int left = 4 + (finder == 1 ? 14 : 0);
        for (int dy = 0; dy < 7; ++dy)
            for (int dx = 0; dx < 7; ++dx) {
                // The distance from the centre, as the larger of both offsets, numbers the square
                // rings: 3 is the dark border, 2 the light ring, 1 and 0 the dark core. At dy 1,
                // dx 3 it is 2, so light.
                const int ring = std::max(std::abs(dy - 3), std::abs(dx - 3));
                EXPECT_EQ(g.IsDarkModule(top + dy, left + dx), ring != 2)
                    << "finder " << finder << " at " << dy << ", " << dx;
            }
    }
    EXPECT_TRUE(g.IsDarkModule(4, 4));
    EXPECT_FALSE(g.IsDarkModule(-1, 4));
    EXPECT_FALSE(g.IsDarkModule(4, -1));
    EXPECT_FALSE(g.IsDarkModule(n, n));
    EXPECT_FALSE(g.IsDarkModule(1000, 4));
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "HELLO WORLD");
}

TEST(GeneratorPicture, ModulesAreTheSymbolColumnFirst) {
    // The object presents the pipeline's matrix, shifted by the quiet zone, x being the column.
    const std::u16string text = u"Column first, row second: 1234567890";
    // The pipeline is run directly with the settings a new generator has, automatic encoding and
    // level 0, so both must arrive at the same matrix.
    TEncoder encoder;
    TErrorCorrectionLevel level;
    level.SetOrdinal(0);
    TQRCode code;
    encoder.EncodeSymbol(text, EncodingAuto, level, code);
    std::string detail;
    ASSERT_TRUE(SameAsReference(code, DataMode::EightBitByte,
                                "Column first, row second: 1234567890", &detail))
        << detail;

    TQRCodeGenerator g;
    g.SetText(text);
    const TByteMatrix& m = *code.Matrix;
    ASSERT_EQ(g.RowCount(), m.Width() + 8);
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x) {
            // IsDarkModule takes row then column, while Cell and At take x then y. The finder test
            // cannot notice a swap, because the three finders look the same when transposed;
            // comparing each module does.
            ASSERT_EQ(g.IsDarkModule(y + 4, x + 4), m.Cell(x, y) == 1) << x << ", " << y;
            ASSERT_EQ(g.Modules().At(x, y), m.Cell(x, y) == 1) << x << ", " << y;
        }
}

TEST(GeneratorPicture, EmptyTextIsTheByteOrderMarkAlone) {
    TQRCodeGenerator g;
    // SetText alone would do nothing here, since the text already equals the empty text of
    // creation. The bracket forces the recompute.
    g.BeginChanges();
    g.SetText(u"");
    g.EndChanges(true);
    EXPECT_EQ(g.VersionNumber(), 1);
    EXPECT_EQ(g.RowCount(), 29);
    EXPECT_EQ(g.Mode(), DataMode::EightBitByte);
    // The encoder's choice is reported apart from the requested index. The mark is in the symbol's
    // data but not in EncodedText, which stays empty.
    EXPECT_EQ(g.ChosenEncoding(), EncodingUtf8Bom);
    EXPECT_TRUE(g.EncodedText().empty());
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "\xEF\xBB\xBF");
}

// --- A text too long ------------------------------------------------------------------------

TEST(GeneratorTooLarge, KeepsThePreviousSymbol) {
    TQRCodeGenerator g;
    g.SetText(u"HELLO WORLD");
    const std::vector<bool> before = Picture(g);
    // One letter more than the 2953 that fill 40-L, the largest symbol.
    const std::u16string tooLong(2954, u'a');
    try {
        g.SetText(tooLong);
        ADD_FAILURE() << "no exception";
    } catch (const EQRMatrixTooLarge& e) {
        EXPECT_STREQ(e.what(), "Trying to store too many bytes");
    }
    // After a failure the object is deliberately mixed: Text holds the rejected text, EncodedText
    // is cleared, and the modules, counts and version still describe the last good symbol.
    EXPECT_EQ(g.Text(), tooLong);
    EXPECT_TRUE(g.EncodedText().empty());
    EXPECT_EQ(g.RowCount(), 29);
    EXPECT_EQ(g.ColumnCount(), 29);
    EXPECT_EQ(g.VersionNumber(), 1);
    EXPECT_EQ(Picture(g), before);
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "HELLO WORLD");
    EXPECT_EQ(g.ChangeDepth(), 0);

    // Through a bracket: the exception leaves EndChanges after the depth went back to 0.
    g.BeginChanges();
    // Inside the bracket SetText only stores the text, so the exception appears at EndChanges and
    // not here.
    g.SetText(std::u16string(3000, u'b'));
    EXPECT_THROW(g.EndChanges(true), EQRMatrixTooLarge);
    EXPECT_EQ(g.ChangeDepth(), 0);
    EXPECT_EQ(Picture(g), before);

    // The next recompute starts afresh.
    g.SetText(u"AGAIN");
    EXPECT_EQ(g.EncodedText(), u"AGAIN");
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "AGAIN");
}

TEST(GeneratorTooLarge, BeforeAnySymbolNothingAppears) {
    TQRCodeGenerator g;
    // The level must be set before the text, because SetText recomputes at once with the level
    // then in force. At L these 1274 letters would fit.
    g.SetCorrectionLevel(3);
    EXPECT_THROW(g.SetText(std::u16string(1274, u'a')), EQRMatrixTooLarge);  // 40-H: 1273
    EXPECT_EQ(g.RowCount(), 0);
    EXPECT_EQ(g.ColumnCount(), 0);
    EXPECT_TRUE(g.Modules().Empty());
    EXPECT_TRUE(g.EncodedText().empty());
    EXPECT_FALSE(g.IsDarkModule(4, 4));
}

// --- Encoding index and other settings ------------------------------------------------------

TEST(GeneratorSettings, UnservedIndicesUseThePlainEncoder) {
    struct Case {
        int index;
        bool registerMainWindowClasses;
    };
    // 6 and 7 unregistered, 8 beyond the registry, 9 beyond the main window's eight entries.
    const std::vector<Case> cases = {{6, false}, {7, false}, {8, true}, {9, true}, {100, false}};
    for (const Case& c : cases) {
        TQRCodeGenerator g;
        if (c.registerMainWindowClasses) {
            g.SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
            g.SetEncoderClass(6, EncoderClassOf<TURLEncoder>());
        }
        g.SetEncodingIndex(c.index);
        // The text has characters that an encoder serving the index could keep, so an empty
        // EncodedText shows that the plain encoder took none of them. It still builds a version 1
        // symbol.
        g.SetText(u"scheme://\u0416 text");
        EXPECT_EQ(g.EncodingIndex(), c.index);
        EXPECT_TRUE(g.EncodedText().empty()) << "index " << c.index;
        EXPECT_EQ(g.Mode(), DataMode::EightBitByte) << "index " << c.index;
        EXPECT_EQ(g.VersionNumber(), 1) << "index " << c.index;
        EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "") << "index " << c.index;
    }
    // An empty entry inside the registry: the plain encoder's Latin-1 rule.
    TQRCodeGenerator g;
    g.SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
    g.SetEncodingIndex(EncodingLatin1);
    g.SetText(u"caf\u00e9 \u0416");
    // The Latin-1 rule leaves out U+0416, which does not fit in one byte, and keeps the space
    // before it. U+00E9 becomes the single byte E9.
    EXPECT_EQ(g.EncodedText(), u"caf\u00e9 ");
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "caf\xE9 ");
}

TEST(GeneratorSettings, EncodingIndexTakesEffectAtTheNextRecompute) {
    TQRCodeGenerator g;
    g.SetText(u"A1B2");
    EXPECT_EQ(g.EncodedText(), u"A1B2");
    g.SetEncodingIndex(EncodingNumeric);
    EXPECT_EQ(g.EncodingIndex(), EncodingNumeric);
    EXPECT_EQ(g.EncodedText(), u"A1B2");
    // No bracket is open; the call simply applies the waiting setting. The text has not changed,
    // so SetText with it would not recompute. The numeric rule then drops the letters, and A1B2
    // becomes 12.
    g.EndChanges(true);
    EXPECT_EQ(g.EncodedText(), u"12");
    EXPECT_EQ(g.Mode(), DataMode::Numeric);
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "12");

    // The automatic rule settles inside the pipeline; the object's index stays 0.
    g.SetEncodingIndex(-3);
    EXPECT_EQ(g.EncodingIndex(), EncodingAuto);
    g.SetText(u"\u0416");
    EXPECT_EQ(g.EncodingIndex(), EncodingAuto);
    EXPECT_EQ(g.ChosenEncoding(), EncodingUtf8Bom);
}

TEST(GeneratorSettings, CorrectionLevelTakesEffectAtTheNextRecompute) {
    TQRCodeGenerator g;
    g.SetText(u"HELLO WORLD");  // 10 codewords: version 1 at L, version 2 at H
    ASSERT_EQ(g.RowCount(), 29);
    const std::vector<bool> atL = Picture(g);
    // The new level is reported at once, but the picture stays at the old level until a recompute.
    // The 33 rows that follow are version 2: 25 modules plus 8.
    g.SetCorrectionLevel(3);
    EXPECT_EQ(g.CorrectionLevel(), 3);
    EXPECT_EQ(g.RowCount(), 29);
    EXPECT_EQ(Picture(g), atL);
    g.EndChanges(true);
    EXPECT_EQ(g.RowCount(), 33);
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "HELLO WORLD");

    g.SetCorrectionLevel(200);  // past H: H
    EXPECT_EQ(g.CorrectionLevel(), 3);
    // Lowering the level lets the text return to version 1, so a recompute chooses the version
    // afresh and does not keep the larger one.
    g.SetCorrectionLevel(1);
    EXPECT_EQ(g.CorrectionLevel(), 1);
    g.EndChanges(true);
    EXPECT_EQ(g.RowCount(), 29);  // 1-M holds 16 codewords
}

TEST(GeneratorSettings, QuietZoneFramesTheSymbolAtOnce) {
    TQRCodeGenerator g;
    g.SetQuietZoneWidth(2);  // before any symbol: the counts stay 0
    EXPECT_EQ(g.QuietZoneWidth(), 2);
    EXPECT_EQ(g.RowCount(), 0);
    EXPECT_FALSE(g.IsDarkModule(2, 2));

    // The symbol takes rows 2 to 22 of 25, so (2, 2) is the finder's corner and 24 lies in the far
    // border.
    g.SetText(u"HELLO WORLD");
    EXPECT_EQ(g.RowCount(), 25);
    EXPECT_TRUE(g.IsDarkModule(2, 2));
    EXPECT_FALSE(g.IsDarkModule(1, 1));
    EXPECT_FALSE(g.IsDarkModule(24, 24));

    // No recompute is needed, in contrast to the encoding index and the level: the border is not
    // part of the stored modules. The counts become 21 + 12 = 33, and the finder's corner moves to
    // (6, 6).
    g.SetQuietZoneWidth(6);
    EXPECT_EQ(g.RowCount(), 33);
    EXPECT_EQ(g.ColumnCount(), 33);
    EXPECT_FALSE(g.IsDarkModule(5, 5));
    EXPECT_TRUE(g.IsDarkModule(6, 6));
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "HELLO WORLD");

    g.SetQuietZoneWidth(-1);  // no negative border
    EXPECT_EQ(g.QuietZoneWidth(), 0);
    EXPECT_EQ(g.RowCount(), 21);
    EXPECT_TRUE(g.IsDarkModule(0, 0));
    // Without a border the valid positions are 0 to 20, so 21 is already outside and reads as
    // light.
    EXPECT_FALSE(g.IsDarkModule(21, 21));
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "HELLO WORLD");  // the reader adds a margin
}

// --- The bag payload ------------------------------------------------------------------------

TEST(GeneratorBagPayload, Utf8WithByteOrderMark) {
    const std::u16string payload =
        u"№ сумки:105;\r\n№ пакета:77;\r\nПолучатель:ООО Ромашка;\r\n"
        u"Транзитный счет:40702810900000000001;\r\nСумма:1000,7 руб.;\r\n"
        u"Кассовый символ:2;\r\n";
    // The expected bytes come from a u8 literal of the same text, so they do not pass through the
    // encoder's own conversion. The mark is added by hand because the payload does not contain it.
    const std::string expected =
        "\xEF\xBB\xBF" + Utf8Of(
                             u8"№ сумки:105;\r\n№ пакета:77;\r\nПолучатель:ООО Ромашка;\r\n"
                             u8"Транзитный счет:40702810900000000001;\r\nСумма:1000,7 руб.;\r\n"
                             u8"Кассовый символ:2;\r\n");
    // The size is settled first because the version below rests on it: 12 header bits plus 206 * 8
    // make 1660 bits, which round up to 208 codewords.
    ASSERT_EQ(expected.size(), 206u);

    // As the main window uses the object.
    TQRCodeGenerator g;
    g.SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
    g.SetEncoderClass(6, EncoderClassOf<TURLEncoder>());
    // The index is left at 0, so the two registered classes play no part. Closing the bracket with
    // true gives one recompute, even if the payload equals the text already set.
    g.BeginChanges();
    g.SetText(payload);
    g.EndChanges(true);

    EXPECT_EQ(g.Mode(), DataMode::EightBitByte);
    EXPECT_EQ(g.ChosenEncoding(), EncodingUtf8Bom);
    EXPECT_EQ(g.EncodedText(), payload);
    EXPECT_EQ(g.VersionNumber(), 9);  // 208 codewords: 8-L holds 194, 9-L 232
    // Version 9 has 17 + 36 = 53 modules a side, and the quiet zone adds 8.
    EXPECT_EQ(g.RowCount(), 61);
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), expected);
}

}  // namespace
