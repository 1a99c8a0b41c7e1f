// The cells of one worksheet in compact form: per cell six bytes, its column, kind and four
// bytes of value (a small number itself, else the index of a double kept aside), in row order
// with an index of where each row starts, so that a lookup is a binary search within one row
// and allocates nothing. Texts are kept once each and handed out as shared pointers into the
// sheet's text table; a reader that only needs a text's 1251 form can have it without one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "variant.h"

namespace xls::cells {

enum class CellKind : std::uint8_t { Number, Date, Currency, Text, Bool, Error };

// Characters packed into large blocks: one allocation per block instead of one per text, and
// characters never move once stored, so views of them stay valid.
template <typename Char>
class CharPool {
 public:
  const Char* Store(std::basic_string_view<Char> text);
  // Room for `n` characters, returned for the caller to fill.
  Char* Allocate(std::size_t n);
  // Takes over the characters of `other`, which stay where they are.
  void Adopt(CharPool&& other);

 private:
  static constexpr std::size_t kBlockChars = 32 * 1024;
  std::vector<std::unique_ptr<Char[]>> blocks_;
  // Of the last block; blocks start small and grow, so that a small pool stays small.
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Every text of a workbook, kept once each. A text is stored in code page 1251, the form the
// output takes, so that a run converts each text once rather than at every cell that shows it;
// where 1251 cannot hold it exactly, its UTF-16 characters are kept as well. The UTF-16 form of
// the other texts is made on first demand. Eight bytes per text besides its characters. Not for
// use from several threads at once.
class TextTable {
 public:
  std::uint32_t Add(std::u16string_view text);
  // The same for a text given as 8-bit characters (Latin-1) or as UTF-16LE bytes.
  std::uint32_t AddLatin1(std::span<const std::uint8_t> bytes);
  std::uint32_t AddUtf16Le(std::span<const std::uint8_t> bytes);
  // Room for `count` more texts, so that adding them does not move the list.
  void Reserve(std::size_t count) {
    std::vector<Item>& items = Own().items;
    items.reserve(items.size() + count);
  }
  std::size_t Size() const {
    return pieces_.empty() ? 0 : pieces_.back().first + pieces_.back().items.size();
  }
  // The text as the workbook holds it.
  std::u16string_view At(std::uint32_t i) const;
  // Whether text i is `text`, without making its UTF-16 form (as At may).
  bool Equals(std::uint32_t i, std::u16string_view text) const;
  // Adds the texts of `other` after these, in their order, without copying their characters or
  // their list; returns the number text 0 of `other` has here.
  std::uint32_t Append(TextTable&& other);
  // Texts [first, end) that Append added, and the blocks [blocks, blocks_end) of their
  // characters.
  struct Added {
    std::uint32_t first = 0, end = 0;
    std::size_t blocks = 0, blocks_end = 0;
  };
  std::size_t BlockCount() const { return blocks_.size(); }
  // Lets go of texts that Append added, for a user that reads none of them any more; the last
  // texts added stay, as Size counts from them.
  void Release(const Added& added);
  // The text in 1251, as text::Utf16ToAnsi renders it.
  std::string_view Ansi(std::uint32_t i) const {
    const Item item = ItemAt(i);
    const std::uint32_t size = item.size & ~kInexact;
    if (size == 0) return {};
    return {blocks_[item.at >> kBlockShift].get() + (item.at & (kBlockChars - 1)), size};
  }

 private:
  // 1251 characters live in blocks; a text's place is its block's number and its offset there.
  static constexpr unsigned kBlockShift = 15;
  static constexpr std::uint32_t kBlockChars = 1u << kBlockShift;
  static constexpr std::uint32_t kInexact = 0x80000000;  // flag in Item::size
  struct Item {
    std::uint32_t at;    // block number << kBlockShift | offset in the block
    std::uint32_t size;  // of the 1251 form; kInexact when 1251 does not hold the text
  };

  // The texts from number `first` on, as one table read them: a table read in pieces is joined
  // without copying the pieces' lists. Their block numbers count from block `blocks`.
  struct Piece {
    std::uint32_t first = 0;
    std::uint32_t blocks = 0;
    std::vector<Item> items;
  };

  // Text i, its block number counted from the first block.
  Item ItemAt(std::uint32_t i) const {
    const Piece& piece = pieces_.size() == 1
                             ? pieces_.front()
                             : *std::prev(std::upper_bound(
                                   pieces_.begin(), pieces_.end(), i,
                                   [](std::uint32_t k, const Piece& p) { return k < p.first; }));
    Item item = piece.items[i - piece.first];
    item.at += piece.blocks << kBlockShift;
    return item;
  }
  // The piece that takes new texts: the last one when its block numbers are the table's own.
  Piece& Own();
  // Adds the text whose character i is get(i).
  template <typename Get>
  std::uint32_t AddChars(std::size_t size, Get get);

  std::vector<Piece> pieces_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t filling_ = 0;  // the block that takes short texts
  // Of that block; blocks start small and grow, so that a small table stays small.
  std::uint32_t used_ = 0;
  std::uint32_t capacity_ = 0;
  // The UTF-16 form of the texts that 1251 does not hold, by their number in ascending order.
  std::vector<std::pair<std::uint32_t, std::u16string_view>> inexact_;
  // The UTF-16 form of the others, made on demand.
  mutable CharPool<char16_t> wide_;
  mutable std::vector<const char16_t*> widened_;
};

class Sheet {
 public:
  // Rows past the largest sheet any workbook format holds (2^20) are dropped when added, which
  // also bounds the row index.
  static constexpr std::uint32_t kMaxRows = 1u << 20;

  Sheet();

  // Cells are added in any order; a later cell at the same place replaces an earlier one. In
  // row and column order, as workbooks keep them, a cell costs six bytes.
  void AddNumber(std::uint32_t row, std::uint8_t col, CellKind kind, double value);
  void AddText(std::uint32_t row, std::uint8_t col, std::uint32_t text) {
    Add(row, col, static_cast<std::uint8_t>(CellKind::Text), text);
  }
  void AddBool(std::uint32_t row, std::uint8_t col, bool value);
  void AddError(std::uint32_t row, std::uint8_t col, std::uint8_t code);
  // Room for `cells` cells, so that adding them moves nothing.
  void Reserve(std::size_t cells);
  // Drops the cells added so far; the texts stay.
  void ClearCells();
  // In a piece read apart, a text cell's value from this on is the number of one of the
  // piece's own texts, counted from here.
  static constexpr std::uint32_t kOwnText = 0x80000000;
  // Adds the cells of `pieces`, cells read apart into sheets of their own (not finished), as if
  // each were added here in turn. A text cell's value v of pieces[k] stays when below
  // kOwnText, else it becomes own[k][v - kOwnText]: the piece's own texts, moved into this
  // sheet's table. When every piece goes on after the cells before it, each piece's cells stay
  // where they are and become this sheet's own (no copy, nor the memory of one); else they
  // are added cell by cell, each piece's freed once added. The cells are moved on up to
  // `workers` threads (0: as many as the machine offers).
  void Append(std::span<Sheet* const> pieces, std::span<const std::vector<std::uint32_t>> own,
              unsigned workers);
  // The same with each piece's own texts, those of its table, moved after this sheet's texts.
  void AppendWithOwnTexts(std::span<Sheet* const> pieces, unsigned workers);
  // The same for one piece, but only when it goes on after the cells before it: false, with
  // nothing changed, when it does not. Its cells stay where they are.
  bool AppendAfter(Sheet& piece);
  // For a sheet joined from pieces while it is being used: lets go of the cells of rows before
  // `row` (0-based), a whole piece at a time, so that a sheet used as it is read need not be
  // held whole. Those rows read as blank from then on.
  void ReleaseRowsBefore(int row);
  // For a piece read apart: its row index starts at its first row rather than at row 0, so
  // that a piece far down the sheet does not index every row above it. Call before any Add.
  void IndexFromFirstRow() { from_first_row_ = true; }
  // For a piece read apart that counted its rows from its own start: moves its cells `by` rows
  // down, before it is appended.
  void ShiftRows(std::uint32_t by);
  // The row of the cell added last, for cells added in row and column order.
  std::uint32_t LastRow() const { return row_; }
  // Sorts the cells and builds the row index; call once after the last Add.
  void Finish();

  TextTable& Texts() { return *texts_; }
  // The value at a 0-based place; empty for a blank cell or a place outside the sheet.
  Variant Value(int row, int col) const;

  // The same in steps, for a reader of many cells: where the cell at a 0-based place is kept
  // (kNoCell for a blank one), then its value, or the 1251 form of a text cell without the
  // shared ownership of the texts that a Variant takes. A place is good until the next Add.
  static constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);
  std::size_t Find(int row, int col) const {
    if (row < 0 || col < 0 || static_cast<std::size_t>(row) + 1 >= row_start_.size())
      return kNoCell;
    std::size_t first = row_start_[static_cast<std::size_t>(row)];
    std::size_t last = row_start_[static_cast<std::size_t>(row) + 1];
    if (first < released_) return kNoCell;
    const std::size_t end = last;
    while (first < last) {
      const std::size_t mid = first + (last - first) / 2;
      if (CellAt(mid).col < col)
        first = mid + 1;
      else
        last = mid;
    }
    return first == end || CellAt(first).col != col ? kNoCell : first;
  }
  // The places of a 0-based row's cells, in column order; an empty range outside the sheet.
  std::pair<std::size_t, std::size_t> RowCells(int row) const {
    if (row < 0 || row >= RowCount() || row_start_[static_cast<std::size_t>(row)] < released_)
      return {0, 0};
    return {row_start_[static_cast<std::size_t>(row)],
            row_start_[static_cast<std::size_t>(row) + 1]};
  }
  int Column(std::size_t cell) const { return CellAt(cell).col; }
  Variant ValueAt(std::size_t cell) const;
  bool IsText(std::size_t cell) const {
    return (CellAt(cell).kind & kKindMask) == static_cast<std::uint8_t>(CellKind::Text);
  }
  std::string_view AnsiText(std::size_t cell) const { return texts_->Ansi(CellAt(cell).Value()); }
  std::size_t CellCount() const {
    return pieces_.empty() ? cells_.size() : pieces_.back().first + pieces_.back().cells.size();
  }
  // The columns (0-based, ascending) that hold a cell in a 0-based row, after Finish.
  class Columns;
  Columns RowColumns(int row) const;
  // One past the last row that holds a cell (0-based), after Finish.
  int RowCount() const { return row_start_.empty() ? 0 : static_cast<int>(row_start_.size() - 1); }

 private:
  // The low bits of a cell's kind byte are its CellKind; sheet.cpp says what the others mean.
  static constexpr std::uint8_t kKindMask = 0x0F;

  // Two-byte halves keep the entry at six bytes. Made without a value, so that room for many is
  // not written before they are.
  struct Cell {
    Cell() {}  // leaves the cell unwritten
    Cell(std::uint8_t c, std::uint8_t k, std::uint16_t l, std::uint16_t h)
        : col(c), kind(k), low(l), high(h) {}
    std::uint8_t col;
    std::uint8_t kind;  // a CellKind, with a flag saying how a number is kept
    std::uint16_t low;  // the value (see the flags in sheet.cpp)
    std::uint16_t high;
    std::uint32_t Value() const { return low | std::uint32_t{high} << 16; }
  };
  static_assert(sizeof(Cell) == 6);

  void Add(std::uint32_t row, std::uint8_t col, std::uint8_t kind, std::uint32_t value) {
    // Inline for the usual case, the next cell of the same row; the rest in AddOther.
    if (row == row_ && rows_.empty() && pieces_.empty() && !cells_.empty() &&
        col > cells_.back().col)
      cells_.push_back(MakeCell(col, kind, value));
    else
      AddOther(row, col, kind, value);
  }
  static Cell MakeCell(std::uint8_t col, std::uint8_t kind, std::uint32_t value) {
    return {col, kind, static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(value >> 16)};
  }
  void AddOther(std::uint32_t row, std::uint8_t col, std::uint8_t kind, std::uint32_t value);
  // A piece's cell as Append stores it here.
  static Cell Moved(Cell c, std::uint32_t doubles_base, std::span<const std::uint32_t> own);
  // The row of a piece's first cell.
  std::uint32_t FirstRow() const;
  void KeepRows();
  // Makes the row index start at row 0 again.
  void IndexFromRowZero();
  // Frees the cells, keeping the texts.
  void FreeCells();
  // Whether `piece` goes on after a last cell at (last_row, last_col), `any` telling whether
  // there is one; moves them to the piece's last cell.
  static bool Follows(const Sheet& piece, bool& any, std::uint32_t& last_row,
                      std::uint8_t& last_col);
  // Append's way for pieces in order: their cells stay where they are.
  void AppendInPlace(std::span<Sheet* const> pieces,
                     std::span<const std::vector<std::uint32_t>> own, unsigned workers);
  // Append's way for pieces out of order: every cell added with its row; `cells` in all.
  void AppendCellByCell(std::span<Sheet* const> pieces,
                        std::span<const std::vector<std::uint32_t>> own, std::size_t cells);
  // Copies the pieces' cells after cells_, for a sheet that takes cells again.
  void Flatten();
  const Cell& CellAt(std::size_t i) const {
    if (i < cells_.size()) return cells_[i];
    // The piece that holds the first cell of i's stretch, or one before the piece holding i.
    std::size_t k = piece_at_[(i - cells_.size()) >> kStretchShift];
    while (k + 1 < pieces_.size() && i >= pieces_[k + 1].first) ++k;
    return pieces_[k].cells[i - pieces_[k].first];
  }
  double Number(std::uint8_t kind, std::uint32_t value) const;

  std::shared_ptr<TextTable> texts_;
  std::vector<Cell> cells_;
  // Cells that pieces brought along, kept where they were read, after those of cells_: cell i
  // of a piece is cell `first` + i of the sheet. Their places are found through piece_at_: for
  // each stretch of 2^kStretchShift places after cells_, the piece that holds its first one.
  struct Piece {
    std::size_t first;
    std::vector<Cell> cells;
    TextTable::Added texts = {};  // that AppendAfter brought along, only their cells use
  };
  static constexpr unsigned kStretchShift = 12;
  std::vector<Piece> pieces_;
  std::vector<std::uint32_t> piece_at_;
  // Cells before `released_`, those of the first `released_pieces_` pieces, were let go.
  std::size_t released_ = 0;
  std::size_t released_pieces_ = 0;
  std::vector<double> doubles_;  // numbers that do not fit in four bytes
  // Cells of row r: [row_start_[r], row_start_[r + 1]); while cells come in order, it grows
  // with them and Finish closes it.
  std::vector<std::uint32_t> row_start_;
  // The row that row_start_[0] is for: 0 but in a piece indexed from its first row.
  std::uint32_t row_base_ = 0;
  bool from_first_row_ = false;
  std::uint32_t row_ = 0;  // of the last cell added in order
  // Each cell's row, only once a cell came out of order, until Finish.
  std::vector<std::uint32_t> rows_;
};

// The columns of one row's cells, as a range for a for loop.
class Sheet::Columns {
 public:
  class Iterator {
   public:
    Iterator(const Sheet& sheet, std::size_t at) : sheet_(&sheet), at_(at) {}
    std::uint8_t operator*() const { return sheet_->CellAt(at_).col; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const Sheet* sheet_;
    std::size_t at_;
  };
  Columns(const Sheet& sheet, std::size_t first, std::size_t last)
      : sheet_(sheet), first_(first), last_(last) {}
  Iterator begin() const { return Iterator(sheet_, first_); }
  Iterator end() const { return Iterator(sheet_, last_); }
  std::size_t size() const { return last_ - first_; }

 private:
  const Sheet& sheet_;
  std::size_t first_;
  std::size_t last_;
};

inline Sheet::Columns Sheet::RowColumns(int row) const {
  const auto [first, last] = RowCells(row);
  return {*this, first, last};
}

}  // namespace xls::cells
