// The workbook reader behind the five Excel operations: the application handle is a Variant
// referring to an in-process reader; worksheet 1 is the first worksheet of the workbook just
// opened. Failures are results (false, or an empty value), never exceptions or output.
#pragma once

#include <string>

#include "core/variant.h"

// Makes a reader; `app` then refers to it (VarType::Dispatch).
bool ExcelStart(Variant& app);
// Opens and reads the workbook at `path` (a native path). False when the file cannot be read
// or is no readable workbook; ExcelLastError then says why.
bool ExcelOpen(Variant& app, std::string path);
// The value of a cell of worksheet 1 (1-based row and column); empty for a blank cell and for
// every failure.
Variant ExcelGetCell(Variant& app, int row, int col);
// Closes workbook 1; nothing is ever written.
bool ExcelClose(Variant& app);
// Ends the reader and empties `app`; on failure `app` is left as it was.
bool ExcelQuit(Variant& app);

// Why the last ExcelOpen on this handle failed (English); empty after a success.
std::string ExcelLastError(const Variant& app);
