// Reads the first worksheet of an Office Open XML workbook (.xlsx, .xlsm): the package's
// relationships lead to the workbook, its sheet list (in tab order) to the first worksheet;
// chart, dialog and macro sheets do not count. Shared strings, styles (for dates and currency)
// and the date system come from their parts.
#pragma once

#include "read_options.h"
#include "sheet.h"
#include "status.h"
#include "zip_archive.h"

namespace xls {

// The part the package's main relationship names (the workbook), or empty when there is none.
Status FindOfficeDocument(ZipArchive& zip, std::string& part);
Status ReadOoxmlWorkbook(ZipArchive& zip, const std::string& workbook_part, Sheet& sheet,
                         const ReadOptions& options);

}  // namespace xls
