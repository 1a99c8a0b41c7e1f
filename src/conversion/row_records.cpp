#include "row_records.h"

#include <array>
#include <exception>

#include "exception.h"

namespace {

// Column letters to a 1-based column number, as TConverter::ColumnNumber reads them.
constexpr int ColumnOf(const char* letters) {
  int result = 0;
  for (; *letters; ++letters) result = result * 26 + (*letters - 'A' + 1);
  return result;
}

// One mapping step: a parameter, its column(s), how it converts and how much it keeps. Only
// REGMARK reads two columns: D first, then C, and its value is the C part then the D part.
struct Step {
  const char* param;
  int column;
  bool number;
  std::size_t take;
  int secondColumn = 0;  // read before `column`
  std::size_t secondTake = 0;
};

constexpr std::array<Step, 14> kSteps = {{
    {"ORG", ColumnOf("B"), false, 60},
    {"REGMARK", ColumnOf("C"), false, 6, ColumnOf("D"), 6},
    {"VIN", ColumnOf("G"), false, 17},
    {"COLOR", ColumnOf("N"), false, 20},
    {"MODEL", ColumnOf("E"), false, 30},
    {"YEARTS", ColumnOf("F"), false, 4},
    {"BODYNUM", ColumnOf("I"), false, 18},
    {"CHASSNUM", ColumnOf("J"), false, 18},
    {"ENGINENUM", ColumnOf("K"), false, 25},
    {"POWER", ColumnOf("Q"), true, 0},
    {"MAXMASSA", ColumnOf("R"), true, 0},
    {"VID_TEXT", ColumnOf("V"), false, 20},
    {"REGSERIES", ColumnOf("W"), false, 3},
    {"REGNUM", ColumnOf("X"), false, 6},
}};
static_assert(std::tuple_size_v<decltype(RowBlock::texts)> >= kSteps.size());

// The mapped columns are few and near the left: one walk along a row finds all their cells.
constexpr int kColumnsMapped = 32;

// A cell of the open worksheet (its place in the sheet, or kNoCell for a blank one) as ReadCell
// and the coercion give it, read from the sheet itself, its first `take` characters: a text
// cell's 1251 form as the reader stored it, other kinds converted through their Variant into
// `scratch`. Folds the cell's emptiness into `allEmpty` before converting, as ReadCell does.
// Reads nothing that the sheet makes on demand, so that several threads may read one sheet.
std::string_view CellText(const xls::Sheet& sheet, std::size_t cell, std::size_t take,
                          bool& allEmpty, const Locale& locale, std::string& scratch) {
  if (cell == xls::Sheet::kNoCell) return {};
  if (sheet.IsText(cell)) {
    allEmpty = false;
    return sheet.AnsiText(cell).substr(0, take);
  }
  const Variant value = sheet.ValueAt(cell);
  allEmpty = allEmpty && value.IsEmpty();
  VarToText(value, locale, scratch);
  return std::string_view(scratch).substr(0, take);
}

double CellNumber(const xls::Sheet& sheet, std::size_t cell, bool& allEmpty, const Locale& locale) {
  if (cell == xls::Sheet::kNoCell) return 0;
  if (sheet.IsText(cell)) {
    allEmpty = false;
    double number = 0;
    if (!ParseNumber(sheet.AnsiText(cell), locale, number)) throw EVariantTypeCastError();
    return number;
  }
  const Variant value = sheet.ValueAt(cell);
  allEmpty = allEmpty && value.IsEmpty();
  return VarToDouble(value, locale);
}

}  // namespace

RowRecords::RowRecords(const xls::Sheet& sheet, TParameters& params,
                       const std::vector<int>& fieldOfParam, const dbf::RecordBuilder& builder)
    : sheet_(sheet), locale_(Locale::User()), fieldOfParam_(fieldOfParam), builder_(builder) {
  Init(params);
}

RowRecords::RowRecords(const xls::Sheet& sheet, TParameters& params, std::string insertError)
    : sheet_(sheet), locale_(Locale::User()), insertError_(std::move(insertError)) {
  Init(params);
}

void RowRecords::Init(TParameters& params) {
  stepOfParam_.assign(static_cast<std::size_t>(params.Count()), -1);
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const TParameter* p = &params.ParamByName(kSteps[i].param);
    stepOfParam_[static_cast<std::size_t>(p - &params[0])] = static_cast<int>(i);
  }
  for (int i = 0; i < params.Count(); ++i) constants_.push_back(params[i].Value);
}

bool RowRecords::ReadRow(int row, RowBlock& block, std::string_view* texts, double* numbers,
                         bool& allEmpty) const {
  std::array<std::size_t, kColumnsMapped + 1> cellOf;  // by 1-based column; 0 stays blank
  cellOf.fill(xls::Sheet::kNoCell);
  const auto [rowFirst, rowLast] = sheet_.RowCells(row - 1);
  for (std::size_t c = rowFirst; c < rowLast && sheet_.Column(c) < kColumnsMapped; ++c)
    cellOf[static_cast<std::size_t>(sheet_.Column(c)) + 1] = c;
  const auto cellAt = [&cellOf](int col) {
    return col <= kColumnsMapped ? cellOf[static_cast<std::size_t>(col)] : xls::Sheet::kNoCell;
  };
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const Step& s = kSteps[i];
    if (s.number) {
      numbers[i] = CellNumber(sheet_, cellAt(s.column), allEmpty, locale_);
      continue;
    }
    std::string& scratch = block.texts[i];
    if (!s.secondColumn) {
      texts[i] = CellText(sheet_, cellAt(s.column), s.take, allEmpty, locale_, scratch);
      continue;
    }
    const std::string_view second =
        CellText(sheet_, cellAt(s.secondColumn), s.secondTake, allEmpty, locale_, block.second);
    const std::string_view first =
        CellText(sheet_, cellAt(s.column), s.take, allEmpty, locale_, scratch);
    block.joined.assign(first).append(second);
    texts[i] = block.joined;
  }
  return !allEmpty;
}

bool RowRecords::Build(int first, int count, RowBlock& block) const {
  block.firstRow = first;
  block.rows.clear();
  block.errors.clear();
  block.rows.reserve(static_cast<std::size_t>(count));
  const std::size_t length = builder_.RecordLength();
  const std::size_t bytes = length * static_cast<std::size_t>(count);
  if (block.records.size() < bytes) block.records.resize(bytes);
  if (block.builder.RecordLength() != length) block.builder = builder_;
  std::size_t at = 0;
  std::array<double, kSteps.size()> numbers{};
  std::array<std::string_view, kSteps.size()> texts{};
  for (int row = first; row < first + count; ++row) {
    bool allEmpty = true;
    try {
      if (!ReadRow(row, block, texts.data(), numbers.data(), allEmpty)) {
        block.rows.push_back(RowOutcome::End);
        return false;
      }
      // The record is made only once every cell of the row converted, its fields in the order
      // of the statement's parameters: the first failure is the one the row reports.
      if (!insertError_.empty()) throw Exception(insertError_);
      block.builder.Begin(block.records.data() + at);
      for (std::size_t p = 0; p < stepOfParam_.size(); ++p) {
        const int field = fieldOfParam_[p];
        const int step = stepOfParam_[p];
        if (step < 0) {
          block.builder.SetField(field, constants_[p]);
        } else if (kSteps[static_cast<std::size_t>(step)].number) {
          block.builder.SetNumber(field, numbers[static_cast<std::size_t>(step)]);
        } else {
          block.builder.SetText(field, texts[static_cast<std::size_t>(step)]);
        }
      }
      at += length;
      block.rows.push_back(RowOutcome::Converted);
    } catch (const std::exception& e) {
      block.errors.emplace_back(e.what());
      block.rows.push_back(allEmpty ? RowOutcome::FailedLast : RowOutcome::Failed);
      if (allEmpty) return false;
    }
  }
  return true;
}
