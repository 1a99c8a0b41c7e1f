// Reads worksheet 1 of a workbook whose kind is told by its content, not its name: a compound
// file (Excel 5.0-2003, .xls), a ZIP package holding an Office Open XML workbook (.xlsx,
// .xlsm) or an OpenDocument spreadsheet (.ods). Password-protected Excel 2007+ workbooks (a
// compound file holding an encrypted package) and binary ones (.xlsb) are refused.
#pragma once

#include <string_view>

#include "byte_source.h"
#include "read_options.h"
#include "sheet.h"
#include "status.h"

namespace xls {

// `options`: the password of an encrypted .xls (see ReadFirstWorksheet), the threads and pieces
// the reading takes, and where to count what became of the pieces.
Status ReadWorkbook(ByteSource& source, Sheet& sheet, const ReadOptions& options = {});

}  // namespace xls
