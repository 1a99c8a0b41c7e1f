#include "text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace text {
namespace {

constexpr const std::array<char16_t, 128>& kHigh = kAnsiHigh;

struct Reverse {
  std::array<std::pair<char16_t, unsigned char>, 128> pairs{};
  constexpr Reverse() {
    for (int i = 0; i < 128; ++i) pairs[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(pairs.begin(), pairs.end());
  }
};
constexpr Reverse kReverse;

// The Cyrillic block U+0400..U+045F, where nearly all non-ASCII text of a register lies,
// straight to its byte (0 where 1251 has no such letter).
struct Cyrillic {
  std::array<unsigned char, 0x60> bytes{};
  constexpr Cyrillic() {
    for (int i = 0; i < 128; ++i)
      if (kHigh[i] >= 0x400 && kHigh[i] < 0x460)
        bytes[kHigh[i] - 0x400] = static_cast<unsigned char>(0x80 + i);
  }
};
constexpr Cyrillic kCyrillic;

// Decodes one code point from UTF-8; returns U+FFFD for a malformed sequence.
char32_t NextUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  const int extra = b0 >= 0xF5 ? -1 : b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
  return cp;
}

void AppendUtf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

char CodePointToAnsi(char32_t cp) {
  return cp > 0xFFFF ? '?' : WideToAnsi(static_cast<char16_t>(cp));
}

}  // namespace

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char WideToAnsi(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c >= 0x400 && c < 0x460) {
    const unsigned char b = kCyrillic.bytes[c - 0x400];
    return b ? static_cast<char>(b) : '?';
  }
  const auto& p = kReverse.pairs;
  auto it = std::lower_bound(p.begin(), p.end(), std::pair<char16_t, unsigned char>{c, 0});
  return it != p.end() && it->first == c ? static_cast<char>(it->second) : '?';
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out += AnsiToWide(static_cast<unsigned char>(c));
  return out;
}

void AppendUtf16AsAnsi(std::u16string_view wide, std::string& out) {
  const size_t start = out.size();
  out.resize(start + wide.size());
  char* dst = out.data() + start;
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    // A surrogate pair is one character outside 1251: one '?'.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000)
      ++i;
    *dst++ = WideToAnsi(c);
  }
  out.resize(static_cast<size_t>(dst - out.data()));
}

std::string Utf16ToAnsi(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  AppendUtf16AsAnsi(wide, out);
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char c : ansi) AppendUtf8(AnsiToWide(static_cast<unsigned char>(c)), out);
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out += CodePointToAnsi(NextUtf8(utf8, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(c, out);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(NextUtf8(utf8, i), out);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

std::string AnsiUpperCase(std::string_view ansi) {
  std::string out(ansi);
  for (char& ch : out) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z')
      c -= 32;
    else if (c >= 0xE0)
      c -= 32;  // а..я -> А..Я
    else if (c == 0xB8)
      c = 0xA8;  // ё -> Ё
    else if (c == 0xA2)
      c = 0xA1;  // ў -> Ў
    else if (c == 0xB3)
      c = 0xB2;  // і -> І
    else if (c == 0xBF)
      c = 0xAF;  // ї -> Ї
    else if (c == 0xBA)
      c = 0xAA;  // є -> Є
    else if (c == 0xBC)
      c = 0xA3;  // ј -> Ј
    else if (c == 0xBE)
      c = 0xBD;  // ѕ -> Ѕ
    else if (c == 0xB4)
      c = 0xA5;  // ґ -> Ґ
    else if (c == 0x9A)
      c = 0x8A;  // љ -> Љ
    else if (c == 0x9C)
      c = 0x8C;  // њ -> Њ
    else if (c == 0x9D)
      c = 0x8D;  // ќ -> Ќ
    else if (c == 0x9E)
      c = 0x8E;  // ћ -> Ћ
    else if (c == 0x9F)
      c = 0x8F;  // џ -> Џ
    else if (c == 0x90)
      c = 0x80;  // ђ -> Ђ
    else if (c == 0x83)
      c = 0x81;  // ѓ -> Ѓ
    ch = static_cast<char>(c);
  }
  return out;
}

}  // namespace text
