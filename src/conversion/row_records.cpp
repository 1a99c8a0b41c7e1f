#include "row_records.h"

#include <exception>

#include "exception.h"
#include "text.h"

namespace {

using mapping::kFieldMap;
using mapping::Source;

// The mapped columns are few and near the left: one walk along a row finds all their cells.
constexpr int kColumnsMapped = mapping::LastColumn();

// A cell's value as the sheet holds it, a text cell's in its 1251 form.
Variant CellValue(const xls::Sheet& sheet, std::size_t cell) {
  if (cell == xls::Sheet::kNoCell) return {};
  if (sheet.IsText(cell)) return std::string(sheet.AnsiText(cell));
  return sheet.ValueAt(cell);
}

// A cell of the open worksheet (its place in the sheet, or kNoCell for a blank one) as the
// coercion gives it, its first `take` characters: a text cell's 1251 form as the reader stored
// it, other kinds converted through their Variant into `scratch`. Folds the cell's emptiness
// into `allEmpty` before converting. Reads nothing that the sheet makes on demand, so that
// several threads may read one sheet.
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

RowRecords::RowRecords(const xls::Sheet& sheet, const dbf::RecordBuilder& builder)
    : sheet_(sheet), locale_(Locale::User()), builder_(builder) {
  const auto& fields = builder_.Fields();
  for (std::size_t i = 0; i < mapping::kFieldCount; ++i) {
    const std::string_view name = kFieldMap[i].field;
    int index = 0;
    while (index < static_cast<int>(fields.size()) &&
           fields[static_cast<std::size_t>(index)].name != name)
      ++index;
    if (index == static_cast<int>(fields.size()))
      throw Exception(text::Utf8ToAnsi("поле не найдено:") + " " + std::string(name));
    fieldOf_[i] = index;
    if (kFieldMap[i].source == Source::Constant)
      constants_[i] = mapping::FixedValue(kFieldMap[i].fixed);
  }
}

RowRecords::RowRecords(const xls::Sheet& sheet, std::string insertError)
    : sheet_(sheet), locale_(Locale::User()), insertError_(std::move(insertError)) {}

bool RowRecords::ReadRow(int row, RowBlock& block, std::string_view* texts, double* numbers,
                         bool& allEmpty, RowFailure& failure) const {
  std::array<std::size_t, kColumnsMapped + 1> cellOf;  // by 1-based column; 0 stays blank
  cellOf.fill(xls::Sheet::kNoCell);
  const auto [rowFirst, rowLast] = sheet_.RowCells(row - 1);
  for (std::size_t c = rowFirst; c < rowLast && sheet_.Column(c) < kColumnsMapped; ++c)
    cellOf[static_cast<std::size_t>(sheet_.Column(c)) + 1] = c;
  const auto cellAt = [&cellOf](const mapping::Column& column) {
    return cellOf[static_cast<std::size_t>(column.Number())];
  };
  const mapping::Column* reading = nullptr;
  try {
    for (std::size_t i = 0; i < mapping::kFieldCount; ++i) {
      const mapping::FieldMap& m = kFieldMap[i];
      failure.field = &m;
      switch (m.source) {
        case Source::Constant:
          continue;
        case Source::Number:
          reading = &m.column;
          numbers[i] = CellNumber(sheet_, cellAt(m.column), allEmpty, locale_);
          continue;
        case Source::Text:
          break;
      }
      std::string_view before;
      if (m.before.letter) {
        reading = &m.before;
        before = CellText(sheet_, cellAt(m.before), m.before.take, allEmpty, locale_, block.before);
      }
      reading = &m.column;
      texts[i] =
          CellText(sheet_, cellAt(m.column), m.column.take, allEmpty, locale_, block.texts[i]);
      if (m.before.letter) texts[i] = block.joined.assign(texts[i]).append(before);
    }
  } catch (const EVariantTypeCastError&) {
    failure.column = reading->letter;
    failure.value = CellValue(sheet_, cellAt(*reading));
    failure.kind =
        failure.value.Type() == VarType::Error ? FailureKind::ErrorValue : FailureKind::NotANumber;
    throw;
  }
  return !allEmpty;
}

void RowRecords::MakeRecord(RowBlock& block, char* record, const std::string_view* texts,
                            const double* numbers, RowFailure& failure) const {
  // Fields in the order of the statement's parameters: the first failure is the one the row
  // reports.
  block.builder.Begin(record);
  for (std::size_t i = 0; i < mapping::kFieldCount; ++i) {
    const mapping::FieldMap& m = kFieldMap[i];
    failure.field = &m;
    switch (m.source) {
      case Source::Constant:
        block.builder.SetField(fieldOf_[i], constants_[i]);
        break;
      case Source::Number:
        block.builder.SetNumber(fieldOf_[i], numbers[i]);
        break;
      case Source::Text:
        block.builder.SetText(fieldOf_[i], texts[i]);
        break;
    }
  }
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
  std::array<double, mapping::kFieldCount> numbers{};
  std::array<std::string_view, mapping::kFieldCount> texts{};
  for (int row = first; row < first + count; ++row) {
    bool allEmpty = true;
    RowFailure failure;
    bool read = false;
    try {
      if (!ReadRow(row, block, texts.data(), numbers.data(), allEmpty, failure)) {
        block.rows.push_back(RowOutcome::End);
        return false;
      }
      read = true;
      // The record is made only once every cell of the row converted.
      if (!insertError_.empty()) throw Exception(insertError_);
      MakeRecord(block, block.records.data() + at, texts.data(), numbers.data(), failure);
      at += length;
      block.rows.push_back(RowOutcome::Converted);
    } catch (const std::exception& e) {
      failure.row = row;
      failure.message = e.what();
      if (read) {
        // A value the table cannot hold: the cell behind it, as read.
        if (insertError_.empty() && failure.field && failure.field->source != Source::Constant) {
          failure.kind = FailureKind::DoesNotFit;
          failure.column = failure.field->column.letter;
          const auto [rowFirst, rowLast] = sheet_.RowCells(row - 1);
          for (std::size_t c = rowFirst; c < rowLast; ++c)
            if (sheet_.Column(c) + 1 == failure.field->column.Number())
              failure.value = CellValue(sheet_, c);
        } else {
          failure.kind = FailureKind::Table;
        }
      }
      if (failure.kind == FailureKind::Table) failure.field = nullptr;
      block.errors.push_back(std::move(failure));
      block.rows.push_back(allEmpty ? RowOutcome::FailedLast : RowOutcome::Failed);
      if (allEmpty) return false;
    }
  }
  return true;
}
