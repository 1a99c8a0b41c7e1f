// The characters of XML text: references decoded, line ends normalised, UTF-8 checked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text.h"
#include "xml_reader.h"

namespace xls::xml {

using container::Fail;
using container::Status;

namespace {

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// One character of UTF-8 at `p`, a lead byte, as AppendUtf8 takes it: written as one or two
// UTF-16 units at `o`, both moved past it; false on a malformed sequence.
bool TakeUtf8(const unsigned char*& p, const unsigned char* end, char16_t*& o) {
  const unsigned char b = *p;
  std::uint32_t c;
  int n;
  if (b >= 0xC2 && b <= 0xDF) {
    c = b & 0x1F;
    n = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    c = b & 0x0F;
    n = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    c = b & 0x07;
    n = 3;
  } else {
    return false;
  }
  if (end - p <= n) return false;
  for (int k = 1; k <= n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return false;
    c = (c << 6) | (p[k] & 0x3F);
  }
  if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return false;
  if (c >= 0x10000) {
    c -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 | (c >> 10));
    *o++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(c);
  }
  p += n + 1;
  return true;
}

// What a reference's name (between "&" and ";") stands for: the character in `code`, or why
// it is refused.
enum class Reference { Ok, BadNumber, NotXmlChar, Unknown };
Reference ReadReference(std::string_view name, std::uint32_t& code) {
  // Character references first: writers that use references at all mostly use them.
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return Reference::BadNumber;
    code = 0;
    for (char d : digits) {
      int v;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      else
        return Reference::BadNumber;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      if (code > 0x10FFFF) return Reference::NotXmlChar;
    }
    if (!IsXmlChar(code)) return Reference::NotXmlChar;
  } else if (name == "lt") {
    code = '<';
  } else if (name == "gt") {
    code = '>';
  } else if (name == "amp") {
    code = '&';
  } else if (name == "quot") {
    code = '"';
  } else if (name == "apos") {
    code = '\'';
  } else {
    return Reference::Unknown;
  }
  return Reference::Ok;
}

}  // namespace

bool AppendUtf8(std::string_view s, std::u16string& out) {
  // Never more UTF-16 units than bytes: written in place, then cut to size.
  const std::size_t at = out.size();
  out.resize(at + s.size());
  char16_t* o = out.data() + at;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      *o++ = *p++;
    } else if (!TakeUtf8(p, end, o)) {
      out.resize(at);
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

bool DecodeUtf16(std::string_view raw, std::u16string& buffer, std::u16string_view& out) {
  // A reference takes at least four bytes and gives at most two units; a byte of UTF-8 at
  // most one. The buffer only grows: filling it anew each time would cost more than decoding.
  if (buffer.size() < raw.size()) buffer.resize(std::max(raw.size(), 2 * buffer.size()));
  char16_t* o = buffer.data();
  const auto put = [&o](std::uint32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 | (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(c);
    }
  };
  const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* end = p + raw.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b >= 0x80) {
      if (!TakeUtf8(p, end, o)) return false;
      continue;
    }
    if (b == '\r') return false;
    if (b != '&') {
      *o++ = b;
      ++p;
      continue;
    }
    if (end - p > 6 && p[1] == '#' && digit(p[2]) && digit(p[3]) && digit(p[4]) && digit(p[5]) &&
        p[6] == ';') {
      // "&#" and four digits, as most letters outside ASCII are written: never beyond U+FFFF
      // nor a surrogate.
      const auto c = static_cast<std::uint32_t>((p[2] - '0') * 1000 + (p[3] - '0') * 100 +
                                                (p[4] - '0') * 10 + (p[5] - '0'));
      if (!IsXmlChar(c)) return false;
      *o++ = static_cast<char16_t>(c);
      p += 7;
      continue;
    }
    if (end - p > 3 && p[1] == '#' && digit(p[2])) {
      // Any other number, "&#" and up to seven digits and ";", read at once.
      const auto* q = p + 2;
      const auto* const stop = q + std::min<std::ptrdiff_t>(end - q, 7);
      std::uint32_t c = 0;
      for (; q < stop && digit(*q); ++q) c = c * 10 + static_cast<std::uint32_t>(*q - '0');
      if (q < end && *q == ';') {
        if (!IsXmlChar(c)) return false;
        put(c);
        p = q + 1;
        continue;
      }
    }
    // As Decode finds the reference's end: the first ';', at most 12 bytes on.
    const auto* name = p + 1;
    const auto* semi = static_cast<const unsigned char*>(
        std::memchr(name, ';', static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - name, 12))));
    std::uint32_t c;
    if (!semi ||
        ReadReference({reinterpret_cast<const char*>(name), static_cast<std::size_t>(semi - name)},
                      c) != Reference::Ok)
      return false;
    put(c);
    p = semi + 1;
  }
  out = {buffer.data(), static_cast<std::size_t>(o - buffer.data())};
  return true;
}

Status XmlReader::Decode(std::string_view raw, bool attribute, std::string& out) const {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\n' || c == '\t')) {
      out += ' ';
    } else if (c != '&') {
      out += c;
    } else {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos || semi - i > 12) return Fail("повреждённая ссылка");
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      i = semi;
      std::uint32_t code = 0;
      switch (ReadReference(name, code)) {
        case Reference::Ok:
          text::AppendUtf8(code, out);
          break;
        case Reference::BadNumber:
          return Fail("повреждённая ссылка на символ");
        case Reference::NotXmlChar:
          return Fail("ссылка на недопустимый символ");
        case Reference::Unknown:
          return Fail("неизвестная сущность &" + std::string(name) + ";");
      }
    }
  }
  return Status::Ok();
}

}  // namespace xls::xml
