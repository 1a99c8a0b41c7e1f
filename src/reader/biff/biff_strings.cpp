#include "biff_parser.h"

#include <algorithm>
#include <cstring>

#include "parallel.h"

namespace xls::biff {

bool BiffParser::ReadUnicode(std::span<const std::uint8_t> d, std::size_t at, std::u16string& out) {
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

Status BiffParser::ReadByteString(std::span<const std::uint8_t> d, std::size_t at,
                                  std::u16string& out) {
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
        SstReserve(count, records) / workers_ + 1,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(min_piece_ / 16 + 1, UINT32_MAX)));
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
  parallel::For(workers_, places.size(), [&](std::size_t k) {
    SstReader reader(*this, streams);
    reader.records.Seek(places[k].record);
    const std::uint32_t n = (k + 1 < places.size() ? places[k + 1].first : total) - places[k].first;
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

std::uint32_t BiffParser::SstReserve(std::uint32_t count, const RecordReader& records) const {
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
  sst_count_ = ReadStrings(data, count, &texts);
  if (data.Truncated()) return Truncated();
  return Status::Ok();
}

std::uint32_t BiffParser::ReadStrings(ContinuedData& data, std::uint32_t n, TextTable* texts) {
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

}  // namespace xls::biff
