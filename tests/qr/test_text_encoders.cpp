// The two extra text encoders: Windows-1251 bytes (encoding index 7) and percent-encoded URLs
// (encoding index 6), on their own and registered in a QR code object.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qr/BitArray.h"
#include "qr/DataMode.h"
#include "qr/Encoder.h"
#include "qr/QRCodeGenerator.h"
#include "qr/QR_URL.h"
#include "qr/QR_Win1251.h"
#include "support/Fixtures.h"
#include "support/ZbarDecode.h"
#include "text/Win1251.h"

namespace {

// Code page 1251 above 0x7F, as Microsoft publishes it (bestfit1251 / CP1251.TXT); 0x98 is
// undefined. 0xC0..0xFF are А..я, U+0410..U+044F, in order.
const std::vector<std::pair<unsigned, char16_t>>& Cp1251UpperHalf() {
    // The lambda runs once, at the first call, and later calls return a reference to the same
    // table. It holds 127 entries in ascending byte order: 63 listed for 0x80 to 0xBF, where 0x98
    // has no entry, and 64 from the loop. The round-trip tests build their text and expected bytes
    // by walking it in this order.
    static const std::vector<std::pair<unsigned, char16_t>> table = [] {
        std::vector<std::pair<unsigned, char16_t>> t = {
            {0x80, u'Ђ'}, {0x81, u'Ѓ'},      {0x82, u'‚'}, {0x83, u'ѓ'}, {0x84, u'„'},
            {0x85, u'…'}, {0x86, u'†'},      {0x87, u'‡'}, {0x88, u'€'}, {0x89, u'‰'},
            {0x8A, u'Љ'}, {0x8B, u'‹'},      {0x8C, u'Њ'}, {0x8D, u'Ќ'}, {0x8E, u'Ћ'},
            {0x8F, u'Џ'}, {0x90, u'ђ'},      {0x91, u'‘'}, {0x92, u'’'}, {0x93, u'“'},
            {0x94, u'”'}, {0x95, u'•'},      {0x96, u'–'}, {0x97, u'—'}, {0x99, u'™'},
            {0x9A, u'љ'}, {0x9B, u'›'},      {0x9C, u'њ'}, {0x9D, u'ќ'}, {0x9E, u'ћ'},
            {0x9F, u'џ'}, {0xA0, u'\u00A0'}, {0xA1, u'Ў'}, {0xA2, u'ў'}, {0xA3, u'Ј'},
            {0xA4, u'¤'}, {0xA5, u'Ґ'},      {0xA6, u'¦'}, {0xA7, u'§'}, {0xA8, u'Ё'},
            {0xA9, u'©'}, {0xAA, u'Є'},      {0xAB, u'«'}, {0xAC, u'¬'}, {0xAD, u'\u00AD'},
            {0xAE, u'®'}, {0xAF, u'Ї'},      {0xB0, u'°'}, {0xB1, u'±'}, {0xB2, u'І'},
            {0xB3, u'і'}, {0xB4, u'ґ'},      {0xB5, u'µ'}, {0xB6, u'¶'}, {0xB7, u'·'},
            {0xB8, u'ё'}, {0xB9, u'№'},      {0xBA, u'є'}, {0xBB, u'»'}, {0xBC, u'ј'},
            {0xBD, u'Ѕ'}, {0xBE, u'ѕ'},      {0xBF, u'ї'},
        };
        // Works because the Cyrillic letters are contiguous in both sets: byte 0xE0 is 0x20 past
        // 0xC0, so it gives U+0410 + 0x20 = U+0430.
        for (unsigned b = 0xC0; b <= 0xFF; ++b)
            t.emplace_back(b, static_cast<char16_t>(u'А' + (b - 0xC0)));
        return t;
    }();
    return table;
}

// A u8 literal is made of char8_t in C++20 and does not convert to std::string, so the units are
// copied one by one with their byte values unchanged.
std::string Utf8Of(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

// Makes byte strings that are not valid UTF-8 readable in a failure message. Every byte adds a
// trailing space, so compare the result with another Hex result and not with a hand-written
// string.
std::string Hex(const std::string& bytes) {
    std::string s;
    // Room for two digits, the space and the terminating zero.
    char buffer[4];
    for (char c : bytes) {
        // The cast matters where char is signed: 0xD1 would widen to a negative int and print as
        // FFFFFFD1, cut to "FFF" by the buffer, instead of "D1".
        std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
        s += buffer;
    }
    return s;
}

// What an encoder writes for a text under an index: the kept text and its bytes, in the order
// of the pipeline (mode, kept characters, data bits).
struct Written {
    DataMode mode;
    // The index as PickMode left it, which can differ from the one asked for: EncodingAuto may
    // come back as a concrete encoding.
    int index;
    std::u16string kept;
    // The data bits packed by BytesOf. Tests compare this in byte mode; in the numeric and
    // alphanumeric modes they compare the bits below, as the length there need not be a multiple
    // of 8.
    std::string bytes;
    std::string bits;  // the data bits as 0 and 1
};

// Runs one text through the three encoder steps in the order they depend on each other: PickMode
// may rewrite the index, KeepEncodable filters under the resulting mode and index, and
// WriteDataBits gets the filtered text, not the original.
Written Write(TEncoder& encoder, const std::u16string& text, int index) {
    Written w;
    // Must be set before PickMode, which both reads and may change it.
    w.index = index;
    w.mode = encoder.PickMode(text, w.index);
    w.kept = encoder.KeepEncodable(text, w.mode, w.index);
    TBitArray bits;
    encoder.WriteDataBits(w.kept, w.mode, bits, w.index);
    // Limited to byte mode because the other modes may end inside a byte: the digits "12" take 7
    // bits.
    if (w.mode == DataMode::EightBitByte) {
        EXPECT_EQ(bits.BitLength() % 8, 0);
    }
    w.bytes = BytesOf(bits);
    for (int i = 0; i < bits.BitLength(); ++i) w.bits.push_back(bits.Bit(i) ? '1' : '0');
    return w;
}

// --- Windows-1251 ---------------------------------------------------------------------------

TEST(Win1251Encoder, BytesOfTheExamples) {
    struct Case {
        std::u16string text;
        std::u16string kept;
        std::string bytes;
    };
    // The expected bytes of the first case are all written as escapes, digits and spaces too,
    // because a hex escape swallows every hex digit after it: "\x20" followed by a plain 1 would
    // be read as one longer escape.
    const std::vector<Case> cases = {
        {u"Сумма: 100 руб.", u"Сумма: 100 руб.",
         "\xD1\xF3\xEC\xEC\xE0\x3A\x20\x31\x30\x30\x20\xF0\xF3\xE1\x2E"},
        {u"№Ёё€—", u"№Ёё€—", "\xB9\xA8\xB8\x88\x97"},
        {u"中", u"", ""},
        {u"\u2015", u"", ""},
        {u"\u2014", u"\u2014", "\x97"},
        {u"a中b\u2015c", u"abc", "abc"},
        {u"\U0001D11E", u"", ""},  // neither half of a surrogate pair is in the code page
        {u"", u"", ""},
    };
    for (const Case& c : cases) {
        TWin1251Encoder encoder;
        const Written w = Write(encoder, c.text, EncodingWin1251);
        // Works as an index because c is a reference to an element inside the vector; looping over
        // copies would make the pointer difference meaningless.
        const std::string what = "case #" + std::to_string(&c - cases.data());
        EXPECT_EQ(w.mode, DataMode::EightBitByte) << what;
        EXPECT_EQ(w.index, EncodingWin1251) << what;
        EXPECT_EQ(w.kept, c.kept) << what;
        EXPECT_EQ(Hex(w.bytes), Hex(c.bytes)) << what;
    }
}

// Ties three things together: the predicate must agree with the hand-written list for every code
// unit from U+0100 up, and the list must equal the table's characters in that range. The list has
// 12 + 66 + 12 + 22 = 112 entries, which is the table's 127 less the 15 that lie in Latin-1.
TEST(Win1251Encoder, CharactersAboveLatin1) {
    std::set<char16_t> listed;
    for (char16_t u = 0x0401; u <= 0x040C; ++u) listed.insert(u);
    for (char16_t u = 0x040E; u <= 0x044F; ++u) listed.insert(u);
    for (char16_t u = 0x0451; u <= 0x045C; ++u) listed.insert(u);
    for (char16_t u :
         {0x045E, 0x045F, 0x0490, 0x0491, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D,
          0x201E, 0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2116, 0x2122})
        listed.insert(u);
    // The counter is wider than char16_t on purpose: a 16-bit counter would wrap from 0xFFFF to 0
    // and the loop would not end. ASSERT stops at the first mismatch, so a broken predicate does
    // not print thousands of failures.
    for (unsigned u = 0x100; u <= 0xFFFF; ++u)
        ASSERT_EQ(IsWin1251Char(static_cast<char16_t>(u)),
                  listed.count(static_cast<char16_t>(u)) == 1)
            << std::hex << "U+" << u;
    // Values beside the edges of the listed ranges and single characters, where an off-by-one in a
    // range check would show. U+040D, U+0450 and U+045D are gaps inside the Cyrillic block.
    for (char16_t neighbour :
         {0x0400, 0x040D, 0x0450, 0x045D, 0x048F, 0x0492, 0x2012, 0x2015, 0x201B, 0x201F, 0x2023,
          0x20AB, 0x20AD, 0x2115, 0x2117, 0x2121, 0x2123})
        EXPECT_FALSE(IsWin1251Char(neighbour)) << std::hex << "U+" << unsigned{neighbour};

    // The list is exactly the code page's characters above U+00FF.
    std::set<char16_t> fromCodePage;
    // Units up to U+00FF are skipped since the list starts above Latin-1; the no-break space at
    // 0xA0 is one of them.
    for (const auto& [byte, unit] : Cp1251UpperHalf())
        if (unit > 0xFF) fromCodePage.insert(unit);
    EXPECT_EQ(fromCodePage, listed);
}

TEST(Win1251Encoder, WholeCodePageRoundTrip) {
    // Every byte 0x80..0xFF but 0x98: its character is kept and written back as that byte.
    std::u16string text;
    std::string bytes;
    for (const auto& [byte, unit] : Cp1251UpperHalf()) {
        text.push_back(unit);
        bytes.push_back(static_cast<char>(byte));
    }
    // 128 bytes less the undefined 0x98. A wrong count means the table itself is damaged, so the
    // test stops here.
    ASSERT_EQ(text.size(), 127u);
    TWin1251Encoder encoder;
    const Written upper = Write(encoder, text, EncodingWin1251);
    EXPECT_EQ(upper.kept, text);
    EXPECT_EQ(Hex(upper.bytes), Hex(bytes));
    // The conversion function called directly must agree with the bytes that went through the
    // encoder.
    EXPECT_EQ(ToWin1251(text), bytes);

    // The lower half is ASCII, U+0000 included.
    std::u16string ascii;
    std::string asciiBytes;
    for (unsigned b = 0; b < 0x80; ++b) {
        ascii.push_back(static_cast<char16_t>(b));
        asciiBytes.push_back(static_cast<char>(b));
    }
    // The same encoder object is used again, so nothing from the first text may leak into this
    // result. U+0000 is compared as well, because both strings carry their length and do not end
    // at a zero.
    const Written lower = Write(encoder, ascii, EncodingWin1251);
    EXPECT_EQ(lower.kept, ascii);
    EXPECT_EQ(lower.bytes, asciiBytes);
}

// Filtering and conversion treat Latin-1 differently: KeepEncodable lets all 128 units through,
// and WriteDataBits then writes '?' for each one the code page lacks. Text length is therefore
// unchanged, and 113 of the 128 become '?'.
TEST(Win1251Encoder, Latin1CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
    std::u16string text;
    std::string expected;
    for (unsigned u = 0x80; u <= 0xFF; ++u) {
        text.push_back(static_cast<char16_t>(u));
        // Stays '?' unless the table has this unit: U+00A7 finds byte 0xA7, while U+00E9 finds
        // nothing, although byte 0xE9 exists and stands for a Cyrillic letter.
        char byte = '?';
        for (const auto& [b, unit] : Cp1251UpperHalf())
            if (unit == u) byte = static_cast<char>(b);
        expected.push_back(byte);
    }
    TWin1251Encoder encoder;
    const Written w = Write(encoder, text, EncodingWin1251);
    EXPECT_EQ(w.kept, text);  // every code unit below U+0100 passes the filter
    EXPECT_EQ(Hex(w.bytes), Hex(expected));
    EXPECT_EQ(Write(encoder, u"\u00e9", EncodingWin1251).bytes, "?");
    // Byte 0x98 is undefined, so U+0098 is not passed through as that byte.
    EXPECT_EQ(Write(encoder, u"\u0098", EncodingWin1251).bytes, "?");
    EXPECT_EQ(Write(encoder, u"caf\u00e9 \u00a7", EncodingWin1251).bytes, "caf? \xA7");
}

// --- URL encoding ---------------------------------------------------------------------------

TEST(UrlEncoding, Examples) {
    struct Case {
        std::u16string text;
        std::u16string encoded;
    };
    // A percent sign is itself escaped, so text that already holds escapes is encoded a second
    // time: "%20" would become "%2520". A space and a plus both end up as "+", so the original
    // cannot be recovered from the result.
    const std::vector<Case> cases = {
        {u"scheme://a b/ä?q=1", u"scheme://a+b/%C3%A4?q=1"},
        {u"a%b", u"a%25b"},
        {u"a+b", u"a+b"},
        {u"a b", u"a+b"},
        {u"", u""},
        // The prefix up to the colon of the first "://" stays as it stands.
        {u"s c%ä\"://x y", u"s c%ä\"://x+y"},
        {u"сх://путь", u"сх://%D0%BF%D1%83%D1%82%D1%8C"},
        {u"a://b://c d", u"a://b://c+d"},
        {u"://", u"://"},
        // Without "://" the whole text is encoded.
        {u"a b:/c ä", u"a+b:/c+%C3%A4"},
        {u"x:/ /y", u"x:/+/y"},
        {u"%:/", u"%25:/"},
        // Escapes are upper-case hex of the UTF-8 bytes; a pair is one four-byte sequence and
        // a lone surrogate U+FFFD.
        {u"x://\U0001D11E", u"x://%F0%9D%84%9E"},
        {u"x://\xD834", u"x://%EF%BF%BD"},
        {u"x://№ €", u"x://%E2%84%96+%E2%82%AC"},
        {u"x://\r\n\t\u007f\u0080\u00ff", u"x://%0D%0A%09%7F%C2%80%C3%BF"},
        {u"x://[]{}<>|\\^`\"", u"x://%5B%5D%7B%7D%3C%3E%7C%5C%5E%60%22"},
        {u"x://A-z_0.9~!$&'()*+,;=:@/?#", u"x://A-z_0.9~!$&'()*+,;=:@/?#"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlEncodeText(c.text), c.encoded) << "case #" << (&c - cases.data());
}

TEST(UrlEncoding, KeptCharactersAndEscapesOfEveryAsciiByte) {
    const std::string keptChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&'()*+,-./:;=?_~@";
    // 52 letters, 10 digits and 20 marks.
    ASSERT_EQ(keptChars.size(), 82u);
    int kept = 0;
    for (unsigned b = 0; b < 0x80; ++b) {
        const std::u16string text(1, static_cast<char16_t>(b));
        std::u16string expected;
        // Searching a std::string for the zero byte finds nothing here, since the terminator is
        // not part of the contents; strchr would match it and wrongly count U+0000 as kept.
        if (keptChars.find(static_cast<char>(b)) != std::string::npos) {
            expected = text;
            ++kept;
        } else if (b == ' ') {
            expected = u"+";
        } else {
            char escape[4];
            // "%%" prints one percent sign and "%02X" pads to two digits, so byte 0x0A gives
            // "%0A". The range in the next line takes these three characters without the
            // terminator.
            std::snprintf(escape, sizeof escape, "%%%02X", b);
            expected = std::u16string(escape, escape + 3);
        }
        EXPECT_EQ(UrlEncodeText(text), expected) << "byte " << b;
    }
    // Each byte is tried once, so a character listed twice in keptChars would leave this count
    // below 82 even though the size check passed.
    EXPECT_EQ(kept, 82);
}

TEST(UrlEncoder, WritesTheEncodedTextPrefixInUtf8) {
    struct Case {
        std::u16string text;
        std::u16string kept;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {u"scheme://a b/ä?q=1", u"scheme://a+b/%C3%A4?q=1", "scheme://a+b/%C3%A4?q=1"},
        {u"сх://a b", u"сх://a+b", Utf8Of(u8"сх:") + "//a+b"},
        {u"€:// ", u"€://+", "\xE2\x82\xAC://+"},
        {u"", u"", ""},
    };
    for (const Case& c : cases) {
        TURLEncoder encoder;
        // URL encoding happens in KeepEncodable, so the kept text is already encoded.
        // WriteDataBits must only convert it to UTF-8; encoding again would turn "%C3" into
        // "%25C3".
        const Written w = Write(encoder, c.text, EncodingUrl);
        const std::string what = "case #" + std::to_string(&c - cases.data());
        EXPECT_EQ(w.mode, DataMode::EightBitByte) << what;
        EXPECT_EQ(w.index, EncodingUrl) << what;
        EXPECT_EQ(w.kept, c.kept) << what;
        EXPECT_EQ(Hex(w.bytes), Hex(c.bytes)) << what;
    }
}

// --- Other indices: the plain encoder's rules -----------------------------------------------

TEST(TextEncoders, OtherIndicesFollowThePlainEncoder) {
    struct Case {
        std::u16string text;
        int index;
        DataMode mode;
        // The index expected after PickMode; in these cases it equals the one passed in.
        int indexOut;
        std::u16string kept;
        std::string bytes;  // for numeric and alphanumeric: the data bits as 0 and 1
    };
    // Both encoders give these, as the plain encoder does.
    const std::vector<Case> common = {
        {u"\u00e9\u20ac", EncodingLatin1, DataMode::EightBitByte, EncodingLatin1, u"\u00e9",
         "\xE9"},
        {u"Ж b", EncodingUtf8Bom, DataMode::EightBitByte, EncodingUtf8Bom, u"Ж b",
         "\xEF\xBB\xBF\xD0\x96 b"},
        {u"Ж b", EncodingUtf8, DataMode::EightBitByte, EncodingUtf8, u"Ж b", "\xD0\x96 b"},
        // 12 in 7 bits; the pair (space, C) = 45 * 36 + 12 in 11 bits, then D = 13 in 6.
        {u"a1 2", EncodingNumeric, DataMode::Numeric, EncodingNumeric, u"12", "0001100"},
        {u"ab CD", EncodingAlphanumeric, DataMode::Alphanumeric, EncodingAlphanumeric, u" CD",
         "11001100000"
         "001101"},
        {u"ЖЁ", 9, DataMode::EightBitByte, 9, u"", ""},
    };
    // Runs each case through both encoders by base pointer. Index 9 shows what an index without a
    // rule gives: byte mode, the index unchanged, and no text kept.
    for (const Case& c : common) {
        TWin1251Encoder win;
        TURLEncoder url;
        for (TEncoder* encoder : {static_cast<TEncoder*>(&win), static_cast<TEncoder*>(&url)}) {
            const Written w = Write(*encoder, c.text, c.index);
            const std::string what = std::string(encoder == &win ? "1251" : "URL") + " case #" +
                                     std::to_string(&c - common.data());
            EXPECT_EQ(w.mode, c.mode) << what;
            EXPECT_EQ(w.index, c.indexOut) << what;
            EXPECT_EQ(w.kept, c.kept) << what;
            if (c.mode == DataMode::EightBitByte) {
                EXPECT_EQ(Hex(w.bytes), Hex(c.bytes)) << what;
            } else {
                EXPECT_EQ(w.bits, c.bytes) << what;
            }
        }
    }

    // Each serves only its own index: the other one's writes nothing.
    TWin1251Encoder win;
    // Even plain ASCII is dropped at the other encoder's index, so an encoder registered under the
    // wrong index yields an empty text rather than a fallback.
    const Written winAtUrl = Write(win, u"http://x y", EncodingUrl);
    EXPECT_EQ(winAtUrl.kept, u"");
    EXPECT_EQ(winAtUrl.bytes, "");
    TURLEncoder url;
    const Written urlAtWin = Write(url, u"Сумма", EncodingWin1251);
    EXPECT_EQ(urlAtWin.kept, u"");
    EXPECT_EQ(urlAtWin.bytes, "");

    // The automatic rule: the 1251 encoder looks at the text, the URL encoder at its encoding.
    int index = EncodingAuto;
    EXPECT_EQ(win.PickMode(u"Ж", index), DataMode::EightBitByte);
    EXPECT_EQ(index, EncodingUtf8Bom);
    // PickMode overwrites its index argument, so it is reset before each call; otherwise the next
    // call would start from the previous answer instead of the automatic rule.
    index = EncodingAuto;
    EXPECT_EQ(win.PickMode(u"12", index), DataMode::Numeric);
    index = EncodingAuto;
    // The percent sign, the digits and upper-case hex letters all belong to the QR alphanumeric
    // set, so a non-ASCII letter ends up in the denser mode once escaped.
    EXPECT_EQ(url.PickMode(u"ä", index), DataMode::Alphanumeric);  // "%C3%A4"
    EXPECT_EQ(index, EncodingAuto);
    index = EncodingAuto;
    // The lower-case letters are outside the alphanumeric set, which forces byte mode; the encoded
    // text is ASCII, so Latin-1 is enough.
    EXPECT_EQ(url.PickMode(u"a b", index), DataMode::EightBitByte);  // "a+b"
    EXPECT_EQ(index, EncodingLatin1);
    index = EncodingAuto;
    // Judged on the original text, digits and a space; the encoded plus rules out numeric mode but
    // is in the alphanumeric set.
    EXPECT_EQ(url.PickMode(u"1 2", index), DataMode::Alphanumeric);  // "1+2"
}

// --- Registered in the QR code object -------------------------------------------------------

class RegisteredEncoders : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so an index or text set in one test does not reach
    // the next. The literals 7 and 6 must match EncodingWin1251 and EncodingUrl, under which the
    // tests select these encoders.
    void SetUp() override {
        FCode.SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
        FCode.SetEncoderClass(6, EncoderClassOf<TURLEncoder>());
    }
    TQRCodeGenerator FCode;
};

TEST_F(RegisteredEncoders, Win1251SymbolCarriesTheCodePageBytes) {
    FCode.SetEncodingIndex(EncodingWin1251);
    FCode.SetText(u"Сумма: 100 руб. №Ёё€—中\u2015é");
    // The ideograph and U+2015 are dropped by the filter, while é stays in the text and turns into
    // '?' only in the symbol's bytes.
    EXPECT_EQ(FCode.EncodedText(), u"Сумма: 100 руб. №Ёё€—é");
    EXPECT_EQ(FCode.Mode(), DataMode::EightBitByte);
    EXPECT_EQ(FCode.ChosenEncoding(), EncodingWin1251);
    EXPECT_EQ(Hex(ZbarDecode(FCode).value_or("<none>")),
              Hex("\xD1\xF3\xEC\xEC\xE0\x3A\x20\x31\x30\x30\x20\xF0\xF3\xE1\x2E\x20"
                  "\xB9\xA8\xB8\x88\x97?"));

    // The whole upper half in one symbol.
    std::u16string text;
    std::string bytes;
    for (const auto& [byte, unit] : Cp1251UpperHalf()) {
        text.push_back(unit);
        bytes.push_back(static_cast<char>(byte));
    }
    // The encoding index set above still applies; only the text is replaced.
    FCode.SetText(text);
    EXPECT_EQ(FCode.EncodedText(), text);
    EXPECT_EQ(Hex(ZbarDecode(FCode).value_or("<none>")), Hex(bytes));
}

TEST_F(RegisteredEncoders, UrlSymbolCarriesTheEncodedUrl) {
    FCode.SetEncodingIndex(EncodingUrl);
    FCode.SetText(u"scheme://a b/ä?q=1");
    EXPECT_EQ(FCode.EncodedText(), u"scheme://a+b/%C3%A4?q=1");
    EXPECT_EQ(FCode.ChosenEncoding(), EncodingUrl);
    EXPECT_EQ(ZbarDecode(FCode).value_or("<none>"), "scheme://a+b/%C3%A4?q=1");

    // A non-ASCII prefix: its UTF-8 bytes, all of them counted.
    FCode.SetText(u"сх://путь 1");
    // The kept text has 31 code units but 33 bytes, since each of the two Cyrillic prefix letters
    // takes two. A symbol whose length field counted characters would lose the last two bytes,
    // "+1".
    EXPECT_EQ(FCode.EncodedText(), u"сх://%D0%BF%D1%83%D1%82%D1%8C+1");
    EXPECT_EQ(Hex(ZbarDecode(FCode).value_or("<none>")),
              Hex(Utf8Of(u8"сх:") + "//%D0%BF%D1%83%D1%82%D1%8C+1"));
}

// No index is set here, so the automatic rule decides. It chooses UTF-8 with a byte order mark
// although every character of this text is in code page 1251, and the decoded bytes start with the
// three bytes of that mark.
TEST_F(RegisteredEncoders, AutomaticIndexLeavesThemUnused) {
    FCode.SetText(u"Сумма: 1 руб.");
    EXPECT_EQ(FCode.ChosenEncoding(), EncodingUtf8Bom);
    EXPECT_EQ(ZbarDecode(FCode).value_or("<none>"), "\xEF\xBB\xBF" + Utf8Of(u8"Сумма: 1 руб."));
}

}  // namespace
