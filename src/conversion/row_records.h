// The rows of the open worksheet turned into records of the working table, a block of rows at a
// time: blocks can be built on several threads while one thread appends their records in order.
// Which cell goes where is the field mapping's (field_mapping.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coerce.h"
#include "field_mapping.h"
#include "record_builder.h"
#include "row_failure.h"
#include "sheet.h"

// The first worksheet row that holds data (1-based).
inline constexpr int kFirstDataRow = 6;

// What became of one row.
enum class RowOutcome : std::uint8_t {
  Converted,   // its record is the block's next one
  Failed,      // its failure is the block's next one
  FailedLast,  // as Failed, but no cell read before the failure held anything: the run ends
  End,         // none of the mapped cells holds anything: the run ends before this row
};

// One block's results, and the scratch that building it uses; reused from block to block.
struct RowBlock {
  int firstRow = 0;
  std::vector<RowOutcome> rows;    // from firstRow on, up to the row that ends the run if any
  std::vector<char> records;       // the Converted rows' records, back to back
  std::vector<RowFailure> errors;  // the failed rows, in order
  dbf::RecordBuilder builder;
  std::array<std::string, mapping::kFieldCount> texts;
  std::string before, joined;
};

class RowRecords {
 public:
  // Records laid out as `builder` lays them, each mapped field found there by name. Throws
  // Exception naming a mapped field that the table lacks.
  RowRecords(const xls::Sheet& sheet, const dbf::RecordBuilder& builder);
  // No table to build records for: every row that converts fails with `insertError` (1251).
  RowRecords(const xls::Sheet& sheet, std::string insertError);

  // Rows [first, first + count) into `block`, up to the one that ends the run; false when one
  // did. Safe to call from several threads at once, each with its own block.
  bool Build(int first, int count, RowBlock& block) const;

  std::size_t RecordLength() const { return builder_.RecordLength(); }

 private:
  // Converts row `row`'s cells into `texts` (which may point into the block's scratch) and
  // `numbers`, by mapping row; false when the row is empty. On a failure, `failure` holds the
  // cell.
  bool ReadRow(int row, RowBlock& block, std::string_view* texts, double* numbers, bool& allEmpty,
               RowFailure& failure) const;
  void MakeRecord(RowBlock& block, char* record, const std::string_view* texts,
                  const double* numbers, RowFailure& failure) const;

  const xls::Sheet& sheet_;
  Locale locale_;
  dbf::RecordBuilder builder_;
  std::string insertError_;
  // By mapping row: the table field it fills, and a constant's value.
  std::array<int, mapping::kFieldCount> fieldOf_{};
  std::array<Variant, mapping::kFieldCount> constants_;
};
