// How the workbook reader reports why it refused a file: a code for tests and callers that
// branch on it, and a message in Russian (UTF-8) that names the fault for the user and the log.
#pragma once

#include <exception>
#include <string>

namespace xls {

enum class ErrorCode {
  None,
  FileOpen,             // the path cannot be opened or read
  NotWorkbook,          // neither a compound file nor a workbook stream
  OldFormat,            // Excel 2.x–4.0 (BIFF2–4)
  BadCompoundFile,      // header, allocation tables, directory or chains are damaged
  NoWorkbookStream,     // no "Workbook" or "Book" stream in the compound file
  Encrypted,            // FILEPASS: password-protected
  BadWorkbook,          // the record stream is damaged
  UnsupportedCodePage,  // BIFF5 text in a code page without a table here
  BadArchive,           // the ZIP archive of an Excel 2007+ or OpenDocument workbook is damaged
  TooLarge,             // past a size or compression limit: a damaged file or one built to harm
  Binary,               // an Excel 2007+ binary workbook (.xlsb)
};

struct Status {
  ErrorCode code = ErrorCode::None;
  std::string message;

  bool ok() const { return code == ErrorCode::None; }
  static Status Ok() { return {}; }
};

// A refusal: the code's general text followed by the detail, if any.
Status Fail(ErrorCode code, const std::string& detail = {});
const char* ErrorCodeText(ErrorCode code);
// A refusal for an exception met while reading: memory ran out, or a limit of the reader's own
// was passed (whose text is Russian like every other).
Status FailFrom(const std::exception& e);

}  // namespace xls
