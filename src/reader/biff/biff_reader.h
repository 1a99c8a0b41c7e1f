// Reads an Excel 5.0-2003 workbook (BIFF5 or BIFF8, in a compound file): the workbook globals,
// then the cells of the first worksheet into a Sheet.
#pragma once

#include <cstddef>
#include <string_view>

#include "byte_source.h"
#include "compound_file.h"
#include "decryptor.h"
#include "sheet.h"
#include "status.h"

namespace xls {

// Worksheet 1 is the first sheet in tab order that is a worksheet (chart, macro and dialog
// sheets do not count). A workbook without one reads as an empty sheet. An encrypted workbook
// is read when `password` opens it: Excel's default one, as Excel opens it without asking.
// With more than one worker (parallel::Workers), a large workbook's shared strings are read on one
// thread while the worksheet's records are read in pieces on others; the cells and the refusals
// are those of reading it on one thread.
Status ReadFirstWorksheet(ByteSource& source, Sheet& sheet,
                          std::u16string_view password = kDefaultPassword);
// The same from a compound file already opened.
Status ReadFirstWorksheet(const CompoundFile& file, Sheet& sheet,
                          std::u16string_view password = kDefaultPassword);

// For tests: while this lives, a worksheet is cut into pieces of at least `bytes` bytes of
// records, and a workbook stream of two pieces is large enough to be read so.
class ScopedSheetPieceBytes {
 public:
  explicit ScopedSheetPieceBytes(std::size_t bytes);
  ~ScopedSheetPieceBytes();
  ScopedSheetPieceBytes(const ScopedSheetPieceBytes&) = delete;
  ScopedSheetPieceBytes& operator=(const ScopedSheetPieceBytes&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace xls
