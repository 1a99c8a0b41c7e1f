#include "workbook_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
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
#include "record_reader.h"

namespace xls {
namespace {

using namespace biff;

constexpr int kDefaultCodePage = 1252;
// Days from 1900-01-00 to 1904-01-01 (Excel's 1904 system counts from 1904-01-01 = 0).
constexpr double kDate1904Offset = 1462.0;
// The automation date type ends with 9999-12-31.
constexpr double kDateLimit = 2958466.0;

std::string Hex16(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 0xF];
  return s;
}

double RkValue(std::uint32_t rk) {
  // Bit 1: a 30-bit integer, else the top 30 bits of a double; bit 0: divide by 100.
  constexpr std::uint32_t kRkInteger = 0x2;
  constexpr std::uint32_t kRkTimes100 = 0x1;
  double v;
  if (rk & kRkInteger) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & ~std::uint32_t{3}) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & kRkTimes100) ? v / 100.0 : v;
}

// A worksheet is read in pieces of at least this many bytes of records, two pieces for each
// worker; a smaller workbook stream is read on one thread.
constexpr std::size_t kMinPieceBytes = 512 * 1024;
std::atomic<std::size_t> min_piece_bytes{kMinPieceBytes};

// Records that go with the one before them: a piece never starts with one.
bool FollowsRecord(std::uint16_t id) {
  return id == kContinue || id == kString || id == kShrFmla || id == kArray || id == kTable;
}

// Records that fill a worksheet's cell table, where pieces start: a run of them tells where
// records begin in the middle of the table.
bool CellTableRecord(std::uint16_t id) {
  switch (id) {
    case kFormula:
    case kContinue:
    case kMulRk:
    case kMulBlank:
    case kRString:
    case kLabelSst:
    case kBlank:
    case kNumber:
    case kLabel:
    case kBoolErr:
    case kString:
    case kRow:
    case kDbCell:
    case kArray:
    case kTable:
    case kRk:
    case kShrFmla:
      return true;
    default:
      return false;
  }
}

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

class WorkbookParser {
 public:
  WorkbookParser(Stream& stream, Sheet& sheet, std::u16string_view password)
      : stream_(stream), records_(stream), sheet_(sheet), password_(password) {}

  // One piece of a worksheet, read from `stream` (a copy of the workbook's own) into a sheet of
  // its own with the workbook globals that `workbook` read.
  WorkbookParser(Stream& stream, Sheet& sheet, const WorkbookParser& workbook)
      : stream_(stream),
        records_(stream),
        sheet_(sheet),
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

  Status Run() {
    if (Status s = ReadGlobals(); !s.ok()) return s;
    for (std::uint32_t pos : worksheets_) {
      bool dialog = false;
      if (Status s = ReadSheet(pos, dialog); !s.ok()) return s;
      if (!dialog) break;
      sheet_.ClearCells();
    }
    sheet_.Finish();
    return Status::Ok();
  }

  // The same as Run, with the shared strings read on one thread while the worksheet's records
  // are read in pieces on others. False when the workbook must be read by Run instead: on any
  // failure (Run then gives the refusal it always gives), and for two shared string tables.
  bool RunInPieces() {
    if (sheet_.Texts().Size() != 0 || sheet_.CellCount() != 0) return false;
    defer_sst_ = true;
    if (!ReadGlobals().ok() || two_ssts_) return false;
    sheet_decryptor_ = decryptor_.get();
    // Each thread reads through a stream of its own, borrowed from these.
    StreamPool streams(stream_);
    Status sst = Status::Ok();
    bool sheets = false;
    bool joined = false;
    std::vector<Piece> pieces;
    std::size_t cells_from = 0;  // the pieces before it belong to dialog sheets
    parallel::For(2, [&](std::size_t task) {
      if (task == 0) {
        sst = ReadDeferredSst(streams);
        return;
      }
      sheets = ReadSheetsInPieces(streams, pieces, cells_from);
      // Without texts of their own, the pieces are joined while the shared strings are read
      // (a shared string's number that could pass for an own text's fails the check after).
      joined = sheets && std::all_of(pieces.begin(), pieces.end(), [](Piece& p) {
                 return p.sheet.Texts().Size() == 0 && p.sst_refs <= kOwnText;
               });
      if (joined) JoinPieces(pieces, cells_from);
    });
    if (!sst.ok() || !sheets || sst_count_ >= kOwnText) return false;
    for (const Piece& p : pieces)
      if (p.sst_refs > sst_count_) return false;
    if (!joined) JoinPieces(pieces, cells_from);
    sheet_.Finish();
    return true;
  }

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
  void JoinPieces(std::vector<Piece>& pieces, std::size_t cells_from) {
    std::vector<std::vector<std::uint32_t>> own(pieces.size());
    std::vector<Sheet*> sheets;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      TextTable& texts = pieces[k].sheet.Texts();
      own[k].resize(texts.Size());
      for (std::uint32_t i = 0; i < own[k].size(); ++i) own[k][i] = Intern(texts.At(i));
      if (k < cells_from) continue;
      sheets.push_back(&pieces[k].sheet);
    }
    sheet_.Append(sheets, std::span(own).subspan(cells_from));
  }

  static Status Damaged(const RecordReader& records, const std::string& what) {
    return Fail(ErrorCode::BadWorkbook, what + " (запись " + Hex16(records.Id()) +
                                            ", смещение в потоке " +
                                            std::to_string(records.Offset()) + ")");
  }
  Status Damaged(const std::string& what) const { return Damaged(records_, what); }
  Status Truncated() const {
    return Fail(ErrorCode::BadWorkbook, "запись выходит за конец потока книги");
  }

  Status ReadBof(bool globals) {
    const auto r = records_.Next();
    if (r == RecordReader::Result::Truncated) return Truncated();
    if (r == RecordReader::Result::End) return Fail(ErrorCode::BadWorkbook, "поток книги пуст");
    const std::uint16_t id = records_.Id();
    if (id == kBof2 || id == kBof3 || id == kBof4) return Fail(ErrorCode::OldFormat);
    const auto d = records_.Data();
    if (id != kBof || d.size() < kBofMinSize) return Damaged("нет записи BOF");
    const std::uint16_t version = Le16(d, 0);
    if (globals) {
      if (version == kVersionBiff8)
        biff8_ = true;
      else if (version == kVersionBiff5)
        biff8_ = false;
      else
        return Fail(ErrorCode::OldFormat, "версия BOF " + Hex16(version));
      if (Le16(d, 2) != kSubstreamGlobals) return Damaged("нет общих данных книги");
    }
    return Status::Ok();
  }

  Status ReadGlobals() {
    if (Status s = ReadBof(true); !s.ok()) return s;
    while (true) {
      const auto r = records_.Next();
      if (r == RecordReader::Result::Truncated) return Truncated();
      if (r == RecordReader::Result::End)
        return Fail(ErrorCode::BadWorkbook, "у общих данных книги нет записи EOF");
      const auto d = records_.Data();
      switch (records_.Id()) {
        case kEof:
          ComputeXfKinds();
          return Status::Ok();
        case kFilePass:
          // Only the first counts: records after it are already decrypted.
          if (!decryptor_) {
            if (Status s = MakeDecryptor(d, biff8_, password_, decryptor_); !s.ok()) return s;
            records_.SetDecryptor(decryptor_.get());
          }
          break;
        case kCodePage:
          if (d.size() >= 2) code_page_ = Le16(d, 0);
          break;
        case kDateMode:
          if (d.size() >= 2) date1904_ = Le16(d, 0) != 0;
          break;
        case kFormat:
          ReadFormat(d);
          break;
        case kXf:
          if (d.size() >= kXfMinSize) xf_formats_.push_back(Le16(d, kXfFormatAt));
          break;
        case kSst:
          if (!biff8_) break;
          if (defer_sst_) {
            // Read later, from here and with the decryptor of here.
            two_ssts_ = two_ssts_ || sst_at_ != kNoSst;
            sst_at_ = records_.Offset();
            sst_decryptor_ = decryptor_.get();
            records_.SkipContinues();
            break;
          }
          if (Status s = ReadSst(records_); !s.ok()) return s;
          break;
        case kBoundSheet:
          if (d.size() >= kBoundSheetMinSize && d[kBoundSheetTypeAt] == kSheetTypeWorksheet)
            worksheets_.push_back(Le32(d, 0));
          break;
        default:
          break;
      }
    }
  }

  void ReadFormat(std::span<const std::uint8_t> d) {
    std::u16string text;
    if (d.size() < 3) return;
    const std::uint16_t index = Le16(d, 0);
    if (biff8_) {
      if (!ReadUnicode(d, 2, text)) return;
    } else {
      const std::size_t n = std::min<std::size_t>(d[2], d.size() - 3);
      const char16_t* table = CodePageTable(code_page_);
      if (!table) table = CodePageTable(kDefaultCodePage);
      AppendDecoded(table, d.subspan(3, n), text);
    }
    formats_[index] = ClassifyFormat(text);
  }

  void ComputeXfKinds() {
    xf_kinds_.reserve(xf_formats_.size());
    for (std::uint16_t f : xf_formats_) {
      const auto it = formats_.find(f);
      xf_kinds_.push_back(it != formats_.end() ? it->second : BuiltInFormatKind(f));
    }
  }

  // A BIFF8 string inside one record: length (2), flags (1), [runs (2)], [phonetic size (4)],
  // characters. Characters missing at the record's end are left out.
  static bool ReadUnicode(std::span<const std::uint8_t> d, std::size_t at, std::u16string& out) {
    if (d.size() < at + 3) return false;
    const std::size_t count = Le16(d, at);
    const std::uint8_t flags = d[at + 2];
    at += 3;
    if (flags & kStrRichText) at += 2;
    if (flags & kStrPhonetic) at += 4;
    if (at > d.size()) return false;
    const std::size_t width = (flags & kStrHighByte) ? 2 : 1;
    const std::size_t n = std::min(count, (d.size() - at) / width);
    if (width == 2)
      AppendUtf16Le(d.subspan(at, 2 * n), out);
    else
      AppendLatin1(d.subspan(at, n), out);
    return true;
  }

  // A BIFF5 string: length (2), 8-bit characters in the workbook's code page.
  Status ReadByteString(std::span<const std::uint8_t> d, std::size_t at, std::u16string& out) {
    if (d.size() < at + 2) return Damaged("запись слишком короткая");
    const char16_t* table = CodePageTable(code_page_);
    if (!table)
      return Fail(ErrorCode::UnsupportedCodePage,
                  "текст BIFF5 в кодовой странице " + std::to_string(code_page_));
    const std::size_t n = std::min<std::size_t>(Le16(d, at), d.size() - at - 2);
    AppendDecoded(table, d.subspan(at + 2, n), out);
    return Status::Ok();
  }

  // A reader of the shared string table deferred by RunInPieces, through a borrowed stream.
  struct SstReader {
    SstReader(const WorkbookParser& workbook, StreamPool& streams)
        : stream(streams), records(*stream) {
      if (workbook.sst_decryptor_) {
        decryptor = workbook.sst_decryptor_->Clone();
        records.SetDecryptor(decryptor.get());
      }
    }
    StreamPool::Lease stream;
    RecordReader records;
    std::unique_ptr<RecordDecryptor> decryptor;
  };

  // The shared string table deferred by RunInPieces: its strings are walked on one thread to
  // find where each few thousand begin, then read from those places on several.
  Status ReadDeferredSst(StreamPool& streams) {
    if (sst_at_ == kNoSst) return Status::Ok();
    struct Place {
      std::uint64_t record;  // stream position of the record
      std::size_t pos;       // in its data
      std::uint32_t first;   // the number of the string that starts there
    };
    std::vector<Place> places;
    std::uint32_t total = 0;
    {
      SstReader walk(*this, streams);
      RecordReader& records = walk.records;
      records.Seek(sst_at_);
      if (records.Next() != RecordReader::Result::Record) return Truncated();
      const auto d = records.Data();
      if (d.size() < 8) return Damaged(records, "таблица общих строк слишком короткая");
      const std::uint32_t count = Le32(d, 4);
      const std::uint32_t step = std::max<std::uint32_t>(
          SstReserve(count, records) / parallel::Workers() + 1,
          static_cast<std::uint32_t>(std::min<std::size_t>(
              min_piece_bytes.load(std::memory_order_relaxed) / 16 + 1, UINT32_MAX)));
      ContinuedData data(records, 8);
      while (true) {
        places.push_back({records.Offset(), data.Pos(), total});
        const std::uint32_t n = std::min(step, count - total);
        const std::uint32_t got = ReadStrings(data, n, nullptr);
        total += got;
        if (got < n || total == count) break;
      }
      if (data.Truncated()) return Truncated();
    }
    std::vector<TextTable> tables(places.size());
    std::vector<std::uint8_t> failed(places.size());
    parallel::For(places.size(), [&](std::size_t k) {
      SstReader reader(*this, streams);
      reader.records.Seek(places[k].record);
      const std::uint32_t n =
          (k + 1 < places.size() ? places[k + 1].first : total) - places[k].first;
      failed[k] = reader.records.Next() != RecordReader::Result::Record;
      if (failed[k]) return;
      ContinuedData data(reader.records, places[k].pos);
      tables[k].Reserve(n);
      failed[k] = ReadStrings(data, n, &tables[k]) != n || data.Truncated();
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
      return Fail(ErrorCode::BadWorkbook,
                  "общие строки прочитаны по-разному");  // the source failed
    TextTable& texts = sheet_.Texts();
    sst_first_ = static_cast<std::uint32_t>(texts.Size());
    for (TextTable& t : tables) texts.Append(std::move(t));
    sst_count_ = total;
    return Status::Ok();
  }

  // Room for the strings of a table that claims `count`: a string takes at least its 3-byte
  // header, so a count beyond what the rest of the stream can hold is a lie.
  std::uint32_t SstReserve(std::uint32_t count, const RecordReader& records) const {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, (stream_.Size() - records.Position()) / 3 + 1));
  }

  Status ReadSst(RecordReader& records) {
    const auto d = records.Data();
    if (d.size() < 8) return Damaged(records, "таблица общих строк слишком короткая");
    const std::uint32_t count = Le32(d, 4);
    ContinuedData data(records, 8);
    TextTable& texts = sheet_.Texts();
    texts.Reserve(SstReserve(count, records));
    sst_first_ = static_cast<std::uint32_t>(texts.Size());
    sst_count_ = ReadStrings(data, count, &texts);
    if (data.Truncated()) return Truncated();
    return Status::Ok();
  }

  // Reads up to `n` strings of the shared string table from `data` into `texts`, or passes
  // over them when it is null. Returns how many, one cut short by the table's end counted:
  // fewer than `n` when the table ends.
  static std::uint32_t ReadStrings(ContinuedData& data, std::uint32_t n, TextTable* texts) {
    std::u16string s;  // one buffer for every string read
    std::uint32_t i = 0;
    while (i < n) {
      if (!texts) {
        // Passing over a string that lies whole in the current record takes a few steps.
        const auto rest = data.Rest();
        if (rest.size() >= 3) {
          const std::uint8_t flags = rest[2];
          std::uint64_t at = 3 + std::uint64_t{Le16(rest, 0)} * ((flags & kStrHighByte) ? 2 : 1);
          std::size_t fields = 3;
          if ((flags & kStrRichText) && rest.size() >= fields + 2) {
            at += 2 + std::uint64_t{Le16(rest, fields)} * kRichRunSize;
            fields += 2;
          } else if (flags & kStrRichText) {
            at = UINT64_MAX;
          }
          if ((flags & kStrPhonetic) && rest.size() >= fields + 4) {
            at += 4 + std::uint64_t{Le32(rest, fields)};
          } else if (flags & kStrPhonetic) {
            at = UINT64_MAX;
          }
          if (at <= rest.size()) {
            data.Take(static_cast<std::size_t>(at));
            ++i;
            continue;
          }
        }
      }
      std::array<std::uint8_t, 3> head{};
      if (!data.Bytes(head)) break;  // fewer strings than announced: keep those read
      const std::size_t chars = Le16(head, 0);
      const std::uint8_t flags = head[2];
      std::array<std::uint8_t, 2> runs{};
      std::array<std::uint8_t, 4> phonetic{};
      if ((flags & kStrRichText) && !data.Bytes(runs)) break;
      if ((flags & kStrPhonetic) && !data.Bytes(phonetic)) break;
      const bool high_byte = (flags & kStrHighByte) != 0;
      bool complete = true;
      if (!texts) {
        complete = data.Chars(chars, high_byte, nullptr);
      } else if (std::span<const std::uint8_t> here; data.CharsHere(chars, high_byte, here)) {
        // The usual string, whole inside one record: converted from where it lies.
        high_byte ? texts->AddUtf16Le(here) : texts->AddLatin1(here);
      } else {
        s.clear();
        s.reserve(chars);
        complete = data.Chars(chars, high_byte, &s);
        texts->Add(s);
      }
      ++i;
      if (!complete) break;
      const std::uint64_t extra = std::uint64_t{Le16(runs, 0)} * kRichRunSize + Le32(phonetic, 0);
      if (!data.Skip(extra)) break;
    }
    return i;
  }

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

  Status ReadCellText(std::span<const std::uint8_t> d, std::u16string& text) {
    if (biff8_) {
      if (!ReadUnicode(d, kCellHeaderSize, text)) return Damaged("запись слишком короткая");
      return Status::Ok();
    }
    return ReadByteString(d, kCellHeaderSize, text);
  }

  // The text result of a formula: a STRING record after the FORMULA, past any shared-formula,
  // array or table record. Without one the result reads as a zero-length text.
  Status ReadFormulaString(std::u16string& text) {
    std::uint16_t id = 0;
    while (true) {
      if (!records_.PeekId(id)) return Status::Ok();
      if (id != kShrFmla && id != kArray && id != kTable) break;
      if (records_.Next() != RecordReader::Result::Record) return Truncated();
    }
    if (id != kString) return Status::Ok();
    if (records_.Next() != RecordReader::Result::Record) return Truncated();
    const auto d = records_.Data();
    if (!biff8_) return ReadByteString(d, 0, text);
    if (d.size() < 3) return Damaged("запись слишком короткая");
    const std::size_t chars = Le16(d, 0);
    ContinuedData data(records_, 3);
    text.reserve(chars);
    if (!data.Chars(chars, (d[2] & kStrHighByte) != 0, &text) && data.Truncated())
      return Truncated();
    return Status::Ok();
  }

  Status ReadSheet(std::uint32_t pos, bool& dialog) {
    if (pos >= stream_.Size())
      return Fail(ErrorCode::BadWorkbook, "лист начинается за пределами потока книги");
    records_.Seek(pos);
    if (Status s = ReadBof(false); !s.ok()) return s;
    // No cell takes fewer than 6 bytes of the stream (a MULRK entry).
    sheet_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        (stream_.Size() - pos) / kMulRkEntrySize + 1, std::uint64_t{kMaxRows} * kMaxColumns)));
    return ReadSheetRecords(dialog);
  }

  // A worksheet's records from the reader's place on, to its EOF or the end of the stream, or
  // (in a piece) to the first record at `limit` or later where another piece may start: at
  // return, `limit_reached_` says which.
  Status ReadSheetRecords(bool& dialog, std::uint64_t limit = kNoLimit) {
    int depth = 0;  // inside an embedded chart's own BOF..EOF
    while (true) {
      if (records_.Position() >= limit) {
        std::uint16_t next = 0;
        if (depth == 0 && records_.PeekId(next) && !FollowsRecord(next)) {
          limit_reached_ = true;
          return Status::Ok();
        }
      }
      const auto r = records_.Next();
      if (r == RecordReader::Result::Truncated) return Truncated();
      if (r == RecordReader::Result::End) return Status::Ok();
      const std::uint16_t id = records_.Id();
      if (id == kBof) {
        ++depth;
        continue;
      }
      if (id == kEof) {
        if (depth == 0) return Status::Ok();
        --depth;
        continue;
      }
      if (depth > 0) continue;
      if (id == kWsBool) {
        const auto d = records_.Data();
        if (d.size() >= 2 && (Le16(d, 0) & kWsBoolDialog)) {
          dialog = true;
          return Status::Ok();
        }
        continue;
      }
      if (Status s = ReadCell(id); !s.ok()) return s;
    }
  }

  // Inline in the record loops: it runs for every record of the sheet.
  [[gnu::always_inline]] Status ReadCell(std::uint16_t id) {
    const auto d = records_.Data();
    std::size_t min_size = 0;
    switch (id) {
      case kNumber:
        min_size = kNumberSize;
        break;
      case kRk:
        min_size = kRkSize;
        break;
      case kLabelSst:
        min_size = kLabelSstSize;
        break;
      case kBoolErr:
        min_size = kBoolErrSize;
        break;
      case kFormula:
        min_size = kFormulaMinSize;
        break;
      case kLabel:
      case kRString:
        min_size = kCellHeaderSize;
        break;
      case kMulRk:
        min_size = kMulRkFixedSize;
        break;
      default:
        return Status::Ok();
    }
    if (d.size() < min_size) return Damaged("запись ячейки слишком короткая");
    const std::uint16_t row = Le16(d, 0);
    const std::uint16_t col = Le16(d, 2);
    const std::uint16_t xf = Le16(d, 4);
    const auto c = static_cast<std::uint8_t>(col);
    if (id == kMulRk) {
      // MULRK's cells run from `col` on; their count follows from the record's length.
      const std::size_t n = (d.size() - kMulRkFixedSize) / kMulRkEntrySize;
      for (std::size_t k = 0; k < n && col + k < kMaxColumns; ++k) {
        const std::size_t at = 4 + k * kMulRkEntrySize;
        AddNumber(row, static_cast<std::uint16_t>(col + k), Le16(d, at), RkValue(Le32(d, at + 2)));
      }
      return Status::Ok();
    }
    if (col >= kMaxColumns) return Status::Ok();
    switch (id) {
      case kNumber:
        AddNumber(row, col, xf, LeDouble(d, kCellHeaderSize));
        break;
      case kRk:
        AddNumber(row, col, xf, RkValue(Le32(d, kCellHeaderSize)));
        break;
      case kLabelSst: {
        const std::uint32_t i = Le32(d, kCellHeaderSize);
        if (piece_) {
          // The table is still being read: the count is checked when the pieces are joined.
          sst_refs_ = std::max<std::uint64_t>(sst_refs_, std::uint64_t{i} + 1);
          sheet_.AddText(row, c, i);
          break;
        }
        if (i >= sst_count_)
          return Damaged("ячейка ссылается на общую строку " + std::to_string(i) + " из " +
                         std::to_string(sst_count_));
        sheet_.AddText(row, c, sst_first_ + i);
        break;
      }
      case kLabel:
      case kRString: {
        std::u16string text;
        if (Status s = ReadCellText(d, text); !s.ok()) return s;
        sheet_.AddText(row, c, Intern(text));
        break;
      }
      case kBoolErr:
        if (d[kBoolErrIsErrorAt])
          sheet_.AddError(row, c, d[kBoolErrValueAt]);
        else
          sheet_.AddBool(row, c, d[kBoolErrValueAt] != 0);
        break;
      case kFormula: {
        if (Le16(d, kFormulaResultAt + 6) != kFormulaSpecialMark) {
          AddNumber(row, col, xf, LeDouble(d, kFormulaResultAt));
          break;
        }
        const std::uint8_t value = d[kFormulaValueAt];
        switch (d[kFormulaResultAt]) {
          case kFormulaString: {
            std::u16string text;
            if (Status s = ReadFormulaString(text); !s.ok()) return s;
            sheet_.AddText(row, c, Intern(text));
            break;
          }
          case kFormulaBool:
            sheet_.AddBool(row, c, value != 0);
            break;
          case kFormulaError:
            sheet_.AddError(row, c, value);
            break;
          case kFormulaEmpty:
            sheet_.AddText(row, c, Intern({}));
            break;
          default:
            break;  // unknown result type: the cell reads as blank
        }
        break;
      }
      default:
        break;
    }
    return Status::Ok();
  }

  // The worksheets in order, each read in pieces into `pieces` until one is no dialog sheet;
  // the pieces of that one start at `cells_from`. False: read them the plain way.
  bool ReadSheetsInPieces(StreamPool& streams, std::vector<Piece>& pieces,
                          std::size_t& cells_from) {
    for (std::uint32_t pos : worksheets_) {
      cells_from = pieces.size();
      bool dialog = false;
      if (!ReadSheetInPieces(streams, pos, dialog, pieces)) return false;
      if (!dialog) return true;
    }
    cells_from = pieces.size();  // no worksheet, or dialog sheets only: no cells
    return true;
  }

  // Whether records seem to start at `pos`: a run of cell-table records, the first of which
  // may start a piece, chained by their lengths.
  static bool Plausible(Stream& stream, std::uint64_t pos) {
    for (int k = 0; k < kPlausibleRun; ++k) {
      if (pos == stream.Size()) return k > 0;
      const auto header = stream.Peek(pos, kHeaderSize);
      if (header.empty()) return false;
      const std::uint16_t id = Le16(header, 0);
      if (!CellTableRecord(id) || (k == 0 && FollowsRecord(id))) return false;
      pos += kHeaderSize + Le16(header, 2);
    }
    return true;
  }

  // Piece `p`: the records from the first place at or after `from` where they seem to start
  // (checked later against where the piece before ends), up to `limit`.
  void ReadPiece(StreamPool& streams, Piece& p, std::uint64_t from, bool guess,
                 std::uint64_t limit) {
    StreamPool::Lease lease(streams);
    Stream& stream = *lease;
    p.sheet.IndexFromFirstRow();
    // No cell takes fewer than 6 bytes of the stream (a MULRK entry).
    if (limit > from)
      p.sheet.Reserve(static_cast<std::size_t>((limit - from) / kMulRkEntrySize + 1));
    p.start = from;
    if (guess) {
      // A record is at most 4 + 65535 bytes long: one starts within that much of any place.
      const std::uint64_t last = std::min(stream.Size(), from + kHeaderSize + 0xFFFF);
      while (p.start < last && !Plausible(stream, p.start)) ++p.start;
    }
    WorkbookParser parser(stream, p.sheet, *this);
    parser.records_.Seek(p.start);
    p.status = parser.ReadSheetRecords(p.dialog, limit);
    p.end = parser.records_.Position();
    p.sheet_end = !parser.limit_reached_;
    p.sst_refs = parser.sst_refs_;
  }

  // The worksheet whose BOF is at `pos`, cut into pieces of equal size whose records are read
  // on several threads. A piece but the first guesses where its first record starts and reads
  // on past its end to where the next may start; in order, each piece must start where the one
  // before ended, and one that does not is read again from there. The pieces of a dialog sheet
  // end with the one that says so. False: the sheet must be read the plain way (it is damaged).
  bool ReadSheetInPieces(StreamPool& streams, std::uint32_t pos, bool& dialog,
                         std::vector<Piece>& pieces) {
    const std::uint64_t size = stream_.Size();
    if (pos >= size) return false;
    records_.Seek(pos);
    if (!ReadBof(false).ok()) return false;
    const std::uint64_t start = records_.Position();
    const std::uint64_t min_piece = min_piece_bytes.load(std::memory_order_relaxed);
    const auto count = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        (size - start) / min_piece, 1, 2 * std::uint64_t{parallel::Workers()}));
    const std::uint64_t step = (size - start) / count;
    const std::size_t base = pieces.size();
    pieces.resize(base + count);
    const auto place = [&](std::size_t k) { return k == count ? size : start + k * step; };
    parallel::For(count, [&](std::size_t k) {
      ReadPiece(streams, pieces[base + k], place(k), k > 0, place(k + 1));
    });
    std::uint64_t at = start;
    for (std::size_t k = 0; k < count; ++k) {
      Piece& p = pieces[base + k];
      if (p.start != at) {
        p = Piece();
        ReadPiece(streams, p, at, false, place(k + 1));
      }
      // As the plain reading does, stop at the first failure, dialog-sheet mark or end.
      if (!p.status.ok()) return false;
      if (p.dialog || p.sheet_end) {
        pieces.resize(base + k + 1);
        dialog = p.dialog;
        return true;
      }
      at = p.end;
    }
    return true;
  }

  Stream& stream_;
  RecordReader records_;
  Sheet& sheet_;
  std::u16string_view password_;
  bool piece_ = false;  // reads one piece of a worksheet
  std::unique_ptr<RecordDecryptor> decryptor_;
  // For RunInPieces: the shared string table's record, read apart, and the decryptors in force
  // at it and after the globals.
  bool defer_sst_ = false;
  bool two_ssts_ = false;
  std::uint64_t sst_at_ = kNoSst;
  const RecordDecryptor* sst_decryptor_ = nullptr;
  const RecordDecryptor* sheet_decryptor_ = nullptr;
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

Status ParseStream(Stream& stream, Sheet& sheet, std::u16string_view password) {
  if (parallel::Workers() > 1 && stream.Size() >= 2 * min_piece_bytes.load()) {
    if (WorkbookParser(stream, sheet, password).RunInPieces()) return Status::Ok();
    sheet = Sheet();
  }
  WorkbookParser parser(stream, sheet, password);
  return parser.Run();
}

}  // namespace

ScopedSheetPieceBytes::ScopedSheetPieceBytes(std::size_t bytes)
    : previous_(min_piece_bytes.exchange(std::max<std::size_t>(bytes, 1))) {}

ScopedSheetPieceBytes::~ScopedSheetPieceBytes() {
  min_piece_bytes.store(previous_);
}

Status ReadFirstWorksheet(const CompoundFile& file, Sheet& sheet, std::u16string_view password) {
  int entry = file.FindRootStream(u"Workbook");
  if (entry < 0) entry = file.FindRootStream(u"Book");
  if (entry < 0) return Fail(ErrorCode::NoWorkbookStream);
  std::unique_ptr<ByteSource> bytes;
  if (Status s = file.OpenStream(entry, bytes); !s.ok()) return s;
  Stream stream(*bytes);
  return ParseStream(stream, sheet, password);
}

Status ReadFirstWorksheet(ByteSource& source, Sheet& sheet, std::u16string_view password) {
  std::array<std::uint8_t, 8> head{};
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), source.Size()));
  if (!source.ReadAt(0, std::span(head.data(), n)))
    return Fail(ErrorCode::FileOpen, "ошибка чтения");
  const auto got = std::span<const std::uint8_t>(head.data(), n);

  if (HasCompoundFileSignature(got)) {
    CompoundFile file(source);
    if (Status s = file.Open(); !s.ok()) return s;
    return ReadFirstWorksheet(file, sheet, password);
  }
  if (n >= 2) {
    // A bare record stream, as Excel 2.x-4.0 wrote worksheets and some tools write workbooks.
    const std::uint16_t id = Le16(got, 0);
    if (id == kBof2 || id == kBof3 || id == kBof4) return Fail(ErrorCode::OldFormat);
    if (id == kBof) {
      Stream stream(source);
      return ParseStream(stream, sheet, password);
    }
  }
  return Fail(ErrorCode::NotWorkbook);
}

}  // namespace xls
