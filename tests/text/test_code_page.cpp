// Decoding code page 1251, the encoding of the settings files that the Windows program wrote.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "text/Win1251.h"

namespace {

// The byte decoded by glibc's iconv, an independent table; nothing when it has no character.
std::u16string IconvDecode(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1251 in iconv");
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return {};
    std::u16string text;
    for (const char* p = out; p + 1 < outPtr; p += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                             static_cast<unsigned char>(p[1]) << 8));
    return text;
}

TEST(FromWin1251, EveryByteAgreesWithIconvAndRoundTripsThroughToWin1251) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::u16string text = FromWin1251(byte);
        ASSERT_EQ(text.size(), 1u) << "byte " << b;
        if (b == 0x98) {
            // Undefined in the code page.
            EXPECT_EQ(text, u"\uFFFD");
            EXPECT_TRUE(IconvDecode(0x98).empty());
            continue;
        }
        EXPECT_EQ(text, IconvDecode(static_cast<unsigned char>(b))) << "byte " << b;
        EXPECT_EQ(ToWin1251(text), byte) << "byte " << b;
    }
}

TEST(FromWin1251, TextOfManyBytes) {
    // "ООО «Ромашка» №5" as the Windows program writes it.
    EXPECT_EQ(FromWin1251("\xCE\xCE\xCE \xAB\xD0\xEE\xEC\xE0\xF8\xEA\xE0\xBB \xB9"
                          "5"),
              u"ООО «Ромашка» №5");
    EXPECT_EQ(FromWin1251(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(FromWin1251(""), u"");
}

}  // namespace
