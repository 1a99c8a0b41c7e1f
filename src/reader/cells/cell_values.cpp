#include "cell_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace xls {
namespace {

// Days from 1900-01-00 to 1904-01-01 (the 1904 system counts from 1904-01-01 = 0).
constexpr double kDate1904Offset = 1462.0;
// The automation date type ends with 9999-12-31.
constexpr double kDateLimit = 2958466.0;
// 1900-03-01: from here on the 1900 system and automation dates agree.
constexpr long kFirstTrueSerial = 61;

long DaysFromCivil(long y, long m, long d) {  // since 1899-12-30
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

// Reads `width` digits at `at`; false when they are not all digits.
bool Digits(std::string_view s, std::size_t at, std::size_t width, long& out) {
  if (s.size() < at + width) return false;
  out = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  // Most cells hold a short whole number (a shared string's index, a year): up to 15 digits it
  // is exact as a double, so it needs no general conversion.
  if (!text.empty() && text.size() <= 15 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return static_cast<double>(n);
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<double> ParseIsoDate(std::string_view s) {
  s = Trim(s);
  bool negative_year = false;
  if (!s.empty() && s.front() == '-') {
    negative_year = true;
    s.remove_prefix(1);
  }
  long y = 0, m = 0, d = 0;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return std::nullopt;
  if (negative_year) y = -y;
  double serial = static_cast<double>(DaysFromCivil(y, m, d));
  std::string_view rest = s.substr(10);
  if (!rest.empty() && rest.front() == 'T') {
    long h = 0, mi = 0, sec = 0;
    if (!Digits(rest, 1, 2, h) || rest.size() < 6 || rest[3] != ':' || !Digits(rest, 4, 2, mi) ||
        h > 24 || mi > 59)
      return std::nullopt;
    rest.remove_prefix(6);
    double seconds = 0;
    if (!rest.empty() && rest.front() == ':') {
      if (!Digits(rest, 1, 2, sec) || sec > 60) return std::nullopt;
      seconds = static_cast<double>(sec);
      rest.remove_prefix(3);
      if (!rest.empty() && (rest.front() == '.' || rest.front() == ',')) {
        std::size_t n = 1;
        double scale = 0.1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
          seconds += (rest[n] - '0') * scale;
          scale /= 10;
          ++n;
        }
        rest.remove_prefix(n);
      }
    }
    serial += (static_cast<double>(h * 3600 + mi * 60) + seconds) / 86400.0;
  }
  // A zone designator is dropped: the spreadsheet keeps local times only.
  if (!rest.empty() && rest != "Z" &&
      !((rest.front() == '+' || rest.front() == '-') && rest.size() == 6 && rest[3] == ':'))
    return std::nullopt;
  if (serial < kFirstTrueSerial) serial -= 1;
  return serial;
}

std::optional<double> ParseIsoDuration(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() != 'P') return std::nullopt;
  s.remove_prefix(1);
  double seconds = 0;
  bool time = false, any = false;
  while (!s.empty()) {
    if (s.front() == 'T') {
      if (time) return std::nullopt;
      time = true;
      s.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.' || s[n] == ',')) ++n;
    if (n == 0 || n >= s.size()) return std::nullopt;
    std::string number(s.substr(0, n));
    for (char& c : number)
      if (c == ',') c = '.';
    const auto v = ParseNumber(number);
    if (!v) return std::nullopt;
    const char unit = s[n];
    double scale;
    if (!time && unit == 'D')
      scale = 86400;
    else if (!time && unit == 'W')
      scale = 7 * 86400;
    else if (time && unit == 'H')
      scale = 3600;
    else if (time && unit == 'M')
      scale = 60;
    else if (time && unit == 'S')
      scale = 1;
    else
      return std::nullopt;  // years and months have no fixed length
    seconds += *v * scale;
    any = true;
    s.remove_prefix(n + 1);
  }
  if (!any) return std::nullopt;
  return (negative ? -seconds : seconds) / 86400.0;
}

std::optional<std::uint8_t> ErrorCodeFromName(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::uint8_t code;
  };
  static constexpr Entry kErrors[] = {
      {"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F}, {"#REF!", 0x17},
      {"#NAME?", 0x1D}, {"#NUM!", 0x24},   {"#N/A", 0x2A},    {"#GETTING_DATA", 0x2B},
  };
  name = Trim(name);
  for (const Entry& e : kErrors)
    if (e.name == name) return e.code;
  return std::nullopt;
}

void AddNumberCell(Sheet& sheet, std::uint32_t row, std::uint8_t col, NumberKind kind, double value,
                   bool date1904) {
  if (kind == NumberKind::Date) {
    const double serial = value + (date1904 ? kDate1904Offset : 0.0);
    if (value >= 0 && serial < kDateLimit) return sheet.AddNumber(row, col, CellKind::Date, serial);
  } else if (kind == NumberKind::Currency) {
    return sheet.AddNumber(row, col, CellKind::Currency, value);
  }
  sheet.AddNumber(row, col, CellKind::Number, value);
}

}  // namespace xls
