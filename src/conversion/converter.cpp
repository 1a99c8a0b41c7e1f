// The two runs and the operations they share: the conversion run (the workbook's rows from row 6
// down to the first empty one, each mapped onto the 16 parameters of the insert statement and
// appended to the working table) and the sample-record run.
#include "converter.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "dbg.h"
#include "failure_text.h"
#include "field_mapping.h"
#include "msexcel.h"
#include "ordered_stream.h"
#include "outcome_texts.h"
#include "parallel.h"
#include "platform.h"
#include "row_feed.h"
#include "row_records.h"
#include "sheet.h"
#include "tempdbf.h"
#include "text.h"
#include "xbase.h"

namespace {

// Log messages, in 1251 like every log entry.
const std::string kTempTableFailed =
    text::Utf8ToAnsi("сбой при создании временной таблицы temp.dbf +LE");
const std::string kWriteFailed = text::Utf8ToAnsi("не удаётся записать файл %s");
const std::string kTempTableHeld =
    text::Utf8ToAnsi("временная таблица temp.dbf занята другим преобразованием");
const std::string kReason = text::Utf8ToAnsi("причина: %s");

}  // namespace

TConverter::TConverter() {
  ADOQuery.SQL() = mapping::InsertStatement();
  for (const mapping::FieldMap& m : mapping::kFieldMap)
    ADOQuery.Parameters.Add(std::string(m.param));
}

void TConverter::SetConnection() {
  ADOQuery.ConnectionString =
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + AppDir + ";Extended Properties=dBase IV;";
}

bool TConverter::CheckFileNames(SourceKinds kinds) const {
  if (!platform::FileExists(SrcFileName)) return false;
  const std::string ext = text::AnsiUpperCase(platform::ExtractFileExt(SrcFileName));
  const bool workbook = ext == ".XLSX" || ext == ".XLSM" || ext == ".ODS";
  if (ext != ".XLS" && !(kinds == SourceKinds::Workbooks && workbook)) return false;
  if (text::AnsiUpperCase(platform::ExtractFileExt(DstFileName)) != ".DBF") return false;
  const std::string dir = platform::ExtractFilePath(DstFileName);
  return dir.empty() || platform::DirectoryExists(dir);
}

void TConverter::SetXbaseCodePage() {
  ::SetXbaseCodePage(Xbase);
}

void TConverter::RestoreXbaseCodePage() {
  ::RestoreXbaseCodePage(Xbase);
}

void TConverter::EndRun() {
  ADOQuery.Bind({}, nullptr);
  ADOQuery.Close();
  table_.Close();
  if (work_) work_->Close();
  work_.reset();
}

bool TConverter::CreateTempTable() {
  EndRun();
  const std::string path = TempFileName();
  std::unique_ptr<dbf::TableFile> file = ADOQuery.Files->Create(path, TableWaitMs);
  const auto bytes = tempdbf::Bytes();
  if (!file || !file->WriteAt(0, bytes.data(), bytes.size())) {
    const int e = platform::LastError();
    if (file) file->Close();  // what the failed write left stays
    platform::SetLastError(e);
    DebugLog.Print(kTempTableFailed.c_str());
    if (!file && platform::IsHeldElsewhere(e)) {
      DebugLog.Print("%s", kTempTableHeld.c_str());
      runFailure_ = kTempTableHeld;
    } else {
      // Where the table was to be made: the folder is the one the user must look at.
      runFailure_ = failure_text::ExplainRun(
          text::Utf8ToAnsi("рабочая таблица temp.dbf не создана в папке ") +
              platform::PathToAnsi(AppDir),
          platform::SystemErrorText(e));
      DebugLog.Print("%s", runFailure_.c_str());
    }
    return false;
  }
  work_ = std::move(file);
  try {
    table_.Attach(path, *work_);
  } catch (const Exception& e) {
    // The template the program carries is no table: nothing can be written.
    DebugLog.Print("%s", e.what());
    runFailure_ = e.what();
    EndRun();
    return false;
  }
  ADOQuery.Bind(path, &table_);
  return true;
}

void TConverter::SetParam(std::string_view name, const Variant& value) {
  ADOQuery.Parameters.ParamByName(name).Value = value;
}

void TConverter::InsertRow() {
  ADOQuery.ExecSQL();
}

bool TConverter::PublishTable() {
  // Nothing replaces the destination before all of the table is on the disk.
  DstHeldOpen = false;
  std::string reason;
  bool ok = work_ != nullptr;
  if (ok) {
    try {
      table_.Flush();
    } catch (const std::exception& e) {
      ok = false;
      reason = e.what();  // names the table and the system's reason
      // Rows that waited in the buffer are lost with the write: they were not converted.
      RowCount = std::min(RowCount, RecordsWritten());
    }
    if (ok) {
      ok = table_.Close() && work_->Sync() && work_->PublishAs(DstFileName);
      if (!ok) {
        const int code = platform::LastError();
        reason = platform::SystemErrorText(code);
        DstHeldOpen = platform::IsHeldElsewhere(code);
      }
    }
  }
  if (!ok) {
    const std::string path = platform::PathToAnsi(DstFileName);
    DebugLog.Print(kWriteFailed.c_str(), path.c_str());
    if (!reason.empty()) DebugLog.Print(kReason.c_str(), reason.c_str());
    if (DstHeldOpen)
      DebugLog.Print("%s", text::Utf8ToAnsi(texts::HeldOpen(text::AnsiToUtf8(path))).c_str());
    runFailure_ = failure_text::ExplainRun(
        text::Utf8ToAnsi("таблица не записана в ") + platform::PathToAnsi(DstFileName), reason);
    return false;
  }
  // The data reached the disk before the rename: a failure to close it loses nothing.
  EndRun();
  return true;
}

bool TConverter::ConvertSample() {
  RowCount = 0;
  ErrorCount = 0;
  DstHeldOpen = false;
  const RunEnd end{*this};
  if (!CreateTempTable()) return false;
  // The run's constants first, then a stand-in for each cell.
  for (const bool constants : {true, false}) {
    for (const mapping::FieldMap& m : mapping::kFieldMap)
      if ((m.source == mapping::Source::Constant) == constants)
        SetParam(m.param, mapping::FixedValue(m.fixed));
  }
  InsertRow();
  return PublishTable();
}

namespace {

// Rows are converted in blocks of up to this many, on several threads when there are more
// blocks; the first of several is this small. The blocks under way are held at once: for the
// 65,530-row register, blocks of 1,024 rows held 7 MB of records, of 256 rows took 15% longer.
constexpr int kBlockRows = 512;
constexpr int kFirstBlockRows = 256;
// Blocks built while the workbook is read and not yet appended, at most (16 were no faster).
constexpr std::size_t kStreamSlots = 8;
constexpr unsigned kStreamHelpers = 2;

// Where each block of rows starts, and one past the last block, for the rows from `firstRow` up
// to `lastRow`. One block for a small register: no thread is started for it. Otherwise the
// blocks grow from a small first one, so that appending begins soon, to kBlockRows.
std::vector<int> BlockStarts(int firstRow, int lastRow) {
  std::vector<int> blockStart{firstRow};
  for (int size = lastRow - firstRow < kBlockRows ? kBlockRows : kFirstBlockRows;
       blockStart.back() <= lastRow; size = std::min(2 * size, kBlockRows))
    blockStart.push_back(std::min(blockStart.back() + size, lastRow + 1));
  return blockStart;
}

// No spreadsheet application is started any more; the entry is kept in the words users and their
// log readers know.
const std::string kExcelFailed =
    text::Utf8ToAnsi("сбой при инициализации MS Excel. возможно он не установлен.");
const std::string kOpenFailed = text::Utf8ToAnsi("не удаётся открыть документ '%s' +LE");
const std::string kRowFailed = text::Utf8ToAnsi("сбой при преобразовании строки %d { %s }");

}  // namespace

// Converts the rows of a worksheet read in pieces as they come: the reading's thread that joins
// the pieces builds their records with two kept helpers, while a thread of its own appends them,
// so that the table is written while later pieces are read.
class TConverter::RowsAsRead : public xls::cells::RowFeed {
 public:
  explicit RowsAsRead(TConverter& converter) : conv(converter) {}
  void Ready(xls::Sheet& sheet, int rows) override;
  void Restart() override { restarted = true; }
  // Waits for the records handed over to be appended.
  void Finish();

  TConverter& conv;
  int next = kFirstDataRow;  // the first row not yet converted (1-based)
  bool goesOn = true;        // the run goes on after the rows converted
  bool tableFailed = false;
  bool restarted = false;  // what was converted does not count
  // Of the blocks under way, during the reading and after it: the same memory, touched once.
  std::vector<RowBlock> slots;

 private:
  std::size_t recordLength = 0;
  std::optional<parallel::OrderedStream> stream;
};

bool TConverter::Convert() {
  return Run().done;
}

TRunResult TConverter::Run() {
  failures_.clear();
  runFailure_.clear();
  TRunResult result;
  result.done = ConvertWorkbook();
  result.rowCount = RowCount;
  result.errorCount = ErrorCount;
  result.failures = std::move(failures_);
  failures_.clear();
  result.openError = OpenError;
  result.dstHeldOpen = DstHeldOpen;
  result.failure = std::move(runFailure_);
  runFailure_.clear();
  return result;
}

bool TConverter::ConvertWorkbook() {
  RowCount = 0;
  ErrorCount = 0;
  DstHeldOpen = false;
  OpenError.clear();
  const RunEnd end{*this};
  if (!CreateTempTable()) return false;

  Variant excel;
  if (!ExcelStart(excel)) {
    DebugLog.Print("%s", kExcelFailed.c_str());
    runFailure_ = kExcelFailed;
    return false;
  }
  // Rows are converted as the workbook is read; what that says is held until the reading is
  // known to have succeeded, so that a run that cannot read the workbook says only that.
  RowsAsRead asRead(*this);
  holding_ = true;
  const bool opened = ExcelOpen(excel, SrcFileName, {.workers = Workers}, &asRead);
  asRead.Finish();
  holding_ = false;
  if (!opened || asRead.restarted) {
    held_.clear();
    RowCount = 0;
    ErrorCount = 0;
    failures_.clear();
    runFailure_.clear();
  }
  if (!opened) {
    // The entry names the error of the opening, whatever building its text may leave behind.
    const int code = platform::LastError();
    const std::string path = platform::PathToAnsi(SrcFileName);
    platform::SetLastError(code);
    DebugLog.Print(kOpenFailed.c_str(), path.c_str());
    OpenError = ExcelLastError(excel);
    if (OpenError.empty()) OpenError = "?";
    DebugLog.Print(kReason.c_str(), text::Utf8ToAnsi(OpenError).c_str());
    runFailure_ = failure_text::ExplainRun(text::Utf8ToAnsi("не прочитана книга ") + path,
                                           text::Utf8ToAnsi(OpenError));
    // An unreadable source publishes nothing: the destination keeps its table.
    ExcelQuit(excel);
    return false;
  }
  for (const auto& report : held_) report();
  held_.clear();
  bool tableFailed = asRead.tableFailed;
  if (asRead.restarted) {
    // The rows converted while the workbook was read do not count: it was read again whole.
    tableFailed =
        !CreateTempTable() || !ConvertRows(*ExcelSheet(excel), kFirstDataRow, asRead.slots);
  } else if (asRead.goesOn) {
    tableFailed = !ConvertRows(*ExcelSheet(excel), asRead.next, asRead.slots);
  }
  // The workbook's memory is given back while the table reaches the disk.
  const auto close = [&excel] {
    ExcelClose(excel);
    ExcelQuit(excel);
  };
  std::jthread closing;  // joined on every way out
  try {
    closing = std::jthread(close);
  } catch (const std::system_error&) {
    close();  // no thread to be had
  }
  return !tableFailed && PublishTable();
}

void TConverter::RowsAsRead::Ready(xls::Sheet& sheet, int rows) {
  if (restarted) return;
  try {
    // Rows 1 to `rows` (1-based) are whole. Some thousands of them at a time, so that the
    // handing over costs little against the building.
    const unsigned workers = parallel::WorkersOr(conv.Workers);
    if (goesOn && rows - next + 1 >= static_cast<int>(workers) * kBlockRows) {
      const RowRecords records = conv.MakeRowRecords(sheet);
      if (!stream) {
        recordLength = records.RecordLength();
        slots.resize(kStreamSlots);
        // Two helpers beside the joining thread: the reading's own threads keep the other cores
        // busy (one helper or three were slower for the .xls, no different for the others).
        const unsigned threads = workers > 1 ? 1 + std::min(kStreamHelpers, workers - 1) : 0;
        stream.emplace(threads, slots.size(), [this](std::size_t slot) {
          return conv.AppendBlock(slots[slot], recordLength, tableFailed);
        });
      }
      const int first = next;
      const auto pieces = static_cast<std::size_t>((rows - first) / kBlockRows + 1);
      goesOn = stream->Build(pieces, [&](std::size_t k, std::size_t slot) {
        const int from = first + static_cast<int>(k) * kBlockRows;
        records.Build(from, std::min(kBlockRows, rows + 1 - from), slots[slot]);
      });
      next = rows + 1;
    }
    // What is built is let go, and all that comes once the run has ended.
    sheet.ReleaseRowsBefore(goesOn ? next - 1 : rows);
  } catch (...) {
    // Done again from the start once the workbook is read.
    restarted = true;
  }
}

void TConverter::RowsAsRead::Finish() {
  if (!stream) return;
  try {
    if (!stream->Finish()) goesOn = false;
  } catch (...) {
    restarted = true;
  }
}

RowRecords TConverter::MakeRowRecords(const xls::Sheet& sheet) const {
  try {
    return RowRecords(sheet, table_.Builder());
  } catch (const Exception& e) {
    // A table without a mapped field: every row that converts fails with the reason.
    return RowRecords(sheet, e.what());
  }
}

bool TConverter::ConvertRows(const xls::Sheet& sheet, int firstRow, std::vector<RowBlock>& slots) {
  bool tableFailed = false;
  // The run ends at the first empty row at the latest, the one past the sheet's last row.
  ConvertRange(MakeRowRecords(sheet), firstRow, std::max(firstRow, sheet.RowCount() + 1), slots,
               tableFailed);
  return !tableFailed;
}

bool TConverter::ConvertRange(const RowRecords& rows, int firstRow, int lastRow,
                              std::vector<RowBlock>& slots, bool& tableFailed) {
  const std::vector<int> blockStart = BlockStarts(firstRow, lastRow);
  const std::size_t blocks = blockStart.size() - 1;
  const unsigned workers = parallel::WorkersOr(Workers);
  const std::size_t window = std::size_t{workers} + 2;
  // Kept from range to range: new ones would be new memory, a page fault a page.
  if (slots.size() < std::min(window, blocks)) slots.resize(std::min(window, blocks));
  const auto build = [&](std::size_t i) {
    return rows.Build(blockStart[i], blockStart[i + 1] - blockStart[i], slots[i % slots.size()]);
  };
  bool goesOn = true;
  // The caller's thread appends the blocks' records and reports their failed rows, in row order.
  const auto append = [&](std::size_t i) {
    goesOn = AppendBlock(slots[i % slots.size()], rows.RecordLength(), tableFailed);
    return goesOn;
  };
  parallel::Ordered(workers, blocks, slots.size(), build, append);
  return goesOn;
}

bool TConverter::AppendBlock(const RowBlock& block, std::size_t recordLength, bool& tableFailed) {
  const char* record = block.records.data();
  auto error = block.errors.begin();
  int row = block.firstRow;
  for (auto it = block.rows.begin(); it != block.rows.end();) {
    if (*it == RowOutcome::Converted) {
      // The records of consecutive converted rows go in together.
      const auto run = std::find_if(it, block.rows.end(),
                                    [](RowOutcome o) { return o != RowOutcome::Converted; });
      const std::optional<std::size_t> done =
          AppendConverted(record, static_cast<std::size_t>(run - it), row);
      if (!done) {
        tableFailed = true;
        return false;
      }
      record += *done * recordLength;
      row += static_cast<int>(*done);
      it += static_cast<std::ptrdiff_t>(*done);
      continue;
    }
    if (*it == RowOutcome::End) return false;
    ReportFailedRow(*error++);
    if (*it == RowOutcome::FailedLast) return false;
    ++row;
    ++it;
  }
  return true;
}

std::optional<std::size_t> TConverter::AppendConverted(const char* records, std::size_t count,
                                                       int firstRow) {
  std::size_t appended = 0;
  try {
    table_.AppendRecords(records, count, appended);
  } catch (const dbf::IoError& e) {
    // A row can fail, the working table cannot: the run ends here, having converted the
    // rows the table holds.
    Report([entry = std::string(e.what())] { DebugLog.Print("%s", entry.c_str()); });
    runFailure_ = e.what();
    // The rows before it keep their place in the file when they can still be written.
    try {
      table_.Flush();
    } catch (const std::exception&) {
    }
    RowCount = std::min(RowCount + static_cast<std::int32_t>(appended), RecordsWritten());
    return std::nullopt;
  } catch (const std::exception& e) {
    // The table takes no more records (it holds the most the format counts): this row
    // fails, and so may each one after it.
    RowCount += static_cast<std::int32_t>(appended);
    RowFailure failure;
    failure.row = firstRow + static_cast<int>(appended);
    failure.message = e.what();
    ReportFailedRow(failure);
    return appended + 1;
  }
  RowCount += static_cast<std::int32_t>(count);
  return count;
}

void TConverter::ReportFailedRow(const RowFailure& failure) {
  ++ErrorCount;
  failures_.push_back(failure);
  Report([this, failure] {
    DebugLog.Print(kRowFailed.c_str(), failure.row, failure.message.c_str());
    DebugLog.Print("%s", failure_text::Explain(failure).c_str());
    if (OnRowFailed) OnRowFailed(failure);
  });
}

void TConverter::Report(std::function<void()> report) {
  if (holding_)
    held_.push_back(std::move(report));
  else
    report();
}
