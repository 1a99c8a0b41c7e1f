// libFuzzer target: any bytes, read as a workbook of any kind from memory, then every stored
// cell read back. The readers must refuse or read, never crash, hang or trip a sanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "byte_source.h"
#include "open_workbook.h"

// Rows walked cell by cell: a sheet far longer (a million repeated empty rows cost the reader
// nothing) is checked by its counts beyond them, so that the walk does not make the input slow.
constexpr int kWalkedRows = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xls::MemorySource source({data, size});
  xls::Sheet sheet;
  if (!xls::ReadWorkbook(source, sheet).ok()) return 0;
  std::size_t seen = 0;
  for (int r = 0; r < std::min(sheet.RowCount(), kWalkedRows); ++r) {
    for (std::uint8_t c : sheet.RowColumns(r))
      if (!sheet.Value(r, c).IsEmpty()) ++seen;
  }
  if (seen > sheet.CellCount() || (sheet.RowCount() <= kWalkedRows && seen != sheet.CellCount()))
    __builtin_trap();
  return 0;
}
