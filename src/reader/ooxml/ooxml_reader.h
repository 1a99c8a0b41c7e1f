// Reads the first worksheet of an Office Open XML workbook (.xlsx, .xlsm): the package's
// relationships lead to the workbook, its sheet list (in tab order) to the first worksheet;
// chart, dialog and macro sheets do not count. Shared strings, styles (for dates and currency)
// and the date system come from their parts.
#pragma once

#include "read_options.h"
#include "row_feed.h"
#include "sheet.h"
#include "status.h"
#include "zip_archive.h"

namespace xls::ooxml {

// The part the package's main relationship names (the workbook), or empty when there is none.
container::Status FindOfficeDocument(container::ZipArchive& zip, std::string& part);
// `feed`, when given, takes the worksheet's rows as they come when it is read in pieces.
container::Status ReadOoxmlWorkbook(container::ZipArchive& zip, const std::string& workbook_part,
                                    cells::Sheet& sheet, const container::ReadOptions& options,
                                    cells::RowFeed* feed = nullptr);

}  // namespace xls::ooxml
