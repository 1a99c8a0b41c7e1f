// libFuzzer target: any bytes, read as a workbook from memory, then every stored cell read
// back. The reader must refuse or read, never crash, hang or trip a sanitizer; and read on
// several threads in small pieces, it must give what it gives on one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "biff_reader.h"
#include "byte_source.h"

namespace {

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VarType::Double:
      return SameBits(a.AsDouble(), b.AsDouble());
    case VarType::Date:
      return SameBits(a.AsDate().serial, b.AsDate().serial);
    case VarType::Currency:
      return a.AsCurrency().units == b.AsCurrency().units;
    case VarType::OleStr:
      return a.AsWide() == b.AsWide();
    case VarType::Bool:
      return a.AsBool() == b.AsBool();
    case VarType::Error:
      return a.AsError() == b.AsError();
    default:
      return true;
  }
}

}  // namespace

// Rows walked cell by cell: a sheet far longer (a million repeated empty rows cost the reader
// nothing) is checked by its counts beyond them, so that the walk does not make the input slow.
constexpr int kWalkedRows = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xls::MemorySource source({data, size});
  xls::Sheet sheet;
  const xls::Status status = xls::ReadFirstWorksheet(source, sheet, {.workers = 1});
  xls::Sheet pieces;
  const xls::Status pieces_status =
      xls::ReadFirstWorksheet(source, pieces, {.workers = 3, .sheet_piece_bytes = size / 5 + 1});
  if (pieces_status.code != status.code || pieces_status.message != status.message)
    __builtin_trap();
  if (!status.ok()) return 0;
  if (pieces.RowCount() != sheet.RowCount() || pieces.CellCount() != sheet.CellCount() ||
      pieces.Texts().Size() != sheet.Texts().Size())
    __builtin_trap();
  std::size_t seen = 0;
  for (int r = 0; r < std::min(sheet.RowCount(), kWalkedRows); ++r) {
    for (std::uint8_t c : sheet.RowColumns(r)) {
      if (!sheet.Value(r, c).IsEmpty()) ++seen;
      if (!Same(sheet.Value(r, c), pieces.Value(r, c))) __builtin_trap();
    }
    if (!sheet.Value(r, 256).IsEmpty() || !sheet.Value(r, -1).IsEmpty()) __builtin_trap();
  }
  if (seen > sheet.CellCount() || (sheet.RowCount() <= kWalkedRows && seen != sheet.CellCount()))
    __builtin_trap();
  return 0;
}
