#include "number_format.h"

#include <algorithm>

namespace xls {
namespace {

// Built-in format indices (ECMA-376 18.8.30 and the CJK and Thai sets).
struct Range {
  std::uint16_t first, last;
  NumberKind kind;
};
constexpr Range kBuiltIn[] = {
    {5, 8, NumberKind::Currency},  // "$#,##0_);($#,##0)" and its variants
    {14, 22, NumberKind::Date},     {27, 36, NumberKind::Date},
    {42, 42, NumberKind::Currency},  // accounting with symbol
    {44, 44, NumberKind::Currency}, {45, 47, NumberKind::Date},
    {50, 58, NumberKind::Date},     {71, 81, NumberKind::Date},
};

bool IsDateChar(char16_t c) {
  switch (c) {
    case u'y':
    case u'Y':
    case u'm':
    case u'M':
    case u'd':
    case u'D':
    case u'h':
    case u'H':
    case u's':
    case u'S':
      return true;
    default:
      return false;
  }
}

bool IsDigitPlaceholder(char16_t c) {
  return c == u'0' || c == u'#' || c == u'?';
}

bool IsCurrencySymbol(char16_t c) {
  switch (c) {
    case u'$':
    case u'\u00A2':
    case u'\u00A3':
    case u'\u00A4':
    case u'\u00A5':
    case u'\u20AC':
    case u'\u20BD':
    case u'\u20B4':
    case u'\u20B8':
    case u'\u20B9':
    case u'\u20A9':
    case u'\u20AA':
    case u'\u20BA':
    case u'\u0E3F':
      return true;
    default:
      return false;
  }
}

bool EqualsNoCase(std::u16string_view s, std::size_t at, std::u16string_view upper) {
  if (s.size() - at < upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    const char16_t c = s[at + k];
    if ((c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c) != upper[k]) return false;
  }
  return true;
}

// Quoted literals that name a currency in formats Russian-language Excel writes.
bool IsCurrencyLiteral(std::u16string_view s) {
  return s == u"\u0440." || s == u"\u0440\u0443\u0431." || s == u"\u0440\u0443\u0431" ||
         (s.size() == 1 && IsCurrencySymbol(s[0]));
}

}  // namespace

NumberKind BuiltInFormatKind(std::uint16_t index) {
  for (const Range& r : kBuiltIn)
    if (index >= r.first && index <= r.last) return r.kind;
  return NumberKind::Number;
}

NumberKind ClassifyFormat(std::u16string_view f) {
  // Date tokens (y m d h s) are counted against digit placeholders (0 # ?) outside quoted
  // text, escaped characters and brackets; more date tokens make a date format. An elapsed
  // time bracket ([h], [mm], [ss]) counts as a date token.
  int date = 0, digits = 0;
  bool currency = false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char16_t c = f[i];
    if (c == u'"') {
      const std::size_t end = std::min(f.find(u'"', i + 1), f.size());
      if (IsCurrencyLiteral(f.substr(i + 1, end - i - 1))) currency = true;
      i = end;
    } else if (c == u'\\' || c == u'_' || c == u'*') {
      if (c == u'\\' && i + 1 < f.size() && IsCurrencySymbol(f[i + 1])) currency = true;
      ++i;
    } else if (c == u'[') {
      const std::size_t end = std::min(f.find(u']', i + 1), f.size());
      const std::u16string_view inside = f.substr(i + 1, end - i - 1);
      if (inside.size() > 1 && inside[0] == u'$' && inside[1] != u'-') {
        currency = true;  // [$sym-locale]
      } else if (!inside.empty() && std::all_of(inside.begin(), inside.end(), [&](char16_t k) {
                   return k == inside[0] && (k == u'h' || k == u'H' || k == u'm' || k == u'M' ||
                                             k == u's' || k == u'S');
                 })) {
        ++date;
      }
      i = end;
    } else if (EqualsNoCase(f, i, u"AM/PM") || EqualsNoCase(f, i, u"A/P")) {
      // The half of the day shows a time in either form; AM/PM once counted as its two M's,
      // and A/P weighs the same.
      date += 2;
      i += f[i + 1] == u'/' ? 2 : 4;
    } else if (IsDateChar(c)) {
      ++date;
    } else if (IsDigitPlaceholder(c)) {
      ++digits;
    } else if (IsCurrencySymbol(c)) {
      currency = true;
    }
  }
  if (date > digits) return NumberKind::Date;
  return currency ? NumberKind::Currency : NumberKind::Number;
}

}  // namespace xls
