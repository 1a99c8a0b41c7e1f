/*
 * Reads BIFF string tables into the sheet's text table. ReadSst reads the shared-string table in
 * one pass. ReadDeferredSst splits it into places, each holding a record position, an offset into
 * that record's data and the index of its first string. The places come from the bucket index in
 * ext_sst_, or else from a pass that skips strings without converting them. ReadSstFrom then reads
 * each place on a worker and appends the pieces in order. ReadStrings is the loop all of them
 * share, and sst_first_ and sst_count_ say where the table's strings sit in the sheet's text
 * table.
 */
#include "biff_parser.h"

#include <algorithm>
#include <cstring>

#include "parallel.h"

namespace xls::biff {

using container::Le16;
using container::Le32;

bool BiffParser::ReadUnicode(std::span<const std::uint8_t> d, std::size_t at, std::u16string& out) {
  // Needs the character count (2) and the flags byte (1); the rich-text and phonetic fields after
  // them are skipped by size only, not read.
  if (d.size() < at + 3) return false;
  const std::size_t count = Le16(d, at);
  const std::uint8_t flags = d[at + 2];
  at += 3;
  if (flags & kStrRichText) at += 2;
  if (flags & kStrPhonetic) at += 4;
  if (at > d.size()) return false;
  const std::size_t width = (flags & kStrHighByte) ? 2 : 1;
  // Characters are clamped to what the data holds: a 10-character high-byte string with 7 bytes
  // left yields 3 characters and still returns true.
  const std::size_t n = std::min(count, (d.size() - at) / width);
  if (width == 2)
    AppendUtf16Le(d.subspan(at, 2 * n), out);
  else
    AppendLatin1(d.subspan(at, n), out);
  return true;
}

Status BiffParser::ReadByteString(std::span<const std::uint8_t> d, std::size_t at,
                                  std::u16string& out) {
  // The 2-byte length must fit; the text after it is clamped to the bytes left, so length 50 with
  // 20 bytes following decodes 20.
  if (d.size() < at + 2) return Damaged("запись слишком короткая");
  const char16_t* table = CodePageTable(code_page_);
  if (!table)
    return Fail(ErrorCode::UnsupportedCodePage,
                "текст BIFF5 в кодовой странице " + std::to_string(code_page_));
  const std::size_t n = std::min<std::size_t>(Le16(d, at), d.size() - at - 2);
  AppendDecoded(table, d.subspan(at + 2, n), out);
  return Status::Ok();
}

Status BiffParser::ReadDeferredSst(StreamPool& streams) {
  if (sst_at_ == kNoSst) return Status::Ok();
  SstReader walk(*this, streams);
  RecordReader& records = walk.records;
  records.Seek(sst_at_);
  if (records.Next() != RecordReader::Result::Record) return Truncated();
  const auto d = records.Data();
  if (d.size() < 8) return Damaged(records, "таблица общих строк слишком короткая");
  const std::uint32_t count = Le32(d, 4);
  // Strings per piece: the workers' share of the reservation, but never under min_piece_ / 16 + 1.
  // For 100000 strings, 4 workers and min_piece_ 65536, the step is max(25001, 4097) = 25001.
  const std::uint32_t step = std::max<std::uint32_t>(
      SstReserve(count, records) / workers_ + 1,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(min_piece_ / 16 + 1, UINT32_MAX)));
  // The first string follows the table's 8-byte header, whose count is read from offset 4.
  const SstPlace start{sst_at_, 8, 0};
  // The index is tried only when it yields more than one piece, with check set so that each piece
  // must end where the next begins; otherwise the pass below finds the places.
  if (const auto places = IndexedSstPlaces(start, count, step); places.size() > 1) {
    const bool held = ReadSstFrom(streams, places, count, true);
    container::CountPieces(options_, held);
    if (held) return Status::Ok();
  }
  // Without an index that holds, the places are found by passing over the strings.
  std::vector<SstPlace> places;
  std::uint32_t total = 0;
  ContinuedData data(records, start.pos);
  while (true) {
    // Each place is where the previous piece stopped. With a count of 0 the loop ends at once with
    // a single empty place.
    places.push_back({records.Offset(), data.Pos(), total});
    const std::uint32_t n = std::min(step, count - total);
    const std::uint32_t got = ReadStrings(data, n, nullptr);
    total += got;
    // Fewer strings than asked means the table ended early; the places found so far cover all
    // strings that exist.
    if (got < n || total == count) break;
  }
  if (data.Truncated()) return Truncated();
  if (!ReadSstFrom(streams, places, total, false))
    return Fail(ErrorCode::BadWorkbook,
                "общие строки прочитаны по-разному");  // the source failed
  return Status::Ok();
}

std::vector<BiffParser::SstPlace> BiffParser::IndexedSstPlaces(const SstPlace& start,
                                                               std::uint32_t count,
                                                               std::uint32_t step) const {
  // Strings per bucket, then for each bucket its first string's stream position and its offset
  // from the header of the record it begins in.
  constexpr std::size_t kEntry = 8;
  const std::span<const std::uint8_t> d = ext_sst_;
  // The per-bucket count must be nonzero, since it divides the step below, and at least one entry
  // must be present.
  if (d.size() < 2 + kEntry || Le16(d, 0) == 0) return {};
  const std::uint32_t per = Le16(d, 0);
  // Buckets per piece; e.g. a step of 25001 with 8 strings per bucket gives 3125, so entries 3125,
  // 6250 and so on are used.
  const std::size_t every = std::max<std::size_t>(1, step / per);
  std::vector<SstPlace> places{start};
  for (std::size_t b = every; 2 + (b + 1) * kEntry <= d.size(); b += every) {
    const std::uint64_t first = std::uint64_t{per} * b;
    if (first >= count) break;
    const std::uint32_t at = Le32(d, 2 + b * kEntry);
    const std::uint16_t offset = Le16(d, 6 + b * kEntry);
    const SstPlace& last = places.back();
    // An entry must lie after its record header and must move past the previous place; one bad
    // entry discards the whole index.
    if (offset < kHeaderSize || offset > at || at <= last.record + kHeaderSize + last.pos)
      return {};
    // The record starts `offset` bytes before the string, and the string lies offset - header
    // bytes into the record's data.
    places.push_back({at - std::uint64_t{offset}, std::size_t{offset} - kHeaderSize,
                      static_cast<std::uint32_t>(first)});
  }
  return places;
}

bool BiffParser::ReadSstFrom(StreamPool& streams, const std::vector<SstPlace>& places,
                             std::uint32_t total, bool check) {
  // One table per piece, so workers never share one; failed stays 1 unless a piece reaches its
  // end.
  std::vector<TextTable> tables(places.size());
  std::vector<std::uint8_t> failed(places.size(), 1);
  parallel::For(workers_, places.size(), [&](std::size_t k) {
    SstReader reader(*this, streams);
    RecordReader& records = reader.records;
    const SstPlace& p = places[k];
    records.Seek(p.record);
    // The table's own record, or one that goes on with it.
    if (records.Next() != RecordReader::Result::Record ||
        records.Id() != (p.record == sst_at_ ? kSst : kContinue) || p.pos > records.Data().size())
      return;
    const bool last = k + 1 == places.size();
    const std::uint32_t n = (last ? total : places[k + 1].first) - p.first;
    ContinuedData data(records, p.pos);
    tables[k].Reserve(n);
    // A piece that reads fewer strings than its share, or runs out of data, fails.
    if (ReadStrings(data, n, &tables[k]) != n || data.Truncated()) return;
    if (check && !last) {
      // Where the next string begins: here, or at the start of the next record's data.
      const SstPlace& next = places[k + 1];
      const bool here = records.Offset() == next.record && data.Pos() == next.pos;
      // Here the current record's data is used up, so the next place must be the start of the
      // record that follows.
      const bool after = data.Rest().empty() && next.pos == 0 && next.record == records.Position();
      if (!here && !after) return;
    }
    failed[k] = 0;
  });
  // On any failed piece nothing is appended, so the caller can fall back or refuse.
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
  TextTable& texts = sheet_.Texts();
  sst_first_ = static_cast<std::uint32_t>(texts.Size());
  // Appending in place order keeps string i at texts index sst_first_ + i.
  for (TextTable& t : tables) texts.Append(std::move(t));
  sst_count_ = total;
  return true;
}

std::uint32_t BiffParser::SstReserve(std::uint32_t count, const RecordReader& records) const {
  // Each string takes at least 3 bytes, so the stream bytes left bound the count: a count of
  // 4000000000 with 300 bytes left reserves 101.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, (stream_.Size() - records.Position()) / 3 + 1));
}

Status BiffParser::ReadSst(RecordReader& records) {
  const auto d = records.Data();
  if (d.size() < 8) return Damaged(records, "таблица общих строк слишком короткая");
  const std::uint32_t count = Le32(d, 4);
  ContinuedData data(records, 8);
  TextTable& texts = sheet_.Texts();
  texts.Reserve(SstReserve(count, records));
  sst_first_ = static_cast<std::uint32_t>(texts.Size());
  // The count actually read, which can fall short of the announced count.
  sst_count_ = ReadStrings(data, count, &texts);
  if (data.Truncated()) return Truncated();
  return Status::Ok();
}

std::uint32_t BiffParser::ReadStrings(ContinuedData& data, std::uint32_t n, TextTable* texts) {
  std::u16string s;  // one buffer for every string read
  std::uint32_t i = 0;
  while (i < n) {
    // When only passing over strings, a string that lies whole in the current record is skipped by
    // its computed length; e.g. 5 Latin-1 characters with no flags take 8 bytes.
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
          // The field that gives the size is cut off, so the string takes the slow path through
          // ContinuedData.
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
    // The run and phonetic arrays start at zero, so absent fields add nothing to the extra bytes
    // skipped below.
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
      // The slow path crosses CONTINUE records; a string cut off is still added and counted before
      // the loop stops.
      complete = data.Chars(chars, high_byte, &s);
      texts->Add(s);
    }
    ++i;
    if (!complete) break;
    // Rich-text runs and phonetic data follow the characters and are skipped, not kept.
    const std::uint64_t extra = std::uint64_t{Le16(runs, 0)} * kRichRunSize + Le32(phonetic, 0);
    if (!data.Skip(extra)) break;
  }
  return i;
}

}  // namespace xls::biff
