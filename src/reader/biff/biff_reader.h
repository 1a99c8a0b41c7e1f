// Reads an Excel 5.0-2003 workbook (BIFF5 or BIFF8, in a compound file): the workbook globals,
// then the cells of the first worksheet into a Sheet.
#pragma once

#include <cstddef>
#include <string_view>

#include "byte_source.h"
#include "compound_file.h"
#include "read_options.h"
#include "row_feed.h"
#include "sheet.h"
#include "status.h"

namespace xls::biff {

// Worksheet 1 is the first sheet in tab order that is a worksheet (chart, macro and dialog
// sheets do not count). A workbook without one reads as an empty sheet. An encrypted workbook
// is read when the options' password opens it. With more than one worker, a large workbook's
// shared strings are read on one thread while the worksheet's records are read in pieces on
// others; the cells and the refusals are those of reading it on one thread. A worksheet read in
// pieces hands its rows to `feed`, when given, as the pieces are joined (see RowFeed).
container::Status ReadFirstWorksheet(container::ByteSource& source, cells::Sheet& sheet,
                                     const container::ReadOptions& options = {},
                                     cells::RowFeed* feed = nullptr);
// The same from a compound file already opened.
container::Status ReadFirstWorksheet(const container::CompoundFile& file, cells::Sheet& sheet,
                                     const container::ReadOptions& options = {},
                                     cells::RowFeed* feed = nullptr);

}  // namespace xls::biff
