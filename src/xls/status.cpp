#include "xls/status.h"

namespace xls {

const char* ErrorCodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::None:
      return "no error";
    case ErrorCode::FileOpen:
      return "cannot read the file";
    case ErrorCode::NotWorkbook:
      return "not an Excel workbook";
    case ErrorCode::OpenXml:
      return "an Excel 2007 or later workbook (.xlsx, a ZIP archive); only Excel 97-2003 .xls "
             "files are read";
    case ErrorCode::OldFormat:
      return "an Excel 2.x-4.0 worksheet (BIFF2-4); only Excel 5.0-2003 workbooks are read";
    case ErrorCode::BadCompoundFile:
      return "damaged compound file";
    case ErrorCode::NoWorkbookStream:
      return "the compound file holds no Workbook or Book stream";
    case ErrorCode::Encrypted:
      return "the workbook is password-protected (encrypted)";
    case ErrorCode::BadWorkbook:
      return "damaged workbook";
    case ErrorCode::UnsupportedCodePage:
      return "unsupported text code page";
  }
  return "unknown error";
}

Status Fail(ErrorCode code, const std::string& detail) {
  Status s;
  s.code = code;
  s.message = ErrorCodeText(code);
  if (!detail.empty()) s.message += ": " + detail;
  return s;
}

}  // namespace xls
