// Prints the cells of a workbook's first worksheet, one per line:
//   row <TAB> column <TAB> kind <TAB> value
// (1-based places; kinds T text, N number, D date serial, C currency units, B boolean, E error
// code). A file the reader refuses prints "REFUSED <TAB> code <TAB> reason" and exits with 2.
// `--password PW` opens an encrypted workbook with PW instead of Excel's default password.
#include <cstdio>
#include <string>

#include "byte_source.h"
#include "open_workbook.h"
#include "text.h"

namespace {

std::string Escaped(std::u16string_view s) {
  std::string out;
  for (char c : text::Utf16ToUtf8(s)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  xls::ReadOptions options;
  if (argc == 4 && std::string(argv[1]) == "--password") {
    options.password = text::Utf8ToUtf16(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: xls_dump [--password PW] WORKBOOK\n");
    return 1;
  }
  xls::FileSource file;
  std::string error;
  if (!file.Open(argv[1], error)) {
    std::printf("REFUSED\t%d\t%s\n", static_cast<int>(xls::ErrorCode::FileOpen), error.c_str());
    return 2;
  }
  xls::Sheet sheet;
  const xls::Status status = xls::ReadWorkbook(file, sheet, options);
  if (!status.ok()) {
    std::printf("REFUSED\t%d\t%s\n", static_cast<int>(status.code), status.message.c_str());
    return 2;
  }
  for (int r = 0; r < sheet.RowCount(); ++r) {
    for (const int c : sheet.RowColumns(r)) {
      const Variant v = sheet.Value(r, c);
      switch (v.Type()) {
        case VarType::Empty:
          continue;
        case VarType::OleStr:
          std::printf("%d\t%d\tT\t%s\n", r + 1, c + 1, Escaped(v.AsWide()).c_str());
          break;
        case VarType::Double:
          std::printf("%d\t%d\tN\t%.17g\n", r + 1, c + 1, v.AsDouble());
          break;
        case VarType::Date:
          std::printf("%d\t%d\tD\t%.17g\n", r + 1, c + 1, v.AsDate().serial);
          break;
        case VarType::Currency:
          std::printf("%d\t%d\tC\t%lld\n", r + 1, c + 1,
                      static_cast<long long>(v.AsCurrency().units));
          break;
        case VarType::Bool:
          std::printf("%d\t%d\tB\t%d\n", r + 1, c + 1, v.AsBool() ? 1 : 0);
          break;
        case VarType::Error:
          std::printf("%d\t%d\tE\t%d\n", r + 1, c + 1, static_cast<int>(v.AsError()));
          break;
        default:
          std::printf("%d\t%d\t?\t\n", r + 1, c + 1);
          break;
      }
    }
  }
  return 0;
}
