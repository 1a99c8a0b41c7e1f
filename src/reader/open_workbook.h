// Reads worksheet 1 of a workbook whose kind is told by its content, not its name: a compound
// file (Excel 5.0-2003, .xls), a ZIP package holding an Office Open XML workbook (.xlsx,
// .xlsm) or an OpenDocument spreadsheet (.ods). Password-protected Excel 2007+ workbooks (a
// compound file holding an encrypted package) and binary ones (.xlsb) are refused.
#pragma once

#include <string_view>

#include "byte_source.h"
#include "read_options.h"
#include "row_feed.h"
#include "sheet.h"
#include "status.h"

namespace xls {

// The names a caller of the reader meets, each defined in the room it belongs to.
using cells::Sheet;
using container::ByteSource;
using container::ErrorCode;
using container::FileSource;
using container::MemorySource;
using container::ReadOptions;
using container::ReadStatistics;
using container::Status;

// `options`: the password of an encrypted .xls (see ReadFirstWorksheet), the threads and pieces
// the reading takes, and where to count what became of the pieces. `feed`, when given, is
// handed the rows of a worksheet read in pieces as they come (row_feed.h).
Status ReadWorkbook(ByteSource& source, Sheet& sheet, const ReadOptions& options = {},
                    cells::RowFeed* feed = nullptr);

}  // namespace xls
