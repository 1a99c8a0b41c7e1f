// Reading a .xls on several threads (the shared strings on one, the worksheet in pieces on
// others) against reading it on one: the same cells, the same text table, the same refusals.
// Small pieces make small workbooks take the many-thread way: generated workbooks with every
// kind of record and damage, the fixtures, and the real-world samples when present.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "biff_reader.h"
#include "byte_source.h"
#include "describe_value.h"
#include "sheet.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a reading gave: the refusal, or every cell and every text of the table.
std::vector<std::string> Outcome(std::span<const std::uint8_t> bytes,
                                 const xls::container::ReadOptions& options) {
  xls::container::MemorySource source(bytes);
  xls::cells::Sheet sheet;
  const xls::container::Status status = xls::biff::ReadFirstWorksheet(source, sheet, options);
  if (!status.ok())
    return {"refused " + std::to_string(static_cast<int>(status.code)) + " " + status.message};
  std::vector<std::string> out;
  for (int r = 0; r < sheet.RowCount(); ++r)
    for (const std::uint8_t c : sheet.RowColumns(r))
      out.push_back(std::to_string(r) + "," + std::to_string(c) + " " +
                    DescribeExact(sheet.Value(r, c)));
  for (std::uint32_t i = 0; i < sheet.Texts().Size(); ++i)
    out.push_back("text " + std::to_string(i) + " " + text::Utf16ToUtf8(sheet.Texts().At(i)));
  return out;
}

// The ways of cutting: workers and the least bytes of a piece.
struct Cutting {
  unsigned workers;
  std::size_t piece_bytes;
};
constexpr Cutting kCuttings[] = {{2, 16}, {3, 97}, {8, 1}, {5, 700}};

// `statistics` counts the readings in pieces.
void ExpectSameOnThreads(std::span<const std::uint8_t> bytes, const std::string& what,
                         xls::container::ReadStatistics& statistics) {
  const std::vector<std::string> one = Outcome(bytes, {.workers = 1});
  for (const Cutting& c : kCuttings) {
    const auto many = Outcome(
        bytes,
        {.workers = c.workers, .sheet_piece_bytes = c.piece_bytes, .statistics = &statistics});
    ASSERT_EQ(many.size(), one.size()) << what << " on " << c.workers << " threads, pieces of "
                                       << c.piece_bytes << ": " << many.front();
    for (std::size_t i = 0; i < one.size(); ++i)
      ASSERT_EQ(many[i], one[i]) << what << " on " << c.workers << " threads, pieces of "
                                 << c.piece_bytes;
  }
}

// A BIFF8 record stream written record by record.
class Stream {
 public:
  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  void Record(std::uint16_t id, const std::vector<std::uint8_t>& body) {
    Put16(id);
    Put16(static_cast<std::uint16_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
  }
  void Patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

 private:
  void Put16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  std::vector<std::uint8_t> bytes_;
};

void Add16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Add32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}
void AddDouble(std::vector<std::uint8_t>& b, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  Add32(b, static_cast<std::uint32_t>(bits));
  Add32(b, static_cast<std::uint32_t>(bits >> 32));
}
std::vector<std::uint8_t> CellHeader(int row, int col, int xf) {
  std::vector<std::uint8_t> b;
  Add16(b, static_cast<std::uint32_t>(row));
  Add16(b, static_cast<std::uint32_t>(col));
  Add16(b, static_cast<std::uint32_t>(xf));
  return b;
}

const std::u16string kTexts[] = {u"", u"a", u"Привет", u"長い", u"tail text that runs long"};

// Where a string begins: its stream position, and its offset from its record's header.
struct Start {
  std::size_t at;
  std::size_t offset;
};

// Text records go on in CONTINUE records of at most `room` bytes: a string's characters that do
// not fit go on behind a flags byte. `starts`, when given, gets where each string begins.
void TextRecords(Stream& s, std::uint16_t id, std::vector<std::uint8_t> head,
                 const std::vector<std::u16string>& strings, bool with_header, std::size_t room,
                 std::vector<Start>* starts = nullptr) {
  std::vector<std::uint8_t> body = std::move(head);
  const auto flush = [&] {
    s.Record(id, body);
    id = 0x003C;
    body.clear();
  };
  for (const auto& str : strings) {
    const bool wide = str.find_first_not_of(u"abcdefghijklmnopqrstuvwxyz ") != std::u16string::npos;
    if (with_header) {
      if (body.size() + 3 > room) flush();
      if (starts) starts->push_back({s.Size() + 4 + body.size(), 4 + body.size()});
      Add16(body, static_cast<std::uint32_t>(str.size()));
      body.push_back(wide ? 1 : 0);
    }
    for (const char16_t ch : str) {
      if (body.size() + (wide ? 2 : 1) > room) {
        flush();
        body.push_back(wide ? 1 : 0);
      }
      if (wide)
        Add16(body, ch);
      else
        body.push_back(static_cast<std::uint8_t>(ch));
    }
  }
  flush();
}

// A workbook with a dialog sheet first and then a worksheet of every kind of cell record,
// records that go together (FORMULA, SHRFMLA, STRING, CONTINUE), an embedded chart, cells out
// of order and repeated, texts of its own.
// With `bad_index`, some cells refer to shared strings past the table's end; without
// `own_texts`, no cell carries a text of its own (LABEL, RSTRING, a formula's text). The table
// has an index (EXTSST) of `sst_index` kind.
enum class SstIndex { None, Sound, Wrong };
std::vector<std::uint8_t> Workbook(std::mt19937& random, int records, bool bad_index,
                                   bool own_texts, SstIndex sst_index) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Stream s;
  std::vector<std::uint8_t> bof = {0x00, 0x06, 0x05, 0x00};
  bof.resize(16);
  s.Record(0x0809, bof);
  std::vector<std::uint8_t> format;
  Add16(format, 164);
  Add16(format, 8);
  format.push_back(0);
  for (const char ch : std::string("yyyy-mm-")) format.push_back(static_cast<std::uint8_t>(ch));
  s.Record(0x041E, format);
  for (const int f : {0, 14, 164, 7}) {
    std::vector<std::uint8_t> xf(20);
    xf[2] = static_cast<std::uint8_t>(f);
    s.Record(0x00E0, xf);
  }
  std::vector<std::size_t> sheet_at;
  for (int k = 0; k < 2; ++k) {
    sheet_at.push_back(s.Size() + 4);
    s.Record(0x0085, {0, 0, 0, 0, 0, 0, 1, 0, 'A'});
  }
  std::vector<std::u16string> shared;
  for (int i = 0; i < 40; ++i)
    shared.push_back(kTexts[pick(5)] + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
  if (records > 500) shared.push_back(std::u16string(9000, u'x'));  // a block of its own
  std::vector<std::uint8_t> sst;
  Add32(sst, 100);
  Add32(sst, static_cast<std::uint32_t>(shared.size()));
  std::vector<Start> starts;
  TextRecords(s, 0x00FC, sst, shared, true, 8 + static_cast<std::size_t>(pick(60)), &starts);
  if (sst_index != SstIndex::None) {
    // Every `per` strings, where the first of them begins; a wrong index puts the buckets after
    // the first at the string after their own, where a string does begin.
    const std::size_t per = 1 + static_cast<std::size_t>(pick(3));
    std::vector<std::uint8_t> index;
    Add16(index, static_cast<std::uint32_t>(per));
    for (std::size_t b = 0; b * per < starts.size(); ++b) {
      const bool off = sst_index == SstIndex::Wrong && b > 0 && b * per + 1 < starts.size();
      const Start& start = starts[b * per + (off ? 1 : 0)];
      Add32(index, static_cast<std::uint32_t>(start.at));
      Add16(index, static_cast<std::uint32_t>(start.offset));
      Add16(index, 0);
    }
    s.Record(0x00FF, index);
  }
  s.Record(0x000A, {});

  // The dialog sheet: its texts join the table, its cells do not count.
  s.Patch32(sheet_at[0], static_cast<std::uint32_t>(s.Size()));
  bof[2] = 0x10;
  s.Record(0x0809, bof);
  auto label = CellHeader(0, 0, 0);
  Add16(label, 1);
  label.push_back(0);
  label.push_back('d');
  if (own_texts) s.Record(0x0204, label);
  s.Record(0x0081, {0x10, 0x00});
  if (own_texts) s.Record(0x0204, label);
  s.Record(0x000A, {});

  s.Patch32(sheet_at[1], static_cast<std::uint32_t>(s.Size()));
  s.Record(0x0809, bof);
  int row = 0;
  for (int n = 0; n < records; ++n) {
    row += pick(8) == 0 ? -pick(3) : pick(2);
    row = std::max(row, 0);
    const int col = pick(20);
    const int xf = pick(5);
    auto cell = CellHeader(row, col, xf);
    switch (pick(13)) {
      case 0: {
        std::vector<std::uint8_t> r(16);
        r[0] = static_cast<std::uint8_t>(row);
        s.Record(0x0208, r);
        break;
      }
      case 1:
        // Past the end: a little, or where a piece's own texts are numbered.
        Add32(cell, bad_index && pick(10) == 0
                        ? 0x80000000u + static_cast<std::uint32_t>(pick(3))
                        : static_cast<std::uint32_t>(pick(bad_index ? 50 : 40)));
        s.Record(0x00FD, cell);
        break;
      case 2:
        Add32(cell, static_cast<std::uint32_t>(random()));
        s.Record(0x027E, cell);
        break;
      case 3: {
        std::vector<std::uint8_t> m = CellHeader(row, col, 0);
        m.resize(4);
        const int n_cells = 1 + pick(5);
        for (int k = 0; k < n_cells; ++k) {
          Add16(m, static_cast<std::uint32_t>(pick(5)));
          Add32(m, static_cast<std::uint32_t>(random()));
        }
        Add16(m, static_cast<std::uint32_t>(col + n_cells - 1));
        s.Record(0x00BD, m);
        break;
      }
      case 4:
        AddDouble(cell, (pick(1000) - 500) / 7.0);
        s.Record(0x0203, cell);
        break;
      case 5: {
        if (!own_texts) {
          AddDouble(cell, pick(100));
          s.Record(0x0203, cell);
          break;
        }
        const auto& t = kTexts[pick(5)];
        const bool wide =
            t.find_first_not_of(u"abcdefghijklmnopqrstuvwxyz ") != std::u16string::npos;
        Add16(cell, static_cast<std::uint32_t>(t.size()));
        cell.push_back(wide ? 1 : 0);
        for (const char16_t ch : t)
          wide ? Add16(cell, ch) : cell.push_back(static_cast<std::uint8_t>(ch));
        s.Record(pick(2) ? 0x0204 : 0x00D6, cell);
        break;
      }
      case 6:
      case 7: {
        // FORMULA: a number, or a text in a STRING record (maybe behind SHRFMLA, maybe going on
        // in CONTINUE records), a boolean, an error, an empty text.
        const int result = own_texts ? pick(5) : std::array{0, 2, 3}[pick(3)];
        if (result == 0) {
          AddDouble(cell, pick(100) / 4.0);
        } else {
          cell.push_back(static_cast<std::uint8_t>(result - 1));
          cell.push_back(0);
          cell.push_back(static_cast<std::uint8_t>(pick(3)));
          cell.insert(cell.end(), {0, 0, 0, 0xFF, 0xFF});
        }
        cell.resize(26);
        s.Record(0x0006, cell);
        if (result == 1) {
          if (pick(2)) s.Record(0x04BC, {1, 2, 3, 4, 5, 6});
          const auto& t = kTexts[pick(5)];
          const bool wide =
              t.find_first_not_of(u"abcdefghijklmnopqrstuvwxyz ") != std::u16string::npos;
          std::vector<std::uint8_t> head;
          Add16(head, static_cast<std::uint32_t>(t.size()));
          head.push_back(wide ? 1 : 0);
          TextRecords(s, 0x0207, head, {t}, false, 4 + static_cast<std::size_t>(pick(8)));
        }
        break;
      }
      case 8:
        cell.push_back(static_cast<std::uint8_t>(pick(3)));
        cell.push_back(static_cast<std::uint8_t>(pick(2)));
        s.Record(0x0205, cell);
        break;
      case 9:
        s.Record(0x0201, cell);
        break;
      case 10: {
        // An embedded chart: its records are not the sheet's.
        s.Record(0x0809, {0x00, 0x06, 0x20, 0x00});
        Add32(cell, 0);
        s.Record(0x00FD, cell);
        if (pick(2)) s.Record(0x000A, {});
        s.Record(0x000A, {});
        break;
      }
      case 11:
        s.Record(0x003C, {1, 2, 3});  // a stray CONTINUE
        break;
      default:
        s.Record(0x023E, std::vector<std::uint8_t>(static_cast<std::size_t>(pick(40))));
        break;
    }
  }
  s.Record(0x000A, {});
  return s.Bytes();
}

TEST(XlsThreads, GeneratedWorkbooksAndTheirDamage) {
  std::mt19937 random(20240611);
  for (int w = 0; w < 12; ++w) {
    const bool bad_index = w % 4 == 3;
    const auto sst_index = static_cast<SstIndex>(w % 3);
    const auto bytes = Workbook(random, 50 + w * 60, bad_index, w % 2 == 0, sst_index);
    xls::container::ReadStatistics intact;
    ExpectSameOnThreads(bytes, "workbook " + std::to_string(w), intact);
    // A sound workbook is really read in pieces, and they fit; a wrong index of its shared
    // strings is found out (and the strings read without it).
    if (!bad_index) {
      EXPECT_GT(intact.joined, 0u) << "workbook " << w;
      EXPECT_EQ(intact.read_again > 0, sst_index == SstIndex::Wrong) << "workbook " << w;
    }
    // Cut short, and with a byte changed, anywhere.
    xls::container::ReadStatistics damaged;
    for (int k = 0; k < 6; ++k) {
      auto cut = bytes;
      cut.resize(random() % cut.size());
      ExpectSameOnThreads(
          cut, "workbook " + std::to_string(w) + " cut to " + std::to_string(cut.size()), damaged);
      auto changed = bytes;
      const std::size_t at = random() % changed.size();
      changed[at] = static_cast<std::uint8_t>(random());
      ExpectSameOnThreads(
          changed, "workbook " + std::to_string(w) + " changed at " + std::to_string(at), damaged);
    }
  }
}

// Every .xls of `dir` read on several threads as on one, and at least one of them in pieces.
void ExpectFilesSameOnThreads(const fs::path& dir) {
  int files = 0;
  xls::container::ReadStatistics statistics;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".xls") continue;
    ExpectSameOnThreads(Bytes(entry.path()), entry.path().filename().string(), statistics);
    ++files;
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(statistics.joined, 0u);
}

// Plain, encrypted by each scheme, damaged.
TEST(XlsThreads, Fixtures) {
  ExpectFilesSameOnThreads(SOURCE_DIR "/tests/data/xls");
}

TEST(XlsThreadsSamples, ReadAsOnOneThread) {
  const fs::path dir = testutil::SamplesDir("xls-samples");
  if (dir.empty()) GTEST_SKIP() << testutil::NoSamples("xls-samples");
  ExpectFilesSameOnThreads(dir);
}

}  // namespace
