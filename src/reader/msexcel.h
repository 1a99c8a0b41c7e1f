// The workbook reader behind the five Excel operations: the application handle is a Variant
// referring to an in-process reader; worksheet 1 is the first worksheet of the workbook just
// opened. Failures are results (false, or an empty value), never exceptions or output.
#pragma once

#include <string>

#include "open_workbook.h"
#include "variant.h"

// Makes a reader; `app` then refers to it (VarType::Dispatch).
bool ExcelStart(Variant& app);
// Opens and reads the workbook at `path` (a native path). False when the file cannot be read
// or is no readable workbook; ExcelLastError then says why, and the thread's last error holds
// the system's code for a file that could not be opened, or 0 where the failure is none of the
// system's (a file that is no workbook, an encrypted one). `options` as ReadWorkbook takes them.
// `feed`, when given, takes worksheet 1's rows as they are read (xls::ReadWorkbook).
bool ExcelOpen(Variant& app, std::string path, const xls::ReadOptions& options = {},
               xls::cells::RowFeed* feed = nullptr);
// The value of a cell of worksheet 1 (1-based row and column); empty for a blank cell and for
// every failure. Kinds as the spreadsheet's Range.Value gives them: text (OleStr, shared with
// the reader, a formula's zero-length result included), Double, Date for a date format,
// Currency for a currency format, Bool, Error (CVErr numbers). A date is the workbook's serial
// unchanged (1904 workbooks shifted onto the 1900 system), so, as in the spreadsheet itself,
// serials below 61 (before 1900-03-01, with the fictitious 1900-02-29 as 60) are one day off
// as automation dates; a negative or too large one stays a Double.
Variant ExcelGetCell(Variant& app, int row, int col);
// Worksheet 1 of the open workbook itself, for a caller that reads many cells: the same values
// as ExcelGetCell at 0-based places, without finding the reader again for each. Null when no
// workbook is open; good until ExcelClose.
const xls::Sheet* ExcelSheet(const Variant& app);
// Closes workbook 1; nothing is ever written.
bool ExcelClose(Variant& app);
// Ends the reader and empties `app`; on failure `app` is left as it was.
bool ExcelQuit(Variant& app);

// Why the last ExcelOpen on this handle failed (UTF-8, Russian with technical detail); empty after
// a success.
std::string ExcelLastError(const Variant& app);
