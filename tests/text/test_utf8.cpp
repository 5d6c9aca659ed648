// Strict UTF-8: the decoding of the QR tool's input and of the settings files, and the check of
// the texts the Jet reader hands over; every malformed form is refused, every valid length read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/Utf8.h"

namespace {

TEST(Utf8Decoding, RefusesMalformedInput) {
    const std::vector<std::string> malformed = {
        // overlong forms
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        // surrogates
        "\xED\xA0\x80",
        "\xED\xAF\xBF",
        "\xED\xB0\x80",
        "\xED\xBF\xBF",
        "\xED\xA0\xB4\xED\xB4\x9E",  // a pair written as two three-byte forms
        // truncated
        "\xC3",
        "\xE2\x84",
        "\xF0\x9D\x84",
        "a\xD0",
        "\xD0\x96\xE2",
        // bad lead or continuation bytes
        "\x80",
        "\xBF",
        "a\x80"
        "b",
        "\xC3\x41",
        "\xE2\x28\xA1",
        "\xE2\x84\xC0",
        "\xF0\x9D\x84\xC0",
        "\xFE",
        "\xFF",
        "\xC3\xA9\xA9",
        // past U+10FFFF
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF7\xBF\xBF\xBF",
        "\xF8\x88\x80\x80\x80",
    };
    for (const std::string& bytes : malformed) {
        EXPECT_FALSE(Utf8ToUtf16(bytes).has_value()) << "input #" << (&bytes - malformed.data());
        EXPECT_FALSE(IsUtf8(bytes)) << "input #" << (&bytes - malformed.data());
    }
}

TEST(Utf8Decoding, AcceptsEveryValidLength) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"", u""},
        {std::string(1, '\0'), std::u16string(1, u'\0')},
        {"A\x7F", u"A\u007f"},
        {"\xC2\x80", u"\u0080"},
        {"\xDF\xBF", u"\u07ff"},
        {"\xD0\x81\xD1\x91", u"\u0401\u0451"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xE2\x84\x96", u"\u2116"},
        {"\xED\x9F\xBF", u"\ud7ff"},
        {"\xEE\x80\x80", u"\ue000"},
        {"\xEF\xBF\xBF", u"\uffff"},
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"x\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80y", u"x\u0416\u20ac\U0001F600y"},
    };
    for (const Case& c : cases) {
        const std::optional<std::u16string> text = Utf8ToUtf16(c.bytes);
        ASSERT_TRUE(text.has_value()) << "case #" << (&c - cases.data());
        EXPECT_EQ(*text, c.text) << "case #" << (&c - cases.data());
        EXPECT_EQ(Utf16ToUtf8(c.text), c.bytes) << "case #" << (&c - cases.data());
        EXPECT_TRUE(IsUtf8(c.bytes)) << "case #" << (&c - cases.data());
    }
}

}  // namespace
