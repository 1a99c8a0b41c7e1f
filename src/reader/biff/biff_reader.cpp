/*
 * Finds the workbook stream, inside a compound file or as a bare record stream, and parses its
 * first non-dialog worksheet into a sheet. ParseStream tries RunInPieces when more than one worker
 * is set and the stream holds at least two pieces' worth of bytes. When it does not, or when
 * RunInPieces refuses, it resets the sheet and uses Run. Both paths first read the globals: the
 * BOF, decryption, code page, date system, formats, XF records, shared strings and list of
 * worksheets. They then read worksheets in order until one is not a dialog sheet. RunInPieces
 * defers the shared strings and reads them beside the worksheet pieces, then joins the pieces'
 * texts and cells into the sheet.
 */
#include "biff_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "biff_parser.h"
#include "parallel.h"

namespace xls::biff {

using cells::BuiltInFormatKind;
using cells::ClassifyFormat;
using cells::RowFeed;
using container::ByteSource;
using container::CompoundFile;
using container::CountPieces;
using container::HasCompoundFileSignature;
using container::Le16;
using container::Le32;

// Emits four nibbles from the highest down. For example, 0x1A2B gives "0x1A2B".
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
    // The value is cast to signed before the shift so that negative integers keep their sign. For
    // example, rk 0x192 gives 100, and 0x193 gives 100 / 100 = 1.0.
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The two flag bits are cleared, and the rest becomes the high 32 bits of the double, with its
    // low 32 bits zero.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & ~std::uint32_t{3}) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & kRkTimes100) ? v / 100.0 : v;
}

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

Status BiffParser::Run() {
  if (Status s = ReadGlobals(); !s.ok()) return s;
  for (std::uint32_t pos : worksheets_) {
    bool dialog = false;
    if (Status s = ReadSheet(pos, dialog); !s.ok()) return s;
    if (!dialog) break;
    // Texts the dialog sheet interned stay in the table. Only its cells are discarded.
    sheet_.ClearCells();
  }
  sheet_.Finish();
  return Status::Ok();
}

bool BiffParser::RunInPieces(RowFeed* feed) {
  // Refuses a sheet that already holds texts or cells. The caller then resets the sheet and falls
  // back to Run.
  if (sheet_.Texts().Size() != 0 || sheet_.CellCount() != 0) return false;
  defer_sst_ = true;
  // With defer_sst_ set, ReadGlobals only notes where the SST is instead of reading it. A second
  // SST record cannot be deferred.
  if (!ReadGlobals().ok() || two_ssts_) return false;
  // Worksheet records follow the globals, so pieces decrypt with the decryptor in force at the
  // globals' EOF.
  sheet_decryptor_ = decryptor_.get();
  // Each thread reads through a stream of its own, borrowed from these.
  StreamPool streams(stream_);
  Status sst = Status::Ok();
  bool sheets = false;
  bool joined = false;
  std::vector<Piece> pieces;
  std::size_t cells_from = 0;  // the pieces before it belong to dialog sheets
  if (feed) {
    // The rows fed read their shared strings: those come first, on every thread, so that rows
    // are fed from the first piece on.
    sst = ReadDeferredSst(streams);
    // The table must stay below kOwnText, the bit that marks a piece's own texts, or a shared
    // string's number could pass for an own text.
    if (!sst.ok() || sst_count_ >= kOwnText) return false;
    feed_ = feed;
  }
  // Without a feed there are two tasks: task 0 reads the shared strings while task 1 reads the
  // worksheet pieces. With a feed, the strings are already read and only the pieces remain.
  parallel::For(workers_, feed_ ? 1 : 2, [&](std::size_t task) {
    if (task == 0 && !feed_) {
      sst = ReadDeferredSst(streams);
      return;
    }
    sheets = ReadSheetsInPieces(streams, pieces, cells_from);
    // Without texts of their own, the pieces are joined while the shared strings are read
    // (a shared string's number that could pass for an own text's fails the check after).
    joined = sheets && (fed_ || std::all_of(pieces.begin(), pieces.end(), [](Piece& p) {
                          return p.sheet.Texts().Size() == 0 && p.sst_refs <= kOwnText;
                        }));
    if (joined && !fed_) JoinPieces(pieces, cells_from);
  });
  bool read = sst.ok() && sheets && sst_count_ < kOwnText;
  // Every piece's highest shared-string reference must fall within the table that was actually
  // read.
  for (const Piece& p : pieces) read = read && p.sst_refs <= sst_count_;
  if (!read) {
    // The feed is told to drop what it was given, so that the Run fallback can start over.
    if (fed_) cells::Unfeed(*feed_, sheet_);
    return false;
  }
  if (!joined) JoinPieces(pieces, cells_from);
  sheet_.Finish();
  return true;
}

void BiffParser::JoinPieces(std::vector<Piece>& pieces, std::size_t cells_from) {
  // own[k][i] becomes the sheet-table number of piece k's own text i. Dialog-sheet pieces are
  // interned too, so the table's order matches what Run builds.
  std::vector<std::vector<std::uint32_t>> own(pieces.size());
  std::vector<Sheet*> sheets;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    TextTable& texts = pieces[k].sheet.Texts();
    own[k].resize(texts.Size());
    for (std::uint32_t i = 0; i < own[k].size(); ++i) own[k][i] = Intern(texts.At(i));
    if (k < cells_from) continue;
    sheets.push_back(&pieces[k].sheet);
  }
  // Only pieces from cells_from on contribute cells.
  sheet_.Append(sheets, std::span(own).subspan(cells_from), workers_);
}

Status BiffParser::ReadBof(bool globals) {
  const auto r = records_.Next();
  if (r == RecordReader::Result::Truncated) return Truncated();
  if (r == RecordReader::Result::End) return Fail(ErrorCode::BadWorkbook, "поток книги пуст");
  const std::uint16_t id = records_.Id();
  // A BIFF2-4 BOF means the older formats, which are refused as such.
  if (id == kBof2 || id == kBof3 || id == kBof4) return Fail(ErrorCode::OldFormat);
  const auto d = records_.Data();
  if (id != kBof || d.size() < kBofMinSize) return Damaged("нет записи BOF");
  const std::uint16_t version = Le16(d, 0);
  // Only the globals BOF sets the version; a worksheet BOF is checked only for its id and size.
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

Status BiffParser::ReadGlobals() {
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
          if (Status s = MakeDecryptor(d, biff8_, options_.password, decryptor_); !s.ok()) return s;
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
          // Keeps the SST header's offset so the table can be read later, and passes over its
          // CONTINUE records now.
          sst_at_ = records_.Offset();
          sst_decryptor_ = decryptor_.get();
          records_.SkipContinues();
          break;
        }
        if (Status s = ReadSst(records_); !s.ok()) return s;
        break;
      case kExtSst:
        // The index data is copied for ReadDeferredSst, which reads the table after the globals
        // are done.
        if (defer_sst_) ext_sst_.assign(d.begin(), d.end());
        break;
      case kBoundSheet:
        // Only worksheets are listed. The first four bytes hold the stream position of the sheet's
        // BOF.
        if (d.size() >= kBoundSheetMinSize && d[kBoundSheetTypeAt] == kSheetTypeWorksheet)
          worksheets_.push_back(Le32(d, 0));
        break;
      default:
        break;
    }
  }
}

void BiffParser::ReadFormat(std::span<const std::uint8_t> d) {
  std::u16string text;
  if (d.size() < 3) return;
  const std::uint16_t index = Le16(d, 0);
  if (biff8_) {
    if (!ReadUnicode(d, 2, text)) return;
  } else {
    // The BIFF5 length byte is clipped to the bytes the record actually holds. An unknown code
    // page falls back to 1252.
    const std::size_t n = std::min<std::size_t>(d[2], d.size() - 3);
    const char16_t* table = CodePageTable(code_page_);
    if (!table) table = CodePageTable(kDefaultCodePage);
    AppendDecoded(table, d.subspan(3, n), text);
  }
  // A later FORMAT with the same index replaces the earlier one.
  formats_[index] = ClassifyFormat(text);
}

// Runs at the globals' EOF, once every FORMAT record is known. XF i takes its custom format's
// kind, or the built-in classification of its format number.
void BiffParser::ComputeXfKinds() {
  xf_kinds_.reserve(xf_formats_.size());
  for (std::uint16_t f : xf_formats_) {
    const auto it = formats_.find(f);
    xf_kinds_.push_back(it != formats_.end() ? it->second : BuiltInFormatKind(f));
  }
}

namespace {

Status ParseStream(Stream& stream, Sheet& sheet, const ReadOptions& options, RowFeed* feed) {
  // A sheet_piece_bytes of 0 counts as 1, so the size test still makes sense.
  if (parallel::WorkersOr(options.workers) > 1 &&
      stream.Size() >= 2 * std::max<std::uint64_t>(options.sheet_piece_bytes, 1)) {
    const bool joined = BiffParser(stream, sheet, options).RunInPieces(feed);
    CountPieces(options, joined);
    if (joined) return Status::Ok();
    // Throws away anything the piecewise attempt left before the plain Run starts.
    sheet = Sheet();
  }
  BiffParser parser(stream, sheet, options);
  return parser.Run();
}

}  // namespace

Status ReadFirstWorksheet(const CompoundFile& file, Sheet& sheet, const ReadOptions& options,
                          RowFeed* feed) {
  int entry = file.FindRootStream(u"Workbook");
  // BIFF8 files name the stream "Workbook" and BIFF5 files name it "Book".
  if (entry < 0) entry = file.FindRootStream(u"Book");
  if (entry < 0) return Fail(ErrorCode::NoWorkbookStream);
  std::unique_ptr<ByteSource> bytes;
  if (Status s = file.OpenStream(entry, bytes); !s.ok()) return s;
  Stream stream(*bytes);
  return ParseStream(stream, sheet, options, feed);
}

Status ReadFirstWorksheet(ByteSource& source, Sheet& sheet, const ReadOptions& options,
                          RowFeed* feed) {
  std::array<std::uint8_t, 8> head{};
  // A source shorter than eight bytes is read as far as it goes.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), source.Size()));
  if (!source.ReadAt(0, std::span(head.data(), n)))
    return Fail(ErrorCode::FileOpen, "ошибка чтения");
  const auto got = std::span<const std::uint8_t>(head.data(), n);

  if (HasCompoundFileSignature(got)) {
    CompoundFile file(source);
    if (Status s = file.Open(); !s.ok()) return s;
    return ReadFirstWorksheet(file, sheet, options, feed);
  }
  // With fewer than two bytes there is no record id to test, and the source is not a workbook.
  if (n >= 2) {
    // A bare record stream, as Excel 2.x-4.0 wrote worksheets and some tools write workbooks.
    const std::uint16_t id = Le16(got, 0);
    if (id == kBof2 || id == kBof3 || id == kBof4) return Fail(ErrorCode::OldFormat);
    if (id == kBof) {
      Stream stream(source);
      return ParseStream(stream, sheet, options, feed);
    }
  }
  return Fail(ErrorCode::NotWorkbook);
}

}  // namespace xls::biff
