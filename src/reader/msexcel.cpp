#include "msexcel.h"

#include <memory>
#include <optional>
#include <typeinfo>

#include "byte_source.h"
#include "open_workbook.h"
#include "platform.h"

namespace {

class TExcelReader final : public TDispatch {
 public:
  std::optional<xls::Sheet> sheet;  // worksheet 1 of the open workbook
  std::string last_error;
};

TExcelReader* Reader(const Variant& app) {
  if (app.Type() != VarType::Dispatch) return nullptr;
  TDispatch* object = app.AsDispatch().get();
  // The class is final, so comparing the exact type is the cast's whole test, at a fraction of
  // dynamic_cast's cost on a path taken for every cell.
  if (!object || typeid(*object) != typeid(TExcelReader)) return nullptr;
  return static_cast<TExcelReader*>(object);
}

}  // namespace

bool ExcelStart(Variant& app) {
  try {
    app = Variant(std::shared_ptr<TDispatch>(std::make_shared<TExcelReader>()));
    return true;
  } catch (...) {
    return false;
  }
}

bool ExcelOpen(Variant& app, std::string path, const xls::ReadOptions& options,
               xls::cells::RowFeed* feed) {
  TExcelReader* reader = Reader(app);
  if (!reader) {
    platform::SetLastError(0);
    return false;
  }
  try {
    xls::FileSource file;
    std::string error;
    if (!file.Open(path, error)) {
      const int code = platform::LastError();
      reader->last_error = xls::container::Fail(xls::ErrorCode::FileOpen, error).message;
      platform::SetLastError(code);
      return false;
    }
    xls::Sheet sheet;
    const xls::Status status = xls::ReadWorkbook(file, sheet, options, feed);
    if (!status.ok()) {
      reader->last_error = status.message;
      platform::SetLastError(0);
      return false;
    }
    reader->sheet = std::move(sheet);
    reader->last_error.clear();
    // What reading took and let go (pieces, buffers) is not kept through the run: the run's own
    // memory then keeps the peak below the workbook's size.
    platform::ReleaseFreeMemory();
    return true;
  } catch (const std::exception& e) {
    reader->last_error = xls::container::FailFrom(e).message;
    platform::SetLastError(0);
    return false;
  }
}

Variant ExcelGetCell(Variant& app, int row, int col) {
  const TExcelReader* reader = Reader(app);
  if (!reader || !reader->sheet || row < 1 || col < 1) return {};
  return reader->sheet->Value(row - 1, col - 1);
}

const xls::Sheet* ExcelSheet(const Variant& app) {
  const TExcelReader* reader = Reader(app);
  return reader && reader->sheet ? &*reader->sheet : nullptr;
}

bool ExcelClose(Variant& app) {
  TExcelReader* reader = Reader(app);
  if (!reader || !reader->sheet) return false;
  reader->sheet.reset();
  return true;
}

bool ExcelQuit(Variant& app) {
  if (!Reader(app)) return false;
  app.Clear();
  return true;
}

std::string ExcelLastError(const Variant& app) {
  const TExcelReader* reader = Reader(app);
  return reader ? reader->last_error : std::string();
}
