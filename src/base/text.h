// Conversions between code page 1251 (the program's texts and the table's bytes), UTF-16
// (workbook text, Qt) and UTF-8 (paths and terminals on Linux).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace text {

// The Unicode code points of the 1251 bytes 0x80..0xFF.
inline constexpr std::array<char16_t, 128> kAnsiHigh = {
#include "cp1251_table.inc"
};

// One 1251 byte as a Unicode code point; inline, as text comparisons take it a character at a
// time.
inline char16_t AnsiToWide(unsigned char c) {
  return c < 0x80 ? c : kAnsiHigh[c - 0x80];
}
// One UTF-16 code unit as a 1251 byte; '?' where 1251 has no such character.
char WideToAnsi(char16_t c);

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view wide);
// Appends instead of returning, so a caller can reuse one buffer.
void AppendUtf16AsAnsi(std::u16string_view wide, std::string& out);

std::string AnsiToUtf8(std::string_view ansi);
// Invalid UTF-8 sequences and characters beyond 1251 become '?'.
std::string Utf8ToAnsi(std::string_view utf8);

std::string Utf16ToUtf8(std::u16string_view wide);
// One code point (at most U+10FFFF) appended as UTF-8.
void AppendUtf8(char32_t cp, std::string& out);
std::u16string Utf8ToUtf16(std::string_view utf8);

// ASCII-only case folding; the program compares extensions and parameter names with it.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Upper case by the rules of code page 1251 (Latin and Cyrillic letters).
std::string AnsiUpperCase(std::string_view ansi);

}  // namespace text
