// The rows of the open worksheet turned into records of the working table, a block of rows at a
// time: blocks can be built on several threads while one thread appends their records in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adoquery.h"
#include "coerce.h"
#include "record_builder.h"
#include "sheet.h"

// The first worksheet row that holds data (1-based).
inline constexpr int kFirstDataRow = 6;

// What became of one row.
enum class RowOutcome : std::uint8_t {
  Converted,   // its record is the block's next one
  Failed,      // its message is the block's next one
  FailedLast,  // as Failed, but no cell read before the failure held anything: the run ends
  End,         // none of the mapped cells holds anything: the run ends before this row
};

// One block's results, and the scratch that building it uses; reused from block to block.
struct RowBlock {
  int firstRow = 0;
  std::vector<RowOutcome> rows;     // from firstRow on, up to the row that ends the run if any
  std::vector<char> records;        // the Converted rows' records, back to back
  std::vector<std::string> errors;  // the failed rows' messages, in order
  dbf::RecordBuilder builder;
  std::array<std::string, 16> texts;
  std::string second, joined;
};

class RowRecords {
 public:
  // Columns and coercion by the field mapping; each mapped parameter goes to its table field,
  // `fieldOfParam` by parameter position, records laid out as `builder` lays them. The other
  // parameters hold the run's constants: their values as they are now go into every record.
  RowRecords(const xls::Sheet& sheet, TParameters& params, const std::vector<int>& fieldOfParam,
             const dbf::RecordBuilder& builder);
  // No table to build records for: every row that converts fails with `insertError` (1251).
  RowRecords(const xls::Sheet& sheet, TParameters& params, std::string insertError);

  // Rows [first, first + count) into `block`, up to the one that ends the run; false when one
  // did. Safe to call from several threads at once, each with its own block.
  bool Build(int first, int count, RowBlock& block) const;

  std::size_t RecordLength() const { return builder_.RecordLength(); }

 private:
  // Converts row `row`'s cells into `texts` (which may point into the block's scratch) and
  // `numbers`, by mapping step; false when the row is empty.
  bool ReadRow(int row, RowBlock& block, std::string_view* texts, double* numbers,
               bool& allEmpty) const;
  void Init(TParameters& params);

  const xls::Sheet& sheet_;
  Locale locale_;
  std::vector<int> fieldOfParam_;
  dbf::RecordBuilder builder_;
  std::string insertError_;
  // For each parameter by position: the mapping step that fills it, or -1 for a constant.
  std::vector<int> stepOfParam_;
  std::vector<Variant> constants_;
};
