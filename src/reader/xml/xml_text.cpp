// The characters of XML text: references decoded, line ends normalised, UTF-8 checked.
#include <cstdint>
#include <string>
#include <string_view>

#include "text.h"
#include "xml_reader.h"

namespace xls {
namespace {

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

bool AppendUtf8(std::string_view s, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++p;
      continue;
    }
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
      out += static_cast<char16_t>(0xD800 | (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    p += n + 1;
  }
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
      if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "amp") {
        out += '&';
      } else if (name == "quot") {
        out += '"';
      } else if (name == "apos") {
        out += '\'';
      } else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return Fail("повреждённая ссылка на символ");
        std::uint32_t code = 0;
        for (char d : digits) {
          int v;
          if (d >= '0' && d <= '9')
            v = d - '0';
          else if (hex && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
          else
            return Fail("повреждённая ссылка на символ");
          code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
          if (code > 0x10FFFF) return Fail("ссылка на недопустимый символ");
        }
        if (!IsXmlChar(code)) return Fail("ссылка на недопустимый символ");
        text::AppendUtf8(code, out);
      } else {
        return Fail("неизвестная сущность &" + std::string(name) + ";");
      }
    }
  }
  return Status::Ok();
}

}  // namespace xls
