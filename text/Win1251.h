#pragma once

#include <string>
#include <string_view>

// Code page 1251 (Windows Cyrillic): the encoding of the settings files the Windows program
// wrote and of the QR code's encoding index 7.

// Whether a code unit from U+0100 up is one of the characters of code page 1251.
bool IsWin1251Char(char16_t unit);

// Code page 1251 bytes of a text. A character the code page lacks becomes "?", the code
// page's default character.
std::string ToWin1251(const std::u16string& text);

// The text of code page 1251 bytes. The byte the code page leaves undefined (0x98) becomes
// U+FFFD, the replacement character; every other byte is one code unit.
std::u16string FromWin1251(std::string_view bytes);
