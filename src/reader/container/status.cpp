/*
 * Turns an ErrorCode into its Russian text and builds refusals from it: Fail joins that text and
 * an optional detail, and FailFrom turns any exception into TooLarge, giving running out of memory
 * a wording of its own.
 */
#include "status.h"

#include <new>

namespace xls {

// Russian, like every text the program shows or logs (UTF-8 here; the log converts it).
const char* ErrorCodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::None:
      return "нет ошибки";
    case ErrorCode::FileOpen:
      return "файл не читается";
    case ErrorCode::NotWorkbook:
      return "это не книга Excel";
    case ErrorCode::OldFormat:
      return "лист Excel 2.x-4.0; читаются только книги Excel 5.0-2003";
    case ErrorCode::BadCompoundFile:
      return "файл повреждён";
    case ErrorCode::NoWorkbookStream:
      return "в файле нет книги Excel";
    case ErrorCode::Encrypted:
      return "книга защищена паролем (зашифрована)";
    case ErrorCode::BadWorkbook:
      return "книга повреждена";
    case ErrorCode::UnsupportedCodePage:
      return "кодировка текста не поддерживается";
    case ErrorCode::BadArchive:
      return "файл повреждён (архив ZIP)";
    case ErrorCode::TooLarge:
      return "книга слишком велика или подозрительно сильно сжата";
    case ErrorCode::Binary:
      return "двоичная книга Excel (.xlsb) не читается; сохраните её как .xlsx или .xls";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to ErrorCode,
  // because every named code returns above.
  return "неизвестная ошибка";
}

Status Fail(ErrorCode code, const std::string& detail) {
  Status s;
  s.code = code;
  s.message = ErrorCodeText(code);
  // An empty detail adds nothing: Fail(ErrorCode::BadArchive) gives the bare text, while the
  // detail "x" gives that text followed by ": x".
  if (!detail.empty()) s.message += ": " + detail;
  return s;
}

Status FailFrom(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return Fail(ErrorCode::TooLarge, "не хватает памяти");
  return Fail(ErrorCode::TooLarge, e.what());
}

}  // namespace xls
