/*
 * Reads a worksheet's cell records into a sheet, either in one pass from the worksheet's BOF or
 * cut into byte ranges that several threads read at once. ReadSheet and ReadSheetRecords walk the
 * records, skip embedded chart substreams, and pass each record to ReadCell. ReadCell takes the
 * row, column and XF, then dispatches on the record id, with AddFormula and ReadFormulaString
 * handling cached formula results. For the parallel path, ReadSheetInPieces starts one ReadPiece
 * per range; every piece but the first guesses its first record with Plausible. UsePiece then
 * takes the pieces in order, rereads any piece that did not start where the one before ended, and
 * feeds rows when a feed is set. Because the shared string table may still be loading, a piece
 * keeps raw string indices and remembers the highest in sst_refs_.
 */
#include "biff_parser.h"

#include <algorithm>
#include <cstring>

#include "parallel.h"

namespace xls::biff {

using cells::FeedPiece;

using container::Le16;
using container::Le32;
using container::LeDouble;

// The eight result bytes hold a plain double unless the word six bytes in equals
// kFormulaSpecialMark. In that case the first byte names the result type and the byte at
// kFormulaValueAt holds the boolean or the error code.
Status BiffParser::AddFormula(std::uint16_t row, std::uint16_t col, std::uint16_t xf,
                              std::span<const std::uint8_t> d) {
  const auto c = static_cast<std::uint8_t>(col);
  if (Le16(d, kFormulaResultAt + 6) != kFormulaSpecialMark) {
    AddNumber(row, col, xf, LeDouble(d, kFormulaResultAt));
    return Status::Ok();
  }
  const std::uint8_t value = d[kFormulaValueAt];
  switch (d[kFormulaResultAt]) {
    case kFormulaString: {
      std::u16string text;
      // ReadFormulaString consumes the records that follow. It must run while records_ still sits
      // just after this FORMULA record.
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
      // A formula with an empty result still puts a zero-length text in the cell, so it differs
      // from a blank cell.
      sheet_.AddText(row, c, Intern({}));
      break;
    default:
      break;  // unknown result type: the cell reads as blank
  }
  return Status::Ok();
}

// Works on records_'s current record. Every id that MinCellSize does not know returns Ok at once,
// so non-cell records cost only that lookup.
[[gnu::always_inline]] inline Status BiffParser::ReadCell(std::uint16_t id) {
  const auto d = records_.Data();
  const std::size_t min_size = MinCellSize(id);
  if (min_size == 0) return Status::Ok();
  if (d.size() < min_size) return Damaged("запись ячейки слишком короткая");
  const std::uint16_t row = Le16(d, 0);
  const std::uint16_t col = Le16(d, 2);
  const std::uint16_t xf = Le16(d, 4);
  const auto c = static_cast<std::uint8_t>(col);
  if (id == kMulRk) {
    // MULRK's cells run from `col` on; their count follows from the record's length.
    const std::size_t n = (d.size() - kMulRkFixedSize) / kMulRkEntrySize;
    // Each entry is an XF word followed by a 4-byte RK value, starting at byte 4. Entries at or
    // past kMaxColumns are dropped rather than refused.
    for (std::size_t k = 0; k < n && col + k < kMaxColumns; ++k) {
      const std::size_t at = 4 + k * kMulRkEntrySize;
      AddNumber(row, static_cast<std::uint16_t>(col + k), Le16(d, at), RkValue(Le32(d, at + 2)));
    }
    return Status::Ok();
  }
  // Out-of-range columns are skipped silently, not treated as damage.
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
      // The shared strings are a contiguous run of the sheet's text table starting at sst_first_,
      // so index i maps directly.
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
      // A nonzero flag byte means the value byte is an error code; otherwise the value byte is a
      // boolean.
      if (d[kBoolErrIsErrorAt])
        sheet_.AddError(row, c, d[kBoolErrValueAt]);
      else
        sheet_.AddBool(row, c, d[kBoolErrValueAt] != 0);
      break;
    case kFormula:
      return AddFormula(row, col, xf, d);
    default:
      break;
  }
  return Status::Ok();
}

Status BiffParser::ReadCellText(std::span<const std::uint8_t> d, std::u16string& text) {
  // In BIFF8 the text is a Unicode string right after the cell header. In BIFF5 it is a byte
  // string in the workbook's code page.
  if (biff8_) {
    if (!ReadUnicode(d, kCellHeaderSize, text)) return Damaged("запись слишком короткая");
    return Status::Ok();
  }
  return ReadByteString(d, kCellHeaderSize, text);
}

Status BiffParser::ReadFormulaString(std::u16string& text) {
  std::uint16_t id = 0;
  while (true) {
    // If the stream ends here there is no STRING record, and the text stays empty.
    if (!records_.PeekId(id)) return Status::Ok();
    if (id != kShrFmla && id != kArray && id != kTable) break;
    // Next consumes the record that PeekId only looked at.
    if (records_.Next() != RecordReader::Result::Record) return Truncated();
  }
  if (id != kString) return Status::Ok();
  if (records_.Next() != RecordReader::Result::Record) return Truncated();
  const auto d = records_.Data();
  if (!biff8_) return ReadByteString(d, 0, text);
  if (d.size() < 3) return Damaged("запись слишком короткая");
  const std::size_t chars = Le16(d, 0);
  // The characters may carry on into CONTINUE records, starting 3 bytes in, after the length and
  // the flags. A short read fails only when the stream itself ran out; otherwise the characters
  // read so far are kept.
  ContinuedData data(records_, 3);
  text.reserve(chars);
  if (!data.Chars(chars, (d[2] & kStrHighByte) != 0, &text) && data.Truncated()) return Truncated();
  return Status::Ok();
}

Status BiffParser::ReadSheet(std::uint32_t pos, bool& dialog) {
  if (pos >= stream_.Size())
    return Fail(ErrorCode::BadWorkbook, "лист начинается за пределами потока книги");
  records_.Seek(pos);
  if (Status s = ReadBof(false); !s.ok()) return s;
  // No cell takes fewer than 6 bytes of the stream (a MULRK entry).
  sheet_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      (stream_.Size() - pos) / kMulRkEntrySize + 1, std::uint64_t{kMaxRows} * kMaxColumns)));
  return ReadSheetRecords(dialog);
}

Status BiffParser::ReadSheetRecords(bool& dialog, std::uint64_t limit) {
  int depth = 0;  // inside an embedded chart's own BOF..EOF
  while (true) {
    // Past the limit, a piece stops only at a record where another piece may start. That means
    // outside any embedded chart and not on a record that belongs to the one before it, so no
    // record group is split between two pieces.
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
    // A BOF inside the sheet opens an embedded chart. Its records are skipped until the matching
    // EOF brings depth back down.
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
      // A set dialog bit ends this sheet at once. The caller then throws away its cells and moves
      // on to the next worksheet.
      if (d.size() >= 2 && (Le16(d, 0) & kWsBoolDialog)) {
        dialog = true;
        return Status::Ok();
      }
      continue;
    }
    if (Status s = ReadCell(id); !s.ok()) return s;
  }
}

bool BiffParser::ReadSheetsInPieces(StreamPool& streams, std::vector<Piece>& pieces,
                                    std::size_t& cells_from) {
  for (std::uint32_t pos : worksheets_) {
    // This is set before each sheet, so on return it marks the first piece of the last sheet read.
    // Pieces before it belong to dialog sheets.
    cells_from = pieces.size();
    bool dialog = false;
    if (!ReadSheetInPieces(streams, pos, dialog, pieces)) return false;
    if (!dialog) return true;
  }
  cells_from = pieces.size();  // no worksheet, or dialog sheets only: no cells
  return true;
}

// Follows kPlausibleRun headers, chaining each one to the next by its length word. Reaching the
// exact end of the stream after at least one record also counts as plausible.
bool BiffParser::Plausible(Stream& stream, std::uint64_t pos) {
  for (int k = 0; k < kPlausibleRun; ++k) {
    if (pos == stream.Size()) return k > 0;
    const auto header = stream.Peek(pos, kHeaderSize);
    if (header.empty()) return false;
    const std::uint16_t id = Le16(header, 0);
    // The first record may not be a following record, because a piece must never begin with one.
    if (!CellTableRecord(id) || (k == 0 && FollowsRecord(id))) return false;
    pos += kHeaderSize + Le16(header, 2);
  }
  return true;
}

void BiffParser::ReadPiece(StreamPool& streams, Piece& p, std::uint64_t from, bool guess,
                           std::uint64_t limit) {
  // The lease returns the borrowed stream to the pool when this function returns.
  StreamPool::Lease lease(streams);
  Stream& stream = *lease;
  p.sheet.IndexFromFirstRow();
  // No cell takes fewer than 6 bytes of the stream (a MULRK entry).
  if (limit > from) p.sheet.Reserve(static_cast<std::size_t>((limit - from) / kMulRkEntrySize + 1));
  p.start = from;
  // The start moves forward one byte at a time until Plausible accepts it. If nothing in range
  // passes, reading begins at last, and UsePiece's start check catches the mismatch.
  if (guess) {
    // A record is at most 4 + 65535 bytes long: one starts within that much of any place.
    const std::uint64_t last = std::min(stream.Size(), from + kHeaderSize + 0xFFFF);
    while (p.start < last && !Plausible(stream, p.start)) ++p.start;
  }
  // The piece parser shares the workbook's globals and gets its own decryptor clone, so threads do
  // not share decryption state.
  BiffParser parser(stream, p.sheet, *this);
  parser.records_.Seek(p.start);
  p.status = parser.ReadSheetRecords(p.dialog, limit);
  p.end = parser.records_.Position();
  // This is true when reading stopped at the sheet's EOF or at the end of the stream rather than
  // at the limit.
  p.sheet_end = !parser.limit_reached_;
  p.sst_refs = parser.sst_refs_;
}

bool BiffParser::ReadSheetInPieces(StreamPool& streams, std::uint32_t pos, bool& dialog,
                                   std::vector<Piece>& pieces) {
  const std::uint64_t size = stream_.Size();
  if (pos >= size) return false;
  records_.Seek(pos);
  if (!ReadBof(false).ok()) return false;
  const std::uint64_t start = records_.Position();
  // The piece count is the bytes after BOF divided by min_piece_, clamped to between 1 and twice
  // the workers. For example, 10 MB with 1 MB pieces and 4 workers gives 8 pieces, each 1.25 MB
  // long.
  const auto count = static_cast<std::size_t>(
      std::clamp<std::uint64_t>((size - start) / min_piece_, 1, 2 * std::uint64_t{workers_}));
  const std::uint64_t step = (size - start) / count;
  const std::size_t base = pieces.size();
  pieces.resize(base + count);
  // The last piece ends at the stream's size, so the remainder of the division goes to it.
  const auto place = [&](std::size_t k) { return k == count ? size : start + k * step; };
  std::uint64_t at = start;
  bool read = true;
  std::size_t used = count;
  parallel::Ordered(
      workers_, count, count,
      [&](std::size_t k) {
        // Only the first piece starts at a known record boundary, just after the BOF; every other
        // piece guesses its start.
        ReadPiece(streams, pieces[base + k], place(k), k > 0, place(k + 1));
        return true;
      },
      [&](std::size_t k) {
        Piece& p = pieces[base + k];
        // `at` carries the end of each piece in turn into the check on the next one.
        read = UsePiece(streams, p, at, place(k + 1));
        // As the plain reading does, stop at the first failure, dialog-sheet mark or end.
        if (!read || p.dialog || p.sheet_end) {
          used = k + 1;
          dialog = p.dialog;
          return false;
        }
        return true;
      });
  // Pieces after the one that ended the sheet are dropped.
  pieces.resize(base + used);
  return read;
}

bool BiffParser::UsePiece(StreamPool& streams, Piece& p, std::uint64_t& at, std::uint64_t limit) {
  // A guessed start that differs from where the previous piece ended is thrown away, and the piece
  // is read again from `at` without guessing.
  if (p.start != at) {
    p = Piece();
    ReadPiece(streams, p, at, false, limit);
  }
  if (!p.status.ok()) return false;
  at = p.end;
  // Without a feed the piece only needs to be kept. A dialog sheet found before any rows were fed
  // just ends that sheet.
  if (!feed_ || (p.dialog && !fed_)) return true;
  // A dialog sheet's mark after its first rows were fed is beyond what the feed can take back.
  if (p.dialog || p.sst_refs > sst_count_) return false;
  // This is set before feeding, so that a feed failing partway still makes RunInPieces call
  // Unfeed.
  fed_ = true;
  try {
    // No later piece adds to the rows before this one's last.
    FeedPiece(*feed_, sheet_, p.sheet, p.sheet.LastRow());
  } catch (const std::runtime_error&) {
    return false;  // it does not go on after the pieces before it
  }
  return true;
}

}  // namespace xls::biff
