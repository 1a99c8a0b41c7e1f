// The worksheet cell and shared string shortcuts of XmlReader: a cell or string of the form
// almost every writer uses, scanned straight from the buffer in one pass instead of as tokens. It
// accepts only what the tokenizer would read without a fault and to the same values, and declines
// the rest, which Next then reads (or refuses) as ever.
#include <array>
#include <cstring>

#include "xml_reader.h"

namespace xls::xml {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Bytes that end a plain attribute value, or make it not plain: the quotes, '<', a reference,
// and the white space that normalisation changes.
constexpr auto kNotPlain = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("<&\r\n\t\"'")) t[c] = true;
  return t;
}();

}  // namespace

bool XmlReader::ReadyToScan() {
  // The element scanned and its child open two levels below here.
  if (pending_end_ || depth_ < 1 || depth_ + 2 > kMaxDepth) return false;
  if (pop_) {
    // What Next does first; done here once for both ways on.
    pop_ = false;
    Pop();
  }
  return depth_ >= 1;
}

bool XmlReader::TakeStringItem(std::string_view& text) {
  if (!ReadyToScan()) return false;
  const char* p = buf_.data() + pos_;
  const char* const end = buf_.data() + buf_.size();
  while (p < end && IsSpace(*p)) ++p;
  constexpr std::string_view kPlain = "<si><t>", kPreserve = "<si><t xml:space=\"preserve\">";
  const auto starts = [&](std::string_view s) {
    return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
  };
  if (starts(kPlain))
    p += kPlain.size();
  else if (starts(kPreserve))
    p += kPreserve.size();
  else
    return false;
  const char* const text_at = p;
  while (p < end && *p != '<') {
    if (*p == '&' || *p == '\r') return false;
    ++p;
  }
  if (!starts("</t></si>")) return false;
  text = std::string_view(text_at, static_cast<std::size_t>(p - text_at));
  pos_ = static_cast<std::size_t>(p + 9 - buf_.data());
  token_ = Token::End;
  ns_ = default_ns_;
  local_ = "si";
  return true;
}

bool XmlReader::TakeCell(CellTag& cell) {
  if (!ReadyToScan()) return false;
  const char* p = buf_.data() + pos_;
  const char* const end = buf_.data() + buf_.size();
  while (p < end && IsSpace(*p)) ++p;
  if (end - p < 4 || p[0] != '<' || p[1] != 'c') return false;
  p += 2;
  cell.has_r = cell.has_s = cell.has_t = cell.has_v = cell.has_is = cell.is_utf16 = false;
  bool empty = false;
  while (true) {
    const char* const before = p;
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) return false;
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      if (p + 1 >= end || p[1] != '>') return false;
      empty = true;
      p += 2;
      break;
    }
    // One of the three names, then ="value" at once.
    if (p == before || end - p < 4 || p[1] != '=' || p[2] != '"') return false;
    std::string_view* value;
    bool* has;
    switch (*p) {
      case 'r':
        value = &cell.r, has = &cell.has_r;
        break;
      case 's':
        value = &cell.s, has = &cell.has_s;
        break;
      case 't':
        value = &cell.t, has = &cell.has_t;
        break;
      default:
        return false;
    }
    if (*has) return false;
    const char* const value_at = p + 3;
    const char* close = value_at;
    // The longest common value, for writers that give every text inline, compared at once.
    constexpr std::string_view kInline = "inlineStr\"";
    if (*p == 't' && static_cast<std::size_t>(end - value_at) >= kInline.size() &&
        std::memcmp(value_at, kInline.data(), kInline.size()) == 0)
      close += kInline.size() - 1;
    while (close < end && !kNotPlain[static_cast<unsigned char>(*close)]) ++close;
    if (close >= end || *close != '"') return false;
    *value = std::string_view(value_at, static_cast<std::size_t>(close - value_at));
    *has = true;
    p = close + 1;
  }
  if (!empty) {
    // "</c>", or "<v>", its text, "</v></c>".
    if (end - p < 4) return false;
    if (std::memcmp(p, "</c>", 4) == 0) {
      p += 4;
    } else if (std::memcmp(p, "<is>", 4) == 0) {
      if (!TakeInlineString(p, end, cell)) return false;
    } else {
      if (std::memcmp(p, "<v>", 3) != 0) return false;
      const char* const text_at = p + 3;
      // Values are short: one pass, no call.
      const char* lt = text_at;
      for (; lt < end && *lt != '<'; ++lt)
        if (*lt == '&' || *lt == '\r') return false;
      if (end - lt < 8 || std::memcmp(lt, "</v></c>", 8) != 0) return false;
      cell.v = std::string_view(text_at, static_cast<std::size_t>(lt - text_at));
      cell.has_v = true;
      p = lt + 8;
    }
  }
  pos_ = static_cast<std::size_t>(p - buf_.data());
  // At the c's End: it opened and closed, so the open elements are the same.
  token_ = Token::End;
  ns_ = default_ns_;
  local_ = "c";
  return true;
}

bool XmlReader::TakeInlineString(const char*& p, const char* const end, CellTag& cell) {
  // The c, its is and its t open below here.
  if (depth_ + 3 > kMaxDepth) return false;
  const char* q = p + 4;
  constexpr std::string_view kPlain = "<t>", kPreserve = "<t xml:space=\"preserve\">",
                             kClose = "</t></is></c>";
  const auto starts = [&](const char* at, std::string_view s) {
    return static_cast<std::size_t>(end - at) >= s.size() &&
           std::memcmp(at, s.data(), s.size()) == 0;
  };
  if (starts(q, kPlain))
    q += kPlain.size();
  else if (starts(q, kPreserve))
    q += kPreserve.size();
  else
    return false;
  const auto* lt = static_cast<const char*>(std::memchr(q, '<', static_cast<std::size_t>(end - q)));
  if (!lt || !starts(lt, kClose)) return false;
  const std::string_view raw(q, static_cast<std::size_t>(lt - q));
  if (DecodeUtf16(raw, inline16_, cell.is16)) {
    // Straight to the UTF-16 that the cell's text takes, references and all.
    cell.is_utf16 = true;
  } else if (raw.find('\r') != std::string_view::npos) {
    return false;
  } else if (raw.find('&') == std::string_view::npos) {
    cell.is = raw;  // not UTF-8: reported as the tokenizer's text would be
  } else {
    // Decoded as the tokenizer decodes text; what it would refuse is left to it.
    if (!Decode(raw, false, inline_).ok()) return false;
    cell.is = inline_;
  }
  cell.has_is = true;
  p = lt + kClose.size();
  return true;
}

bool XmlReader::TakeTextChild(std::string_view name, std::string_view& text) {
  if (token_ != Token::Start || pending_end_ || pop_ || depth_ >= kMaxDepth) return false;
  const char* p = buf_.data() + pos_;
  const char* const end = buf_.data() + buf_.size();
  const std::size_t n = name.size();
  // "<name>", the text, "</name>"
  if (static_cast<std::size_t>(end - p) < 2 * n + 5 || p[0] != '<' || p[n + 1] != '>' ||
      std::memcmp(p + 1, name.data(), n) != 0)
    return false;
  const char* const text_at = p + n + 2;
  const auto* lt =
      static_cast<const char*>(std::memchr(text_at, '<', static_cast<std::size_t>(end - text_at)));
  if (!lt || static_cast<std::size_t>(end - lt) < n + 3 || lt[1] != '/' || lt[n + 2] != '>' ||
      std::memcmp(lt + 2, name.data(), n) != 0)
    return false;
  const std::string_view raw(text_at, static_cast<std::size_t>(lt - text_at));
  for (const char c : raw)
    if (c == '&' || c == '\r') return false;
  text = raw;
  pos_ = static_cast<std::size_t>(lt + n + 3 - buf_.data());
  // Now at the child's End: its element opened and closed, so the open elements are the same.
  token_ = Token::End;
  ns_ = default_ns_;
  local_ = name;
  return true;
}

}  // namespace xls::xml
