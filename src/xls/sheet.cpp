#include "xls/sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace xls {
namespace {

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
double FromBits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// The currency type holds value × 10000 in 64 bits.
constexpr double kCurrencyScale = 10000.0;
constexpr double kCurrencyLimit = 9.2233720368547758e18;
// CVErr numbering is 2000 plus the error code stored in the file.
constexpr std::int32_t kErrorBase = 2000;

template <typename T>
void Permute(std::vector<T>& v, const std::vector<std::uint32_t>& order) {
  std::vector<T> out(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) out[i] = v[order[i]];
  v = std::move(out);
}

}  // namespace

Sheet::Sheet() : texts_(std::make_shared<TextTable>()) {}

void Sheet::Add(std::uint16_t row, std::uint8_t col, CellKind kind, std::uint64_t bits) {
  if (!rows_.empty() && (row < rows_.back() || (row == rows_.back() && col <= cols_.back())))
    sorted_ = false;
  rows_.push_back(row);
  cols_.push_back(col);
  kinds_.push_back(kind);
  values_.push_back(bits);
}

void Sheet::AddNumber(std::uint16_t row, std::uint8_t col, CellKind kind, double value) {
  Add(row, col, kind, Bits(value));
}
void Sheet::AddText(std::uint16_t row, std::uint8_t col, std::uint32_t text) {
  Add(row, col, CellKind::Text, text);
}
void Sheet::AddBool(std::uint16_t row, std::uint8_t col, bool value) {
  Add(row, col, CellKind::Bool, value ? 1 : 0);
}
void Sheet::AddError(std::uint16_t row, std::uint8_t col, std::uint8_t code) {
  Add(row, col, CellKind::Error, code);
}

void Sheet::ClearCells() {
  rows_.clear();
  cols_.clear();
  kinds_.clear();
  values_.clear();
  sorted_ = true;
}

void Sheet::Finish() {
  if (!sorted_) {
    // Stable, so that of two cells at one place the later one ends up last and is kept.
    std::vector<std::uint32_t> order(rows_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return rows_[a] != rows_[b] ? rows_[a] < rows_[b] : cols_[a] < cols_[b];
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const bool same_as_next = i + 1 < order.size() && rows_[order[i]] == rows_[order[i + 1]] &&
                                cols_[order[i]] == cols_[order[i + 1]];
      if (!same_as_next) order[kept++] = order[i];
    }
    order.resize(kept);
    Permute(rows_, order);
    Permute(cols_, order);
    Permute(kinds_, order);
    Permute(values_, order);
    sorted_ = true;
  }
  const std::size_t row_count = rows_.empty() ? 0 : std::size_t{rows_.back()} + 1;
  row_start_.assign(row_count + 1, 0);
  for (std::uint16_t r : rows_) ++row_start_[r + 1];
  std::partial_sum(row_start_.begin(), row_start_.end(), row_start_.begin());
  rows_ = {};
  cols_.shrink_to_fit();
  kinds_.shrink_to_fit();
  values_.shrink_to_fit();
}

Variant Sheet::Value(int row, int col) const {
  if (row < 0 || col < 0 || static_cast<std::size_t>(row) + 1 >= row_start_.size()) return {};
  const auto first = cols_.begin() + row_start_[static_cast<std::size_t>(row)];
  const auto last = cols_.begin() + row_start_[static_cast<std::size_t>(row) + 1];
  const auto it = std::lower_bound(first, last, col);
  if (it == last || *it != col) return {};
  const auto i = static_cast<std::size_t>(it - cols_.begin());
  const std::uint64_t v = values_[i];
  switch (kinds_[i]) {
    case CellKind::Number:
      return Variant(FromBits(v));
    case CellKind::Date:
      return Variant(Date{FromBits(v)});
    case CellKind::Currency: {
      const double scaled = std::nearbyint(FromBits(v) * kCurrencyScale);  // ties to even
      if (!(std::fabs(scaled) < kCurrencyLimit)) return Variant(FromBits(v));
      return Variant(Currency{static_cast<std::int64_t>(scaled)});
    }
    case CellKind::Text:
      // Shares ownership of the whole table: copying the pointer allocates nothing.
      return Variant(OleText(texts_, &texts_->At(static_cast<std::uint32_t>(v))));
    case CellKind::Bool:
      return Variant(v != 0);
    case CellKind::Error:
      return Variant(static_cast<SheetError>(kErrorBase + static_cast<std::int32_t>(v)));
  }
  return {};
}

}  // namespace xls
