/*
 * Converts text between UTF-16 and UTF-8 and checks UTF-8 strictly. Encoding goes through
 * PutCodePoint for whatever is not ASCII and cannot fail, since a lone surrogate is replaced.
 * Decoding and checking both step through the bytes with DecodeAt, whose length of 0 stops them at
 * the first malformed sequence, so the two accept exactly the same input.
 */
#include "text/Utf8.h"

namespace {

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Expects a code point of at most U+10FFFF that is no surrogate; it checks neither, so callers
// filter first.
void PutCodePoint(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code point of the sequence that starts at `i` and the sequence's length in bytes; 0 for a
// malformed one (a bad lead or continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a sequence cut short).
std::size_t DecodeAt(std::string_view bytes, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int extra;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms and F5 to FF only values past U+10FFFF, so they
    // are refused as lead bytes, like a stray continuation byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // `i + extra` is the index of the sequence's last byte, so this keeps the loop below inside
    // the view.
    if (i + extra >= bytes.size()) return 0;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return std::size_t(extra) + 1;
}

}  // namespace

void AppendUtf8(std::u16string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of `i` keeps the
            // low half from being taken again as a lone surrogate.
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            PutCodePoint(cp, out);
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            PutCodePoint(0xFFFD, out);
        } else {
            PutCodePoint(u, out);
        }
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // One unit needs at most three bytes, and a pair four for its two units, so appending never
    // reallocates.
    out.reserve(text.size() * 3);
    AppendUtf8(text, out);
    return out;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const std::size_t length = DecodeAt(bytes, i, cp);
        if (length == 0) return std::nullopt;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const std::size_t length = DecodeAt(bytes, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}
