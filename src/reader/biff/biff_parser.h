// The parser of an Excel 5.0-2003 workbook stream behind ReadFirstWorksheet, in three files:
// the workbook globals and the run (biff_reader.cpp), the shared strings (biff_strings.cpp), and
// a worksheet's cell records, read whole or in pieces on several threads (biff_cells.cpp).
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "biff.h"
#include "code_page.h"
#include "compound_file.h"
#include "decryptor.h"
#include "le.h"
#include "number_format.h"
#include "parallel.h"
#include "read_options.h"
#include "record_reader.h"
#include "row_feed.h"
#include "sheet.h"
#include "stream.h"

namespace xls::biff {

using cells::CellKind;
using cells::NumberKind;
using cells::Sheet;
using cells::TextTable;
using container::ErrorCode;
using container::Fail;
using container::ReadOptions;
using container::Status;

constexpr int kDefaultCodePage = 1252;
// Days from 1900-01-00 to 1904-01-01 (Excel's 1904 system counts from 1904-01-01 = 0).
constexpr double kDate1904Offset = 1462.0;
// The automation date type ends with 9999-12-31.
constexpr double kDateLimit = 2958466.0;

// "0x" and four hexadecimal digits, for a record identifier in a refusal.
std::string Hex16(std::uint16_t v);
// The number an RK value (of an RK or MULRK record) stands for.
double RkValue(std::uint32_t rk);

// Records that go with the one before them: a piece never starts with one.
bool FollowsRecord(std::uint16_t id);

// Records that fill a worksheet's cell table, where pieces start: a run of them tells where
// records begin in the middle of the table.
bool CellTableRecord(std::uint16_t id);

// Copies of the workbook stream for the threads that read it at once, each with a window of its
// own: a reader borrows one and gives it back, so that there are no more copies (and windows to
// fill) than threads that read together.
class StreamPool {
 public:
  explicit StreamPool(const Stream& stream) : pristine_(stream) {}

  class Lease {
   public:
    explicit Lease(StreamPool& pool) : pool_(pool), stream_(pool.Take()) {}
    ~Lease() { pool_.Give(std::move(stream_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Stream& operator*() { return *stream_; }

   private:
    StreamPool& pool_;
    std::unique_ptr<Stream> stream_;
  };

 private:
  std::unique_ptr<Stream> Take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto stream = std::move(free_.back());
        free_.pop_back();
        return stream;
      }
    }
    return std::make_unique<Stream>(pristine_);  // nobody reads the pristine copy
  }
  void Give(std::unique_ptr<Stream> stream) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      free_.push_back(std::move(stream));
    } catch (...) {  // no room to keep it: it goes
    }
  }

  const Stream pristine_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Stream>> free_;
};

class BiffParser {
 public:
  // `options` must outlive the parser: its password, workers and size of the pieces.
  BiffParser(Stream& stream, Sheet& sheet, const ReadOptions& options)
      : stream_(stream),
        records_(stream),
        sheet_(sheet),
        options_(options),
        workers_(parallel::WorkersOr(options.workers)),
        min_piece_(std::max<std::uint64_t>(options.sheet_piece_bytes, 1)) {}

  // One piece of a worksheet, read from `stream` (a copy of the workbook's own) into a sheet of
  // its own with the workbook globals that `workbook` read.
  BiffParser(Stream& stream, Sheet& sheet, const BiffParser& workbook)
      : stream_(stream),
        records_(stream),
        sheet_(sheet),
        options_(workbook.options_),
        workers_(workbook.workers_),
        min_piece_(workbook.min_piece_),
        piece_(true),
        biff8_(workbook.biff8_),
        code_page_(workbook.code_page_),
        date1904_(workbook.date1904_),
        xf_kinds_(workbook.xf_kinds_) {
    if (workbook.sheet_decryptor_) {
      decryptor_ = workbook.sheet_decryptor_->Clone();
      records_.SetDecryptor(decryptor_.get());
    }
  }

  Status Run();

  // The same as Run, with the shared strings read on one thread while the worksheet's records
  // are read in pieces on others; or, with a `feed`, the shared strings first, then the
  // worksheet's pieces, whose rows are handed to it as they are joined. False when the workbook
  // must be read by Run instead: on any failure (Run then gives the refusal it always gives; the
  // feed was told to restart), and for two shared string tables.
  bool RunInPieces(cells::RowFeed* feed = nullptr);

 private:
  static constexpr std::uint32_t kNoText = 0xFFFFFFFF;
  static constexpr std::uint64_t kNoSst = UINT64_MAX;
  static constexpr std::uint64_t kNoLimit = UINT64_MAX;
  static constexpr std::uint32_t kOwnText = Sheet::kOwnText;
  // How many records in a row must look like a cell table's to take a place for a record start.
  static constexpr int kPlausibleRun = 16;

  struct Piece {
    Sheet sheet;
    Status status;
    std::uint64_t start = 0;  // stream position of its first record
    std::uint64_t end = 0;    // of the record after its last one
    bool sheet_end = false;   // the sheet ends in it
    bool dialog = false;
    std::uint64_t sst_refs = 0;
  };

  // Adds the cells of pieces[cells_from..] to the sheet. The pieces' own texts join the table
  // in the order the records hold them, as Run adds them.
  void JoinPieces(std::vector<Piece>& pieces, std::size_t cells_from);

  static Status Damaged(const RecordReader& records, const std::string& what) {
    return Fail(ErrorCode::BadWorkbook, what + " (запись " + Hex16(records.Id()) +
                                            ", смещение в потоке " +
                                            std::to_string(records.Offset()) + ")");
  }
  Status Damaged(const std::string& what) const { return Damaged(records_, what); }
  Status Truncated() const {
    return Fail(ErrorCode::BadWorkbook, "запись выходит за конец потока книги");
  }

  Status ReadBof(bool globals);

  Status ReadGlobals();

  void ReadFormat(std::span<const std::uint8_t> d);

  void ComputeXfKinds();

  // A BIFF8 string inside one record: length (2), flags (1), [runs (2)], [phonetic size (4)],
  // characters. Characters missing at the record's end are left out.
  static bool ReadUnicode(std::span<const std::uint8_t> d, std::size_t at, std::u16string& out);

  // A BIFF5 string: length (2), 8-bit characters in the workbook's code page.
  Status ReadByteString(std::span<const std::uint8_t> d, std::size_t at, std::u16string& out);

  // A reader of the shared string table deferred by RunInPieces, through a borrowed stream.
  struct SstReader {
    SstReader(const BiffParser& workbook, StreamPool& streams) : stream(streams), records(*stream) {
      if (workbook.sst_decryptor_) {
        decryptor = workbook.sst_decryptor_->Clone();
        records.SetDecryptor(decryptor.get());
      }
    }
    StreamPool::Lease stream;
    RecordReader records;
    std::unique_ptr<RecordDecryptor> decryptor;
  };

  // The shared string table deferred by RunInPieces: read on several threads from the places
  // where each few thousand strings begin, which its index (EXTSST) tells or, failing that, a
  // walk over its strings on one thread finds.
  Status ReadDeferredSst(StreamPool& streams);

  // Where string `first` of the shared string table begins: `pos` bytes into the data of the
  // record whose header is at stream position `record`.
  struct SstPlace {
    std::uint64_t record;
    std::size_t pos;
    std::uint32_t first;
  };
  // Places every `step` strings or so from the index, after `start`, the table's first; empty
  // without a usable index.
  std::vector<SstPlace> IndexedSstPlaces(const SstPlace& start, std::uint32_t count,
                                         std::uint32_t step) const;
  // Reads strings [places[k].first, places[k + 1].first) from each place on a thread of its
  // own, the last up to `total`, into the sheet's table. With `check`, each run must end where
  // the next place says the next string begins. False when a run falls short or ends elsewhere;
  // nothing is added then.
  bool ReadSstFrom(StreamPool& streams, const std::vector<SstPlace>& places, std::uint32_t total,
                   bool check);

  // Room for the strings of a table that claims `count`: a string takes at least its 3-byte
  // header, so a count beyond what the rest of the stream can hold is a lie.
  std::uint32_t SstReserve(std::uint32_t count, const RecordReader& records) const;

  Status ReadSst(RecordReader& records);

  // Reads up to `n` strings of the shared string table from `data` into `texts`, or passes
  // over them when it is null. Returns how many, one cut short by the table's end counted:
  // fewer than `n` when the table ends.
  static std::uint32_t ReadStrings(ContinuedData& data, std::uint32_t n, TextTable* texts);

  // The number of text `s` in the sheet's table, added when new; in a piece, of the piece's own.
  std::uint32_t Intern(std::u16string_view s) {
    const std::uint32_t own = piece_ ? kOwnText : 0;
    if (s.empty()) {
      if (empty_text_ == kNoText) empty_text_ = sheet_.Texts().Add({});
      return empty_text_ | own;
    }
    if (const auto it = interned_.find(s); it != interned_.end()) return it->second | own;
    const std::uint32_t i = sheet_.Texts().Add(s);
    interned_.emplace(sheet_.Texts().At(i), i);
    return i | own;
  }

  void AddNumber(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double value) {
    const NumberKind kind = xf < xf_kinds_.size() ? xf_kinds_[xf] : NumberKind::Number;
    const auto c = static_cast<std::uint8_t>(col);
    if (kind == NumberKind::Date) {
      // Serials pass unchanged, 1900 leap-year quirk included, as the spreadsheet's own
      // cell value does; the 1904 system is shifted onto the 1900 one.
      const double serial = value + (date1904_ ? kDate1904Offset : 0.0);
      if (value >= 0 && serial < kDateLimit)
        return sheet_.AddNumber(row, c, CellKind::Date, serial);
    } else if (kind == NumberKind::Currency) {
      return sheet_.AddNumber(row, c, CellKind::Currency, value);
    }
    sheet_.AddNumber(row, c, CellKind::Number, value);
  }

  Status ReadCellText(std::span<const std::uint8_t> d, std::u16string& text);

  // The text result of a formula: a STRING record after the FORMULA, past any shared-formula,
  // array or table record. Without one the result reads as a zero-length text.
  Status ReadFormulaString(std::u16string& text);

  Status ReadSheet(std::uint32_t pos, bool& dialog);

  // A worksheet's records from the reader's place on, to its EOF or the end of the stream, or
  // (in a piece) to the first record at `limit` or later where another piece may start: at
  // return, `limit_reached_` says which.
  Status ReadSheetRecords(bool& dialog, std::uint64_t limit = kNoLimit);

  // The least size of a cell record that ReadCell reads, 0 for any other record.
  static constexpr std::size_t MinCellSize(std::uint16_t id) {
    switch (id) {
      case kNumber:
        return kNumberSize;
      case kRk:
        return kRkSize;
      case kLabelSst:
        return kLabelSstSize;
      case kBoolErr:
        return kBoolErrSize;
      case kFormula:
        return kFormulaMinSize;
      case kLabel:
      case kRString:
        return kCellHeaderSize;
      case kMulRk:
        return kMulRkFixedSize;
      default:
        return 0;
    }
  }

  // A FORMULA record's cached result: a number, or a text, a boolean, an error or an empty text.
  Status AddFormula(std::uint16_t row, std::uint16_t col, std::uint16_t xf,
                    std::span<const std::uint8_t> d);

  // Inline in the record loops: it runs for every record of the sheet.
  [[gnu::always_inline]] Status ReadCell(std::uint16_t id);

  // The worksheets in order, each read in pieces into `pieces` until one is no dialog sheet;
  // the pieces of that one start at `cells_from`. False: read them the plain way.
  bool ReadSheetsInPieces(StreamPool& streams, std::vector<Piece>& pieces, std::size_t& cells_from);

  // Whether records seem to start at `pos`: a run of cell-table records, the first of which
  // may start a piece, chained by their lengths.
  static bool Plausible(Stream& stream, std::uint64_t pos);

  // Piece `p`: the records from the first place at or after `from` where they seem to start
  // (checked later against where the piece before ends), up to `limit`.
  void ReadPiece(StreamPool& streams, Piece& p, std::uint64_t from, bool guess,
                 std::uint64_t limit);

  // The worksheet whose BOF is at `pos`, cut into pieces of equal size whose records are read
  // on several threads. A piece but the first guesses where its first record starts and reads
  // on past its end to where the next may start; in order, each piece must start where the one
  // before ended, and one that does not is read again from there. The pieces of a dialog sheet
  // end with the one that says so. False: the sheet must be read the plain way (it is damaged).
  bool ReadSheetInPieces(StreamPool& streams, std::uint32_t pos, bool& dialog,
                         std::vector<Piece>& pieces);

  // Piece `p` of a worksheet, its turn come, where the piece before ended at `at`: read again
  // from there when it guessed another start, then joined to the sheet and its rows fed when
  // there is a feed. Goes on to `at` for the next piece; false when the sheet must be read the
  // plain way.
  bool UsePiece(StreamPool& streams, Piece& p, std::uint64_t& at, std::uint64_t limit);

  Stream& stream_;
  RecordReader records_;
  Sheet& sheet_;
  const ReadOptions& options_;
  const unsigned workers_;
  const std::uint64_t min_piece_;  // the least bytes of a piece of a worksheet
  bool piece_ = false;             // reads one piece of a worksheet
  std::unique_ptr<RecordDecryptor> decryptor_;
  // For RunInPieces: the shared string table's record, read apart, and the decryptors in force
  // at it and after the globals.
  bool defer_sst_ = false;
  bool two_ssts_ = false;
  std::uint64_t sst_at_ = kNoSst;
  const RecordDecryptor* sst_decryptor_ = nullptr;
  std::vector<std::uint8_t> ext_sst_;  // the data of the index of the table
  const RecordDecryptor* sheet_decryptor_ = nullptr;
  cells::RowFeed* feed_ = nullptr;
  bool fed_ = false;  // pieces joined the sheet through the feed
  // In a piece: one past the highest shared string it refers to; whether it stopped at its limit.
  std::uint64_t sst_refs_ = 0;
  bool limit_reached_ = false;
  bool biff8_ = true;
  int code_page_ = kDefaultCodePage;
  bool date1904_ = false;
  std::unordered_map<std::uint16_t, NumberKind> formats_;
  std::vector<std::uint16_t> xf_formats_;
  std::vector<NumberKind> xf_kinds_;
  // The shared strings are texts sst_first_ .. sst_first_ + sst_count_ - 1 of the sheet.
  std::uint32_t sst_first_ = 0;
  std::uint32_t sst_count_ = 0;
  std::vector<std::uint32_t> worksheets_;
  std::unordered_map<std::u16string_view, std::uint32_t> interned_;
  std::uint32_t empty_text_ = kNoText;
};

}  // namespace xls::biff
