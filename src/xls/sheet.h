// The cells of one worksheet in compact form: per cell a column byte, a kind byte and eight
// bytes of value, in row order with an index of where each row starts, so that a lookup is a
// binary search within one row and allocates nothing. Texts are kept once each and handed out
// as shared pointers into the sheet's text table.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/variant.h"

namespace xls {

enum class CellKind : std::uint8_t { Number, Date, Currency, Text, Bool, Error };

class TextTable {
 public:
  std::uint32_t Add(std::u16string text) {
    items_.push_back(std::move(text));
    return static_cast<std::uint32_t>(items_.size() - 1);
  }
  std::size_t Size() const { return items_.size(); }
  const std::u16string& At(std::uint32_t i) const { return items_[i]; }

 private:
  std::deque<std::u16string> items_;  // a deque keeps each text in place as the table grows
};

class Sheet {
 public:
  Sheet();

  // Cells are added in any order; a later cell at the same place replaces an earlier one.
  void AddNumber(std::uint16_t row, std::uint8_t col, CellKind kind, double value);
  void AddText(std::uint16_t row, std::uint8_t col, std::uint32_t text);
  void AddBool(std::uint16_t row, std::uint8_t col, bool value);
  void AddError(std::uint16_t row, std::uint8_t col, std::uint8_t code);
  // Drops the cells added so far; the texts stay.
  void ClearCells();
  // Sorts the cells and builds the row index; call once after the last Add.
  void Finish();

  TextTable& Texts() { return *texts_; }
  // The value at a 0-based place; empty for a blank cell or a place outside the sheet.
  Variant Value(int row, int col) const;
  std::size_t CellCount() const { return cols_.size(); }
  // One past the last row that holds a cell (0-based), after Finish.
  int RowCount() const { return row_start_.empty() ? 0 : static_cast<int>(row_start_.size() - 1); }

 private:
  void Add(std::uint16_t row, std::uint8_t col, CellKind kind, std::uint64_t bits);

  std::shared_ptr<TextTable> texts_;
  std::vector<std::uint16_t> rows_;  // only until Finish
  std::vector<std::uint8_t> cols_;
  std::vector<CellKind> kinds_;
  std::vector<std::uint64_t> values_;  // a double's bits, a text index, a boolean or error code
  std::vector<std::uint32_t> row_start_;  // cells of row r: [row_start_[r], row_start_[r + 1])
  bool sorted_ = true;
};

}  // namespace xls
