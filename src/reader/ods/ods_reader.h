// Reads the first table of an OpenDocument spreadsheet (.ods) from its content part. Repeated
// rows and columns cost nothing unless they hold values; a covered cell (under a merge) gives
// the value stored in it, as in the other formats.
#pragma once

#include "read_options.h"
#include "row_feed.h"
#include "sheet.h"
#include "status.h"
#include "zip_archive.h"

namespace xls::ods {

// The media type an OpenDocument spreadsheet names in its "mimetype" entry.
inline constexpr std::string_view kOdsMediaType = "application/vnd.oasis.opendocument.spreadsheet";

// `feed`, when given, takes the table's rows as they come when it is read in pieces.
container::Status ReadOdsWorkbook(container::ZipArchive& zip, cells::Sheet& sheet,
                                  const container::ReadOptions& options,
                                  cells::RowFeed* feed = nullptr);

}  // namespace xls::ods
