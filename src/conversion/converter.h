// Everything a run needs apart from the window: the two paths, the program directory, the
// counters, the insert query and the operations of the two runs. The window's form logic holds
// one; xls2dbf uses one directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adoquery.h"
#include "dbtable.h"
#include "row_failure.h"
#include "table_file.h"
#include "variant.h"
#include "xbase.h"

struct RowBlock;
class RowRecords;

namespace xls::cells {
class Sheet;
}

// What a conversion run did.
struct TRunResult {
  bool done = false;  // the table stands at the destination
  std::int32_t rowCount = 0;
  std::int32_t errorCount = 0;
  std::vector<RowFailure> failures;  // the failed rows, in row order
  std::string openError;             // why the workbook could not be read (UTF-8); "" when it could
  bool dstHeldOpen = false;  // another program holds the destination open; it was left as it was
  std::string failure;       // why the run failed as a whole (1251, failure_text); "" when done
};

class TConverter {
 public:
  TConverter();
  virtual ~TConverter() { EndRun(); }

  // Source workbook and destination table, as given (native paths).
  std::string SrcFileName;
  std::string DstFileName;
  // The folder of the working table, with its trailing separator: the executable's, or the
  // user's own where that cannot be written (workfolder::For), as for the log.
  std::string AppDir;
  std::int32_t RowCount = 0;
  std::int32_t ErrorCount = 0;
  TADOQuery ADOQuery;
  // The dBase driver's settings found at start (OldDataCodePage, OldBde), put back at exit.
  TXbaseSaved Xbase;

  // How long a run waits for the working table while another run (of this or another process)
  // holds it, before it fails.
  int TableWaitMs = 10000;

  // Threads a run reads the workbook and builds its records on; 0: as many as the machine
  // offers, 1: all on the caller's thread. The table is the same whatever their number.
  unsigned Workers = 0;

  // Why the last conversion run could not open its workbook (UTF-8); empty when it could.
  std::string OpenError;
  // The last run's table could not replace the destination: another program holds it open.
  bool DstHeldOpen = false;

  // Called for each failed row, in row order; lets a front end list the failures. Optional.
  std::function<void(const RowFailure& failure)> OnRowFailed;

  // Which sources CheckFileNames accepts: the command line's test takes .xls files only; the
  // window's convert button every workbook the reader reads (.xls, .xlsx, .xlsm, .ods).
  enum class SourceKinds { Xls, Workbooks };
  // The source is an existing file of those kinds, the destination a .dbf in an existing
  // directory.
  bool CheckFileNames(SourceKinds kinds = SourceKinds::Xls) const;
  // Points the query at AppDir.
  void SetConnection();

  // The conversion run: every row of the source workbook from row 6 to the first empty one.
  TRunResult Run();
  // The same, telling only whether the table was published.
  bool Convert();
  // The command-line run: one record of fixed sample values.
  bool ConvertSample();

  // Switches the dBase driver's code-page settings for the life of the program and back.
  void SetXbaseCodePage();
  void RestoreXbaseCodePage();

  bool CreateTempTable();
  void SetParam(std::string_view name, const Variant& value);
  void InsertRow();
  bool PublishTable();

  std::string TempFileName() const { return AppDir + "temp.dbf"; }

 private:
  class RowsAsRead;
  // The rows of the open sheet from `firstRow` down to the first empty one into the working
  // table; false when the table failed.
  bool ConvertRows(const xls::cells::Sheet& sheet, int firstRow, std::vector<RowBlock>& slots);
  // The same for rows [firstRow, lastRow] (1-based): whether the run goes on after them.
  // `slots` hold the blocks under way.
  bool ConvertRange(const RowRecords& rows, int firstRow, int lastRow, std::vector<RowBlock>& slots,
                    bool& tableFailed);
  RowRecords MakeRowRecords(const xls::cells::Sheet& sheet) const;
  // Appends a built block's records and reports its failed rows, in row order; false when the
  // run ends with it (`tableFailed` tells whether the working table failed).
  bool AppendBlock(const RowBlock& block, std::size_t recordLength, bool& tableFailed);
  // Appends the records of `count` converted rows from row `firstRow` on: how many of them it
  // dealt with (one past the row the table refused, if any); none when the working table failed.
  std::optional<std::size_t> AppendConverted(const char* records, std::size_t count, int firstRow);
  bool ConvertWorkbook();
  void ReportFailedRow(const RowFailure& failure);
  // Runs `report` (a log entry, a call of OnRowFailed), or holds it while holding_.
  void Report(std::function<void()> report);
  std::int32_t RecordsWritten() const { return static_cast<std::int32_t>(table_.RecordsWritten()); }
  // Writes what the working table has not yet received and lets go of it.
  void EndRun();
  // Ends the run on every way out of it.
  struct RunEnd {
    TConverter& conv;
    ~RunEnd() { conv.EndRun(); }
  };

  // The working table's file and the table over it, held from CreateTempTable to the end of the
  // run. The conversion run appends to the table itself; the sample run through the query.
  std::unique_ptr<dbf::TableFile> work_;
  dbf::Table table_;
  // What the run under way found wrong, for its result.
  std::vector<RowFailure> failures_;
  std::string runFailure_;
  // While the workbook is read, rows converted meanwhile report only once it was read.
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
};
