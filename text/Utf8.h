#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 form of UTF-16 text: a surrogate pair becomes its one four-byte sequence, and a lone
// surrogate becomes U+FFFD (EF BF BD), so that the bytes are always valid UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::u16string_view text, std::string& out);

// Strict decoding: nothing for malformed input (bad lead or continuation bytes, overlong
// forms, surrogates, values past U+10FFFF, truncated sequences).
std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes);

// Whether the bytes are UTF-8 as strictly as Utf8ToUtf16 takes them, without decoding them.
bool IsUtf8(std::string_view bytes);
