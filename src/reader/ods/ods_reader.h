// Reads the first table of an OpenDocument spreadsheet (.ods) from its content part. Repeated
// rows and columns cost nothing unless they hold values; a covered cell (under a merge) gives
// the value stored in it, as in the other formats.
#pragma once

#include "read_options.h"
#include "sheet.h"
#include "status.h"
#include "zip_archive.h"

namespace xls {

// The media type an OpenDocument spreadsheet names in its "mimetype" entry.
inline constexpr std::string_view kOdsMediaType = "application/vnd.oasis.opendocument.spreadsheet";

Status ReadOdsWorkbook(ZipArchive& zip, Sheet& sheet, const ReadOptions& options);

}  // namespace xls
