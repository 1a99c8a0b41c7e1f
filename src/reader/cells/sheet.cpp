#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "parallel.h"
#include "text.h"

namespace xls::cells {
namespace {

// How a number cell's value is kept: by default it indexes doubles_; with one of these flags on
// its kind it is a 32-bit integer itself, or one to divide by 100 (as the file's RK values
// are), which halves the storage of the usual sheet.
constexpr std::uint8_t kInlineInteger = 0x80;
constexpr std::uint8_t kInlineHundredths = 0x40;

bool FitsInt32(double v) {
  return v >= -2147483648.0 && v <= 2147483647.0;
}

// The size of a pool's next block: 1,024 characters at first, then twice the last, up to `most`.
std::size_t NextBlock(std::size_t last, std::size_t most) {
  return std::clamp<std::size_t>(2 * last, 1024, most);
}

// The currency type holds value × 10000 in 64 bits.
constexpr double kCurrencyScale = 10000.0;
constexpr double kCurrencyLimit = 9.2233720368547758e18;
// CVErr numbering is 2000 plus the error code stored in the file.
constexpr std::int32_t kErrorBase = 2000;

}  // namespace

template <typename Char>
Char* CharPool<Char>::Allocate(std::size_t n) {
  if (n > kBlockChars / 4) {
    // A long text gets a block of its own, put before the current one so that the current
    // one stays last and goes on filling.
    auto own = std::make_unique_for_overwrite<Char[]>(n);
    Char* at = own.get();
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return at;
  }
  if (capacity_ - used_ < n) {
    capacity_ = std::max(n, NextBlock(capacity_, kBlockChars));
    blocks_.push_back(std::make_unique_for_overwrite<Char[]>(capacity_));
    used_ = 0;
  }
  Char* at = blocks_.back().get() + used_;
  used_ += n;
  return at;
}

template <typename Char>
const Char* CharPool<Char>::Store(std::basic_string_view<Char> text) {
  static constexpr Char kNone[1] = {};
  if (text.empty()) return kNone;
  Char* at = Allocate(text.size());
  std::copy(text.begin(), text.end(), at);
  return at;
}

template <typename Char>
void CharPool<Char>::Adopt(CharPool&& other) {
  // Before the block being filled, which goes on filling; with none, the adopted last block
  // counts as full.
  blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1,
                 std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  other.blocks_.clear();
  other.used_ = other.capacity_ = 0;
}

template class CharPool<char16_t>;

template <typename Get>
std::uint32_t TextTable::AddChars(std::size_t size, Get get) {
  // Room for the 1251 form, which is never longer than the UTF-16: a long text gets a block of
  // its own, short ones share the block being filled.
  char* at = nullptr;
  std::uint32_t place = 0;
  bool shared = false;
  if (size != 0) {
    const bool own = size > kBlockChars / 4;
    shared = !own;
    if (own || capacity_ - used_ < size) {
      if (blocks_.size() >= (std::size_t{1} << (32 - kBlockShift)))
        throw std::length_error("в книге слишком много текста");
      const std::size_t block = own ? size : std::max(size, NextBlock(capacity_, kBlockChars));
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      if (!own) {
        filling_ = blocks_.size() - 1;
        used_ = 0;
        capacity_ = static_cast<std::uint32_t>(block);
      }
    }
    const std::size_t block = own ? blocks_.size() - 1 : filling_;
    const std::uint32_t offset = own ? 0 : used_;
    at = blocks_[block].get() + offset;
    place = static_cast<std::uint32_t>(block << kBlockShift) | offset;
  }
  // One pass: the 1251 form straight into its place, noting on the way whether it gives the
  // text back exactly. As text::AppendUtf16AsAnsi does, a surrogate pair becomes one '?'.
  std::size_t n = 0;
  bool exact = true;
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t c = get(i);
    if (c < 0x80) {
      at[n++] = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < size && get(i + 1) >= 0xDC00 && get(i + 1) < 0xE000)
      ++i;
    const char b = text::WideToAnsi(c);
    exact = exact && text::AnsiToWide(static_cast<unsigned char>(b)) == c;
    at[n++] = b;
  }
  if (shared) used_ += static_cast<std::uint32_t>(n);
  std::vector<Item>& items = Own().items;
  const auto i = static_cast<std::uint32_t>(Size());
  Item item{place, static_cast<std::uint32_t>(n)};
  if (!exact || n != size) {
    item.size |= kInexact;
    std::u16string text(size, u'\0');
    for (std::size_t k = 0; k < size; ++k) text[k] = get(k);
    inexact_.emplace_back(i, std::u16string_view(wide_.Store(text), size));
  }
  items.push_back(item);
  return i;
}

TextTable::Piece& TextTable::Own() {
  if (pieces_.empty() || pieces_.back().blocks != 0)
    pieces_.push_back({static_cast<std::uint32_t>(Size()), 0, {}});
  return pieces_.back();
}

std::uint32_t TextTable::Add(std::u16string_view text) {
  return AddChars(text.size(), [text](std::size_t i) { return text[i]; });
}

std::uint32_t TextTable::AddLatin1(std::span<const std::uint8_t> bytes) {
  return AddChars(bytes.size(), [bytes](std::size_t i) { return char16_t{bytes[i]}; });
}

std::uint32_t TextTable::AddUtf16Le(std::span<const std::uint8_t> bytes) {
  return AddChars(bytes.size() / 2, [bytes](std::size_t i) {
    return static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  });
}

std::uint32_t TextTable::Append(TextTable&& other) {
  const auto first = static_cast<std::uint32_t>(Size());
  const std::size_t block_at = blocks_.size();
  if (block_at + other.blocks_.size() > (std::size_t{1} << (32 - kBlockShift)))
    throw std::length_error("в книге слишком много текста");
  // The block being filled here stays the one that takes short texts.
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  for (Piece& piece : other.pieces_)
    if (!piece.items.empty())
      pieces_.push_back({first + piece.first, static_cast<std::uint32_t>(block_at) + piece.blocks,
                         std::move(piece.items)});
  for (const auto& [i, text] : other.inexact_) inexact_.emplace_back(first + i, text);
  wide_.Adopt(std::move(other.wide_));
  other = TextTable();
  return first;
}

void TextTable::Release(const Added& added) {
  if (added.first >= added.end) return;
  auto it = std::lower_bound(pieces_.begin(), pieces_.end(), added.first,
                             [](const Piece& p, std::uint32_t k) { return p.first < k; });
  for (;
       it != pieces_.end() && it + 1 != pieces_.end() && it->first + it->items.size() <= added.end;
       ++it)
    std::vector<Item>().swap(it->items);
  for (std::size_t b = added.blocks; b < added.blocks_end && b < blocks_.size(); ++b)
    if (b != filling_) blocks_[b].reset();
}

std::u16string_view TextTable::At(std::uint32_t i) const {
  if (ItemAt(i).size & kInexact) {
    const auto it = std::lower_bound(inexact_.begin(), inexact_.end(), i,
                                     [](const auto& e, std::uint32_t k) { return e.first < k; });
    return it->second;
  }
  const std::string_view ansi = Ansi(i);
  if (ansi.empty()) return u"";
  if (widened_.size() <= i) widened_.resize(Size());
  if (!widened_[i]) {
    char16_t* at = wide_.Allocate(ansi.size());
    for (std::size_t k = 0; k < ansi.size(); ++k)
      at[k] = text::AnsiToWide(static_cast<unsigned char>(ansi[k]));
    widened_[i] = at;
  }
  return {widened_[i], ansi.size()};
}

bool TextTable::Equals(std::uint32_t i, std::u16string_view text) const {
  if (ItemAt(i).size & kInexact) return At(i) == text;
  // 1251 holds the text exactly: one character per byte, each the byte's own.
  const std::string_view ansi = Ansi(i);
  if (ansi.size() != text.size()) return false;
  for (std::size_t k = 0; k < ansi.size(); ++k)
    if (text::AnsiToWide(static_cast<unsigned char>(ansi[k])) != text[k]) return false;
  return true;
}

namespace {

// A number cell's kind byte and value: the number itself when it fits, else the index of the
// double added to `doubles`.
std::pair<std::uint8_t, std::uint32_t> PackNumber(CellKind kind, double value,
                                                  std::vector<double>& doubles) {
  const auto k = static_cast<std::uint8_t>(kind);
  if (FitsInt32(value)) {
    const auto i = static_cast<std::int32_t>(value);
    if (static_cast<double>(i) == value && !(value == 0 && std::signbit(value)))
      return {k | kInlineInteger, static_cast<std::uint32_t>(i)};
  }
  const double scaled = value * 100.0;
  if (FitsInt32(scaled)) {
    const auto i = static_cast<std::int32_t>(scaled);
    if (static_cast<double>(i) / 100.0 == value && i != 0)
      return {k | kInlineHundredths, static_cast<std::uint32_t>(i)};
  }
  doubles.push_back(value);
  return {k, static_cast<std::uint32_t>(doubles.size() - 1)};
}

}  // namespace

Sheet::Sheet() : texts_(std::make_shared<TextTable>()) {}

void Sheet::AddNumber(std::uint32_t row, std::uint8_t col, CellKind kind, double value) {
  const auto [k, v] = PackNumber(kind, value, doubles_);
  Add(row, col, k, v);
}

void Sheet::AddBool(std::uint32_t row, std::uint8_t col, bool value) {
  Add(row, col, static_cast<std::uint8_t>(CellKind::Bool), value ? 1 : 0);
}
void Sheet::AddError(std::uint32_t row, std::uint8_t col, std::uint8_t code) {
  Add(row, col, static_cast<std::uint8_t>(CellKind::Error), code);
}

double Sheet::Number(std::uint8_t kind, std::uint32_t value) const {
  const auto i = static_cast<std::int32_t>(value);
  if (kind & kInlineInteger) return static_cast<double>(i);
  if (kind & kInlineHundredths) return static_cast<double>(i) / 100.0;
  return doubles_[value];
}

void Sheet::Reserve(std::size_t cells) {
  cells_.reserve(cells);
  doubles_.reserve(cells);
}

void Sheet::ClearCells() {
  cells_.clear();
  pieces_.clear();
  piece_at_.clear();
  doubles_.clear();
  row_start_.clear();
  rows_.clear();
  row_base_ = 0;
  row_ = 0;
  released_ = 0;
  released_pieces_ = 0;
}

void Sheet::AddOther(std::uint32_t row, std::uint8_t col, std::uint8_t kind, std::uint32_t value) {
  if (row >= kMaxRows) return;
  Flatten();
  if (!cells_.empty() && (row < row_ || (row == row_ && col <= cells_.back().col)))
    KeepRows();  // out of order: each cell's row is kept until Finish sorts them
  if (!rows_.empty()) {
    rows_.push_back(row);
  } else {
    // In order: a new row only records where its cells begin.
    if (from_first_row_ && cells_.empty() && row_start_.empty()) row_base_ = row;
    // One fill for a run of empty rows, however long: a sheet may skip a million of them.
    if (row_base_ + row_start_.size() <= row)
      row_start_.resize(row - row_base_ + 1, static_cast<std::uint32_t>(cells_.size()));
    row_ = row;
  }
  cells_.push_back(MakeCell(col, kind, value));
}

Sheet::Cell Sheet::Moved(Cell c, std::uint32_t doubles_base, std::span<const std::uint32_t> own) {
  const auto kind = static_cast<CellKind>(c.kind & kKindMask);
  if (kind == CellKind::Text) {
    if (const std::uint32_t v = c.Value(); v >= kOwnText && v - kOwnText < own.size())
      c = MakeCell(c.col, c.kind, own[v - kOwnText]);
  } else if (kind <= CellKind::Currency && !(c.kind & (kInlineInteger | kInlineHundredths))) {
    c = MakeCell(c.col, c.kind, c.Value() + doubles_base);
  }
  return c;
}

std::uint32_t Sheet::FirstRow() const {
  if (!rows_.empty()) return rows_[0];
  // In order: the last row that starts at the first cell.
  const auto it = std::upper_bound(row_start_.begin(), row_start_.end(), 0u);
  return row_base_ + static_cast<std::uint32_t>(it - row_start_.begin() - 1);
}

bool Sheet::Follows(const Sheet& piece, bool& any, std::uint32_t& last_row,
                    std::uint8_t& last_col) {
  if (piece.cells_.empty()) return true;
  const std::uint32_t first = piece.FirstRow();
  const bool after =
      piece.rows_.empty() &&
      (!any || first > last_row || (first == last_row && piece.cells_.front().col > last_col));
  any = true;
  last_row = piece.row_;
  last_col = piece.cells_.back().col;
  return after;
}

void Sheet::Append(std::span<Sheet* const> pieces, std::span<const std::vector<std::uint32_t>> own,
                   unsigned workers) {
  // Whether every piece is in order and goes on after the cells before it.
  bool in_order = rows_.empty();
  const std::size_t before = CellCount();
  bool any = before != 0;
  std::uint32_t last_row = row_;
  std::uint8_t last_col = any ? CellAt(before - 1).col : 0;
  std::size_t cells = before;
  std::size_t doubles = doubles_.size();
  for (const Sheet* p : pieces) {
    doubles += p->doubles_.size();
    in_order = Follows(*p, any, last_row, last_col) && in_order;
    cells += p->cells_.size();
  }
  doubles_.reserve(doubles);
  IndexFromRowZero();
  if (in_order) {
    AppendInPlace(pieces, own, workers);
    return;
  }
  Flatten();
  AppendCellByCell(pieces, own, cells);
}

void Sheet::AppendInPlace(std::span<Sheet* const> pieces,
                          std::span<const std::vector<std::uint32_t>> own, unsigned workers) {
  std::vector<std::size_t> at(pieces.size());
  std::vector<std::uint32_t> doubles_at(pieces.size());
  // Each piece's cells and row index are appended as they are, the cells on several threads.
  std::size_t next = CellCount();
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Sheet& p = *pieces[k];
    if (p.cells_.empty()) continue;
    at[k] = next;
    next += p.cells_.size();
    doubles_at[k] = static_cast<std::uint32_t>(doubles_.size());
    doubles_.insert(doubles_.end(), p.doubles_.begin(), p.doubles_.end());
    // The rows between the cells before and the piece's first row start at its first cell.
    if (row_start_.size() < p.row_base_)
      row_start_.resize(p.row_base_, static_cast<std::uint32_t>(at[k]));
    for (std::size_t r = row_start_.size(); r < p.row_base_ + p.row_start_.size(); ++r)
      row_start_.push_back(static_cast<std::uint32_t>(at[k] + p.row_start_[r - p.row_base_]));
    row_ = p.row_;
  }
  // The cells stay where they were read, as pieces of this sheet: copying them would touch
  // as much new memory as they take, a page fault a page.
  parallel::For(workers, pieces.size(), [&](std::size_t k) {
    Sheet& p = *pieces[k];
    if (!own[k].empty() || (doubles_at[k] != 0 && !p.doubles_.empty()))
      for (Cell& c : p.cells_) c = Moved(c, doubles_at[k], own[k]);
  });
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Sheet& p = *pieces[k];
    if (p.cells_.empty()) continue;
    pieces_.push_back({at[k], std::move(p.cells_)});
    p.FreeCells();
  }
  // The stretches not yet indexed, from the piece that holds the last one indexed.
  std::size_t k = piece_at_.empty() ? 0 : piece_at_.back();
  for (std::size_t place = cells_.size() + (piece_at_.size() << kStretchShift); place < next;
       place += std::size_t{1} << kStretchShift) {
    while (k + 1 < pieces_.size() && place >= pieces_[k + 1].first) ++k;
    piece_at_.push_back(static_cast<std::uint32_t>(k));
  }
}

bool Sheet::AppendAfter(Sheet& piece) {
  const std::size_t before = CellCount();
  bool any = before != 0;
  std::uint32_t last_row = row_;
  std::uint8_t last_col = any ? CellAt(before - 1).col : 0;
  if (!rows_.empty() || !Follows(piece, any, last_row, last_col)) return false;
  Sheet* const pieces[] = {&piece};
  const std::size_t count = pieces_.size();
  TextTable::Added texts{static_cast<std::uint32_t>(texts_->Size()), 0, texts_->BlockCount(), 0};
  AppendWithOwnTexts(pieces, 1);
  texts.end = static_cast<std::uint32_t>(texts_->Size());
  texts.blocks_end = texts_->BlockCount();
  if (pieces_.size() > count) pieces_.back().texts = texts;
  return true;
}

void Sheet::ReleaseRowsBefore(int row) {
  // The sheet's own cells, before the pieces', are never let go: only a sheet made of pieces
  // is read while it grows.
  if (row <= 0 || !cells_.empty() || pieces_.empty()) return;
  const std::size_t below = static_cast<std::size_t>(row) < row_start_.size()
                                ? row_start_[static_cast<std::size_t>(row)]
                                : CellCount();
  // Whole pieces, never the last one, which CellCount and the next Append look at.
  while (released_pieces_ + 1 < pieces_.size() && pieces_[released_pieces_ + 1].first <= below) {
    std::vector<Cell>().swap(pieces_[released_pieces_].cells);
    // A piece's own texts go with its cells: no other cell refers to them.
    texts_->Release(pieces_[released_pieces_].texts);
    ++released_pieces_;
    released_ = pieces_[released_pieces_].first;
  }
}

// Each piece's cells added one by one, each with its row: for pieces out of order.
void Sheet::AppendCellByCell(std::span<Sheet* const> pieces,
                             std::span<const std::vector<std::uint32_t>> own, std::size_t cells) {
  cells_.reserve(cells);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Sheet& p = *pieces[k];
    const auto doubles_base = static_cast<std::uint32_t>(doubles_.size());
    doubles_.insert(doubles_.end(), p.doubles_.begin(), p.doubles_.end());
    std::size_t row_end = 0;  // of the piece's row whose cells come next, when in order
    std::uint32_t row = 0;
    for (std::size_t i = 0; i < p.cells_.size(); ++i) {
      if (!p.rows_.empty()) {
        row = p.rows_[i];
      } else {
        while (i >= row_end) {
          row = i == 0 ? p.FirstRow() : row + 1;
          const std::size_t next = row + 1 - p.row_base_;  // in the piece's index
          row_end = next < p.row_start_.size() ? p.row_start_[next] : p.cells_.size();
        }
      }
      const Cell c = Moved(p.cells_[i], doubles_base, own[k]);
      Add(row, c.col, c.kind, c.Value());
    }
    p.FreeCells();
  }
}

void Sheet::ShiftRows(std::uint32_t by) {
  if (CellCount() == 0) return;
  row_base_ += by;
  row_ += by;
  for (std::uint32_t& r : rows_) r += by;
}

void Sheet::AppendWithOwnTexts(std::span<Sheet* const> pieces, unsigned workers) {
  std::vector<std::vector<std::uint32_t>> own(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    own[k].resize(pieces[k]->Texts().Size());
    if (!own[k].empty())
      std::iota(own[k].begin(), own[k].end(), texts_->Append(std::move(pieces[k]->Texts())));
  }
  Append(pieces, own, workers);
}

void Sheet::Flatten() {
  if (pieces_.empty()) return;
  cells_.reserve(CellCount());
  // Cells let go keep their places, unwritten, so that the others keep theirs.
  if (released_ != 0) cells_.resize(released_);
  for (std::size_t k = released_pieces_; k < pieces_.size(); ++k)
    cells_.insert(cells_.end(), pieces_[k].cells.begin(), pieces_[k].cells.end());
  std::vector<Piece>().swap(pieces_);
  released_pieces_ = 0;
  std::vector<std::uint32_t>().swap(piece_at_);
}

void Sheet::FreeCells() {
  // Swapped out, as assigning {} would keep the capacity.
  std::vector<Cell>().swap(cells_);
  std::vector<Piece>().swap(pieces_);
  std::vector<std::uint32_t>().swap(piece_at_);
  std::vector<double>().swap(doubles_);
  std::vector<std::uint32_t>().swap(row_start_);
  std::vector<std::uint32_t>().swap(rows_);
  row_base_ = 0;
  row_ = 0;
  released_ = 0;
  released_pieces_ = 0;
}

void Sheet::KeepRows() {
  if (!rows_.empty() || cells_.empty()) return;
  rows_.reserve(cells_.capacity());
  rows_.resize(cells_.size());
  for (std::size_t r = 0; r < row_start_.size(); ++r) {
    const std::size_t end = r + 1 < row_start_.size() ? row_start_[r + 1] : cells_.size();
    std::fill(rows_.begin() + row_start_[r], rows_.begin() + end,
              static_cast<std::uint32_t>(row_base_ + r));
  }
}

void Sheet::IndexFromRowZero() {
  if (row_base_ == 0) return;
  row_start_.insert(row_start_.begin(), row_base_, 0u);
  row_base_ = 0;
}

void Sheet::Finish() {
  if (!rows_.empty()) {
    Flatten();
    row_base_ = 0;
    // Stable, so that of two cells at one place the later one ends up last and is kept.
    std::vector<std::uint32_t> order(cells_.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      return rows_[a] != rows_[b] ? rows_[a] < rows_[b] : cells_[a].col < cells_[b].col;
    };
    std::stable_sort(order.begin(), order.end(), before);
    std::vector<Cell> cells;
    cells.reserve(order.size());
    row_start_.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && !before(order[i], order[i + 1])) continue;  // replaced
      const std::uint32_t row = rows_[order[i]];
      if (row_start_.size() <= row)
        row_start_.resize(std::size_t{row} + 1, static_cast<std::uint32_t>(cells.size()));
      cells.push_back(cells_[order[i]]);
    }
    cells_ = std::move(cells);
    rows_ = {};
  }
  // Close the index; spare capacity is left as it is: pages never written take no memory, and
  // shrinking would copy every cell.
  IndexFromRowZero();
  if (CellCount() != 0) row_start_.push_back(static_cast<std::uint32_t>(CellCount()));
}

Variant Sheet::Value(int row, int col) const {
  const std::size_t i = Find(row, col);
  return i == kNoCell ? Variant() : ValueAt(i);
}

Variant Sheet::ValueAt(std::size_t i) const {
  const Cell& cell = CellAt(i);
  const std::uint32_t v = cell.Value();
  const std::uint8_t kind = cell.kind;
  switch (static_cast<CellKind>(kind & kKindMask)) {
    case CellKind::Number:
      return Variant(Number(kind, v));
    case CellKind::Date:
      return Variant(Date{Number(kind, v)});
    case CellKind::Currency: {
      const double number = Number(kind, v);
      const double scaled = std::nearbyint(number * kCurrencyScale);  // ties to even
      if (!(std::fabs(scaled) < kCurrencyLimit)) return Variant(number);
      return Variant(Currency{static_cast<std::int64_t>(scaled)});
    }
    case CellKind::Text:
      // Shares ownership of the whole table: copying the pointer allocates nothing.
      return Variant(OleText{texts_, texts_->At(v)});
    case CellKind::Bool:
      return Variant(v != 0);
    case CellKind::Error:
      return Variant(static_cast<SheetError>(kErrorBase + static_cast<std::int32_t>(v)));
  }
  return {};
}

}  // namespace xls::cells
