// Every cell of a workbook's first sheet as text, or the refusal: what two readings of one
// workbook are compared by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "byte_source.h"
#include "describe_value.h"
#include "open_workbook.h"

namespace testutil {

inline std::string Cells(xls::ByteSource& source, const xls::ReadOptions& options = {}) {
  xls::Sheet sheet;
  const xls::Status s = xls::ReadWorkbook(source, sheet, options);
  if (!s.ok()) return "refused " + std::to_string(static_cast<int>(s.code)) + ": " + s.message;
  std::string out;
  for (int r = 0; r < sheet.RowCount(); ++r)
    for (const int c : sheet.RowColumns(r))
      out += std::to_string(r + 1) + "," + std::to_string(c + 1) + " " +
             DescribeExact(sheet.Value(r, c)) + "\n";
  return out;
}

// A workbook file's bytes held in memory.
inline std::string Cells(const std::string& bytes, const xls::ReadOptions& options = {}) {
  xls::MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return Cells(source, options);
}

inline std::string CellsFile(const std::filesystem::path& file,
                             const xls::ReadOptions& options = {}) {
  xls::FileSource source;
  std::string error;
  return source.Open(file.string(), error) ? Cells(source, options) : "unopened";
}

}  // namespace testutil
