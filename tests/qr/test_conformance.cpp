// End to end against independent peers: for every version 1..40 at every level L, M, Q, H, a
// text that needs exactly that version, in one of the encodings of the program (the encodings
// take turns across the versions). Each symbol must be the expected version, must read back
// with zbar to exactly the bytes the encoding prescribes, and must equal qrcodegen's symbol of
// the same segment, version, level and mask module for module.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr/DataMode.h"
#include "qr/Encoder.h"
#include "qr/QRCode.h"
#include "qr/QR_URL.h"
#include "qr/QR_Win1251.h"
#include "qr/Version.h"
#include "support/Reference.h"
#include "support/StandardTables.h"
#include "support/ZbarDecode.h"

namespace {

using standard::kStdBlocks;
using standard::kStdECWordsPerBlock;
using standard::kStdTotalWords;

int DataWords(int version, int level) {
    return kStdTotalWords[version - 1] -
           kStdECWordsPerBlock[level][version - 1] * kStdBlocks[level][version - 1];
}

enum class Family { Numeric, Alphanumeric, Latin1, Utf8Bom, Utf8, Win1251, Url };
constexpr int kFamilies = 7;
const char* const kFamilyNames[kFamilies] = {"Numeric", "Alphanumeric", "Latin1", "Utf8Bom",
                                             "Utf8",    "Win1251",      "Url"};
const char kLevelNames[4] = {'L', 'M', 'Q', 'H'};

DataMode ModeOf(Family f) {
    switch (f) {
        case Family::Numeric:
            return DataMode::Numeric;
        case Family::Alphanumeric:
            return DataMode::Alphanumeric;
        default:
            return DataMode::EightBitByte;
    }
}

// Character count width (ISO/IEC 18004) and data bits of n characters, or n bytes.
int CountWidth(DataMode mode, int version) {
    const int range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    constexpr int kNumeric[3] = {10, 12, 14};
    constexpr int kAlphanumeric[3] = {9, 11, 13};
    constexpr int kBytes[3] = {8, 16, 16};
    return mode == DataMode::Numeric        ? kNumeric[range]
           : mode == DataMode::Alphanumeric ? kAlphanumeric[range]
                                            : kBytes[range];
}

int DataBits(DataMode mode, int n) {
    if (mode == DataMode::Numeric) return 10 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7);
    if (mode == DataMode::Alphanumeric) return 11 * (n / 2) + 6 * (n % 2);
    return 8 * n;
}

bool Fits(DataMode mode, int n, int version, int level) {
    return 4 + CountWidth(mode, version) + DataBits(mode, n) <= 8 * DataWords(version, level) &&
           n < (1 << CountWidth(mode, version));
}

// The most characters (bytes in byte mode) that a version holds at a level.
int Capacity(DataMode mode, int version, int level) {
    int lo = 0;
    int hi = 8 * DataWords(version, level);
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (Fits(mode, mid, version, level))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// One piece of text, the bytes it contributes to the segment and the text the encoder keeps.
struct Piece {
    std::u16string text;
    std::string bytes;
    std::u16string kept;
};

Piece Same(const std::u16string& text, const std::string& bytes) {
    return {text, bytes, text};
}

std::u16string Ascii16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

struct Sample {
    std::u16string text;
    int index = EncodingAuto;
    std::string bytes;  // the segment's data: digits, alphanumeric characters or bytes
    std::u16string kept;
};

// Appends pieces from `cycle`, starting at `start`, while the data stays within n bytes, then
// completes the n bytes with `filler`.
void Fill(Sample& s, const std::vector<Piece>& cycle, std::size_t start, std::size_t n,
          const Piece& filler) {
    for (std::size_t k = start; s.bytes.size() < n; ++k) {
        const Piece& p = cycle[k % cycle.size()];
        const Piece& use = s.bytes.size() + p.bytes.size() <= n ? p : filler;
        s.text += use.text;
        s.bytes += use.bytes;
        s.kept += use.kept;
    }
}

// The UTF-8 pieces: ASCII, two-, three- and four-byte forms and a lone surrogate.
const std::vector<Piece>& Utf8Pieces() {
    static const std::vector<Piece> pieces = {
        Same(u"Ж", "\xD0\x96"),
        Same(u"№", "\xE2\x84\x96"),
        Same(u"a", "a"),
        Same(u"\U0001D11E", "\xF0\x9D\x84\x9E"),
        Same(u"ё", "\xD1\x91"),
        Same(u" ", " "),
        Same(u"€", "\xE2\x82\xAC"),
        Same(u"\xD834", "\xEF\xBF\xBD"),
        Same(u"\r\n", "\r\n"),
        Same(u"я", "\xD1\x8F"),
        Same(u"\u00e9", "\xC3\xA9"),
        Same(u"5", "5"),
    };
    return pieces;
}

// A text of the family whose segment holds exactly n characters (bytes for byte modes).
Sample Make(Family family, int n, unsigned seed) {
    Sample s;
    const auto count = static_cast<std::size_t>(n);
    switch (family) {
        case Family::Numeric:
            for (std::size_t i = 0; i < count; ++i)
                s.bytes.push_back(static_cast<char>('0' + (i * 7 + seed) % 10));
            s.text = s.kept = Ascii16(s.bytes);
            break;
        case Family::Alphanumeric: {
            const std::string set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
            for (std::size_t i = 0; i < count; ++i)
                s.bytes.push_back(i == 0 ? 'K' : set[(i * 13 + seed) % 45]);  // not all digits
            s.text = s.kept = Ascii16(s.bytes);
            break;
        }
        case Family::Latin1:
            // Every code unit 0..255; the first is lower case, so not alphanumeric.
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned unit = i == 0 ? 'q' : (i * 97 + seed) % 256;
                s.text.push_back(static_cast<char16_t>(unit));
                s.bytes.push_back(static_cast<char>(unit));
            }
            s.kept = s.text;
            break;
        case Family::Utf8Bom:
            // EF BB BF, then a text with a character above U+00FF (none for the empty text).
            EXPECT_NE(n, 4) << "no text has a one-byte UTF-8 form above U+00FF";
            s.bytes = "\xEF\xBB\xBF";
            Fill(s, Utf8Pieces(), seed % 3 == 0 ? 0 : 9, count, Same(u"x", "x"));
            break;
        case Family::Utf8:
            s.index = EncodingUtf8;
            Fill(s, Utf8Pieces(), seed, count, Same(u"x", "x"));
            break;
        case Family::Win1251: {
            s.index = EncodingWin1251;
            // Code page 1251: А..я are C0..FF; the signs from the code page's table; a Chinese
            // character and U+2015 are dropped; é is not in the code page and becomes "?".
            std::vector<Piece> pieces = {
                Same(u"№", "\xB9"), Same(u"Ё", "\xA8"),   Same(u"ё", "\xB8"),
                Same(u"€", "\x88"), Same(u"—", "\x97"),   {u"中", "", u""},
                Same(u" ", " "),    {u"\u2015", "", u""}, {u"\u00e9", "?", u"\u00e9"},
                Same(u"7", "7"),
            };
            for (char16_t u = u'А'; u <= u'я'; u += 5)
                pieces.push_back(Same(std::u16string(1, u),
                                      std::string(1, static_cast<char>(0xC0 + (u - u'А')))));
            Fill(s, pieces, seed, count, Same(u"x", "x"));
            break;
        }
        case Family::Url: {
            s.index = EncodingUrl;
            if (n >= 8 && seed % 2 == 0) {
                s.text = s.kept = u"https://";
                s.bytes = "https://";
            } else if (n >= 7) {
                // A prefix before "://" stays as it is, written in UTF-8.
                s.text = s.kept = u"сх://";
                s.bytes = "\xD1\x81\xD1\x85://";
            }
            const auto url = [](const std::u16string& text, const std::string& encoded) {
                return Piece{text, encoded, Ascii16(encoded)};
            };
            const std::vector<Piece> pieces = {
                url(u"a", "a"),         url(u" ", "+"),
                url(u"Ж", "%D0%96"),    url(u"%", "%25"),
                url(u"/", "/"),         url(u"ä", "%C3%A4"),
                url(u"?q=1&", "?q=1&"), url(u"\U0001D11E", "%F0%9D%84%9E"),
                url(u"~", "~"),         url(u"\"", "%22"),
                url(u"+", "+"),
            };
            Fill(s, pieces, seed, count, url(u"x", "x"));
            break;
        }
    }
    EXPECT_EQ(s.bytes.size(), count);
    return s;
}

std::unique_ptr<TEncoder> EncoderFor(Family f) {
    if (f == Family::Win1251) return std::make_unique<TWin1251Encoder>();
    if (f == Family::Url) return std::make_unique<TURLEncoder>();
    return std::make_unique<TEncoder>();
}

// The encoding index the pipeline settles on.
int SettledIndex(Family f) {
    switch (f) {
        case Family::Latin1:
            return EncodingLatin1;
        case Family::Utf8Bom:
            return EncodingUtf8Bom;
        case Family::Utf8:
            return EncodingUtf8;
        case Family::Win1251:
            return EncodingWin1251;
        case Family::Url:
            return EncodingUrl;
        default:
            return EncodingAuto;
    }
}

struct Case {
    int version;
    int level;
    Family family;
    bool largest;  // the largest text of the version, else the smallest that needs it
};

std::string NameOf(const Case& c) {
    return "v" + std::to_string(c.version) + "_" + kLevelNames[c.level] + "_" +
           kFamilyNames[static_cast<int>(c.family)] + (c.largest ? "_largest" : "_smallest");
}

// Every version at every level once, the families taking turns so that each meets small,
// medium and large versions at each level; then the largest symbol of 40-L in every family.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int v = 1; v <= 40; ++v)
        for (int l = 0; l < 4; ++l)
            cases.push_back(
                {v, l, static_cast<Family>((4 * v + l) % kFamilies), v == 40 || (v + l) % 2 == 0});
    for (int f = 0; f < kFamilies; ++f)
        if ((4 * 40 + 0) % kFamilies != f) cases.push_back({40, 0, static_cast<Family>(f), true});
    return cases;
}

// --- The capacities used here are those the standard publishes --------------------------------

TEST(ConformanceCapacities, AgreeWithThePublishedCharacterCapacities) {
    struct Row {
        int version, level, numeric, alphanumeric, bytes;
    };
    const std::vector<Row> rows = {
        {1, 0, 41, 25, 17},        {1, 1, 34, 20, 14},        {1, 2, 27, 16, 11},
        {1, 3, 17, 10, 7},         {2, 0, 77, 47, 32},        {10, 0, 652, 395, 271},
        {10, 3, 288, 174, 119},    {40, 0, 7089, 4296, 2953}, {40, 1, 5596, 3391, 2331},
        {40, 2, 3993, 2420, 1663}, {40, 3, 3057, 1852, 1273},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Capacity(DataMode::Numeric, r.version, r.level), r.numeric);
        EXPECT_EQ(Capacity(DataMode::Alphanumeric, r.version, r.level), r.alphanumeric);
        EXPECT_EQ(Capacity(DataMode::EightBitByte, r.version, r.level), r.bytes);
    }
}

TEST(ConformanceCapacities, EveryFamilyMeetsEveryLevelAcrossTheVersions) {
    for (int f = 0; f < kFamilies; ++f)
        for (int l = 0; l < 4; ++l) {
            int small = 0, medium = 0, large = 0;
            for (const Case& c : AllCases()) {
                if (static_cast<int>(c.family) != f || c.level != l) continue;
                (c.version <= 9 ? small : c.version <= 26 ? medium : large)++;
            }
            EXPECT_GT(small, 0) << kFamilyNames[f] << " " << kLevelNames[l];
            EXPECT_GT(medium, 0) << kFamilyNames[f] << " " << kLevelNames[l];
            EXPECT_GT(large, 0) << kFamilyNames[f] << " " << kLevelNames[l];
        }
}

// --- Symbols ------------------------------------------------------------------------------

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, ExpectedVersionDecodesAndMatchesReference) {
    const Case& c = GetParam();
    const DataMode mode = ModeOf(c.family);
    int n;
    if (c.largest) {
        n = Capacity(mode, c.version, c.level);
    } else if (c.version == 1) {
        n = c.family == Family::Utf8Bom ? 3
            : c.family == Family::Numeric || c.family == Family::Alphanumeric ||
                    c.family == Family::Latin1
                ? 1
                : 0;
    } else {
        n = Capacity(mode, c.version - 1, c.level) + 1;
    }
    // Needs exactly this version.
    ASSERT_TRUE(Fits(mode, n, c.version, c.level)) << n;
    if (c.version > 1) {
        ASSERT_FALSE(Fits(mode, n, c.version - 1, c.level)) << n;
    }

    const Sample sample = Make(c.family, n, static_cast<unsigned>(c.version * 4 + c.level));
    TErrorCorrectionLevel level;
    level.SetOrdinal(static_cast<std::uint8_t>(c.level));
    TQRCode code;
    const std::u16string kept =
        EncoderFor(c.family)->EncodeSymbol(sample.text, sample.index, level, code);
    EXPECT_EQ(kept, sample.kept);
    EXPECT_EQ(code.Mode, mode);
    EXPECT_EQ(code.Encoding, SettledIndex(c.family));
    ASSERT_EQ(code.VersionNumber, c.version);
    ASSERT_TRUE(code.Matrix);
    ASSERT_EQ(code.Matrix->Width(), 17 + 4 * c.version);
    EXPECT_GE(code.MaskPattern, 0);
    EXPECT_LE(code.MaskPattern, 7);

    std::string detail;
    EXPECT_TRUE(SameAsReference(code, mode, sample.bytes, &detail)) << detail;

    const TByteMatrix& m = *code.Matrix;
    const std::optional<std::string> decoded = ZbarDecode(
        m.Width(), [&](int row, int column) { return m.Cell(column, row) == 1; },
        c.version >= 20 ? 2 : 3);
    ASSERT_TRUE(decoded.has_value()) << "zbar found no symbol";
    EXPECT_EQ(decoded->size(), sample.bytes.size());
    EXPECT_TRUE(*decoded == sample.bytes) << "zbar read other bytes";
}

INSTANTIATE_TEST_SUITE_P(AllVersionsAndLevels, Conformance, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return NameOf(info.param);
                         });

}  // namespace
