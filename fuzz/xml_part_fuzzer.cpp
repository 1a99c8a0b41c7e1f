// libFuzzer target for the XML layer and the readers above it: the input, after a first byte
// that picks the part, becomes one part of an otherwise fixed workbook package (stored
// entries with right checksums), so that mutations reach the XML instead of failing the ZIP
// checks. Parts: 0 worksheet, 1 shared strings, 2 styles, 3 workbook, 4 OpenDocument content.
// The package is read twice: in one piece, and with its large parts cut into pieces of a few
// bytes on several threads, which must give the same cells or the same refusal; a worksheet
// also with every cell read by the tokenizer instead of scanned whole, for the same again.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "open_workbook.h"
#include "support/stored_zip.h"

namespace {

using testutil::StoredZip;

constexpr std::string_view kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
constexpr std::string_view kWorkbookRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="r2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="r3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
constexpr std::string_view kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="a" sheetId="1" r:id="r1"/></sheets></workbook>)";
constexpr std::string_view kSheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>40000</v></c></row></sheetData></worksheet>)";
constexpr std::string_view kStrings =
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>a</t></si></sst>)";
constexpr std::string_view kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)";

// Rows walked cell by cell: a sheet far longer (a million repeated empty rows cost the reader
// nothing) is checked by its counts beyond them, so that the walk does not make the input slow.
constexpr int kWalkedRows = 1 << 16;

bool SameCells(const xls::Sheet& a, const xls::Sheet& b) {
  if (a.CellCount() != b.CellCount() || a.RowCount() != b.RowCount()) return false;
  for (int r = 0; r < std::min(a.RowCount(), kWalkedRows); ++r)
    for (std::uint8_t c : a.RowColumns(r)) {
      const Variant v = a.Value(r, c), w = b.Value(r, c);
      const bool both_nan = v.Type() == VarType::Double && w.Type() == VarType::Double &&
                            std::isnan(v.AsDouble()) && std::isnan(w.AsDouble());
      if (!(v == w) && !both_nan) return false;
    }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view part(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string zip;
  if (data[0] % 5 == 4) {
    zip = StoredZip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", part}});
  } else {
    const int which = data[0] % 5;
    zip = StoredZip({{"_rels/.rels", kRels},
                     {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                     {"xl/workbook.xml", which == 3 ? part : kWorkbook},
                     {"xl/worksheets/sheet1.xml", which == 0 ? part : kSheet},
                     {"xl/sharedStrings.xml", which == 1 ? part : kStrings},
                     {"xl/styles.xml", which == 2 ? part : kStyles}});
  }
  const auto read = [&zip](xls::Sheet& sheet, const xls::ReadOptions& options) {
    xls::MemorySource source({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()});
    return xls::ReadWorkbook(source, sheet, options);
  };
  xls::Sheet sheet;
  const xls::Status status = read(sheet, {.workers = 1});
  if (data[0] % 5 <= 1 || data[0] % 5 == 4) {
    // A worksheet, the shared strings or the content: read again in pieces.
    xls::Sheet pieces;
    const xls::Status pieces_status =
        read(pieces, {.workers = 3, .xml_piece_bytes = 1 + size % 16 * 64});
    if (status.code != pieces_status.code || status.message != pieces_status.message)
      __builtin_trap();
    if (status.ok() && !SameCells(sheet, pieces)) __builtin_trap();
  }
  if (data[0] % 5 == 0) {
    xls::Sheet tokens;
    const xls::Status tokens_status = read(tokens, {.workers = 1, .shortcuts = false});
    if (status.code != tokens_status.code || status.message != tokens_status.message)
      __builtin_trap();
    if (status.ok() && !SameCells(sheet, tokens)) __builtin_trap();
  }
  if (!status.ok()) return 0;
  std::size_t seen = 0;
  for (int r = 0; r < std::min(sheet.RowCount(), kWalkedRows); ++r)
    for (std::uint8_t c : sheet.RowColumns(r))
      if (!sheet.Value(r, c).IsEmpty()) ++seen;
  if (seen > sheet.CellCount() || (sheet.RowCount() <= kWalkedRows && seen != sheet.CellCount()))
    __builtin_trap();
  return 0;
}
