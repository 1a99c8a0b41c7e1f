// Inflating ZIP entries, with whichever library this build inflates with (InflateLibrary()),
// against zlib's own deflate and CRC-32: the same bytes whatever the pieces, and the same
// refusals for damaged data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "byte_source.h"
#include "inflate.h"
#include "zip_archive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using xls::container::ErrorCode;
using xls::container::ZipArchive;

// Text-like bytes with long repeats at every distance up to deflate's 32 KiB window, and a run
// of random bytes that deflate stores as they are.
Bytes Sample(std::size_t size) {
  std::mt19937 random(7);
  Bytes out;
  out.reserve(size);
  const std::string words[] = {"<row r=\"", "<c r=\"B", "\" t=\"s\"><v>", "</v></c>", "</row>"};
  while (out.size() < size) {
    const auto pick = random() % 8;
    if (pick < 5) {
      out.insert(out.end(), words[pick].begin(), words[pick].end());
    } else if (pick < 7 && out.size() > 100) {
      const std::size_t distance = 1 + random() % std::min<std::size_t>(out.size(), 32768);
      const std::size_t length = 3 + random() % 258;
      for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    } else {
      for (int i = 0; i < 300; ++i) out.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  out.resize(size);
  return out;
}

// Raw deflate as ZIP writers make it; `dictionary` makes a stream that reaches back before
// its start.
Bytes Deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
              const Bytes& dictionary = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  if (!dictionary.empty())
    deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t ZlibCrc(const Bytes& data, std::size_t from = 0, std::size_t n = ~std::size_t{0}) {
  n = std::min(n, data.size() - from);
  return static_cast<std::uint32_t>(crc32_z(0, data.data() + from, n));
}

TEST(Inflate, Crc32IsZlibs) {
  const Bytes data = Sample(100000);
  // Every length up to a few vector widths, at every alignment, then long ones, whole and in
  // two pieces.
  for (std::size_t from = 0; from < 16; ++from)
    for (std::size_t n = 0; n < 300; ++n)
      ASSERT_EQ(xls::container::Crc32(0, std::span(data).subspan(from, n)), ZlibCrc(data, from, n))
          << from << " " << n;
  for (const std::size_t split :
       {std::size_t{0}, std::size_t{1}, std::size_t{4099}, std::size_t{65536}, data.size()}) {
    const auto first = std::span(data).first(split);
    const auto second = std::span(data).subspan(split);
    EXPECT_EQ(xls::container::Crc32(xls::container::Crc32(0, first), second), ZlibCrc(data))
        << split;
  }
}

// The whole stream inflated `in_step` bytes in and `out_step` bytes out at a time.
xls::container::Inflater::Result InflateInPieces(const Bytes& packed, std::size_t in_step,
                                                 std::size_t out_step, Bytes& out) {
  xls::container::Inflater inflater;
  EXPECT_TRUE(inflater.Start());
  out.clear();
  std::size_t at = 0;
  Bytes room(out_step);
  int idle = 0;  // calls that moved nothing
  while (idle < 2) {
    const std::size_t n = std::min(in_step, packed.size() - at);
    std::span<const std::uint8_t> in(packed.data() + at, n);
    std::span<std::uint8_t> free(room);
    const auto r = inflater.Inflate(in, free);
    const std::size_t used = n - in.size();
    const std::size_t made = room.size() - free.size();
    at += used;
    out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(made));
    if (r != xls::container::Inflater::Result::kOk) return r;
    idle = used == 0 && made == 0 ? idle + 1 : 0;
  }
  return xls::container::Inflater::Result::kOk;
}

TEST(Inflate, SameBytesWhateverThePieces) {
  const Bytes data = Sample(300000);
  struct Kind {
    int level, strategy;
  };
  const Kind kinds[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY},
                        {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED},
                        {6, Z_HUFFMAN_ONLY},     {6, Z_RLE}};
  for (const Kind& kind : kinds) {
    const Bytes packed = Deflate(data, kind.level, kind.strategy);
    for (const auto& [in_step, out_step] : {std::pair<std::size_t, std::size_t>{1, 100000},
                                            {7, 333},
                                            {65536, 1},
                                            {65536, 262144},
                                            {packed.size(), data.size()}}) {
      Bytes out;
      EXPECT_EQ(InflateInPieces(packed, in_step, out_step, out),
                xls::container::Inflater::Result::kEnd)
          << xls::container::InflateLibrary() << " level " << kind.level << " strategy "
          << kind.strategy << " in " << in_step << " out " << out_step;
      EXPECT_TRUE(out == data) << kind.level << " " << in_step << " " << out_step;
    }
  }
  // The empty stream.
  Bytes out;
  EXPECT_EQ(InflateInPieces(Deflate({}, 6), 1, 10, out), xls::container::Inflater::Result::kEnd);
  EXPECT_TRUE(out.empty());
}

// A ZIP archive of one entry "p" holding `packed`, recorded as `size` bytes with `crc`, and as
// `packed_size` packed bytes (those of `packed` unless given).
Bytes OneEntryZip(const Bytes& packed, std::uint16_t method, std::uint32_t crc, std::uint32_t size,
                  std::optional<std::uint32_t> recorded_packed = std::nullopt) {
  auto put16 = [](Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  };
  const auto packed_size = recorded_packed.value_or(static_cast<std::uint32_t>(packed.size()));
  Bytes out;
  put32(out, 0x04034b50);  // local header
  for (std::uint32_t v : {20u, 0u, std::uint32_t{method}, 0u, 0u}) put16(out, v);
  for (std::uint32_t v : {crc, packed_size, size}) put32(out, v);
  for (std::uint32_t v : {1u, 0u}) put16(out, v);  // name and extra lengths
  out.push_back('p');
  out.insert(out.end(), packed.begin(), packed.end());
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  put32(out, 0x02014b50);  // central directory
  for (std::uint32_t v : {20u, 20u, 0u, std::uint32_t{method}, 0u, 0u}) put16(out, v);
  for (std::uint32_t v : {crc, packed_size, size}) put32(out, v);
  for (std::uint32_t v : {1u, 0u, 0u, 0u, 0u}) put16(out, v);
  for (std::uint32_t v : {0u, 0u}) put32(out, v);  // attributes, local header offset
  out.push_back('p');
  const auto dir_size = static_cast<std::uint32_t>(out.size()) - dir_offset;
  put32(out, 0x06054b50);  // end of central directory
  for (std::uint32_t v : {0u, 0u, 1u, 1u}) put16(out, v);
  for (std::uint32_t v : {dir_size, dir_offset}) put32(out, v);
  put16(out, 0);
  return out;
}

// The entry read through a buffer of `step` bytes; the status that ended it.
xls::container::Status ReadEntry(const Bytes& zip, std::size_t step, Bytes& out,
                                 std::uint64_t limit = ZipArchive::kMaxKeptPart) {
  xls::container::MemorySource source(zip);
  ZipArchive archive(source);
  if (xls::container::Status s = archive.Open(); !s.ok()) return s;
  std::unique_ptr<xls::container::ChunkInput> in;
  if (xls::container::Status s = archive.OpenEntry(archive.Entries().at(0), in, limit); !s.ok())
    return s;
  out.clear();
  Bytes room(step);
  while (true) {
    std::size_t got = 0;
    if (xls::container::Status s = in->Read(room, got); !s.ok()) return s;
    if (got == 0) return xls::container::Status::Ok();
    out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(got));
  }
}

TEST(Inflate, DamagedEntriesRefusedWithTheirReason) {
  const Bytes data = Sample(200000);
  const Bytes packed = Deflate(data, 6);
  const std::uint32_t crc = ZlibCrc(data);
  const auto size = static_cast<std::uint32_t>(data.size());
  Bytes with_trailer = packed;
  with_trailer.insert(with_trailer.end(), 100, 0xAB);
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  Bytes bad_block = packed;
  bad_block[0] = 0x07;  // the last block, of the type that does not exist
  const Bytes dictionary = Sample(1000);
  Bytes damaged_later = packed;
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) damaged_later[i] = 0xFF;
  struct Case {
    const char* what;
    Bytes zip;
    const char* reason;  // the end of the message; null: read whole
  };
  const Case cases[] = {
      {"deflated", OneEntryZip(packed, 8, crc, size), nullptr},
      {"bytes after the stream's end", OneEntryZip(with_trailer, 8, crc, size), nullptr},
      {"stored", OneEntryZip(data, 0, crc, size), nullptr},
      {"stored, recorded longer", OneEntryZip(data, 0, crc, size + 1),
       ": размеры несжатой части расходятся"},
      {"cut in half", OneEntryZip(cut, 8, crc, size), ": сжатые данные обрываются"},
      {"no such block type", OneEntryZip(bad_block, 8, crc, size), ": сжатые данные повреждены"},
      {"reaches back before its start", OneEntryZip(Deflate(data, 6, 0, dictionary), 8, crc, size),
       ": сжатые данные повреждены"},
      {"damaged part way", OneEntryZip(damaged_later, 8, crc, size), ""},  // whichever check
      {"longer than recorded", OneEntryZip(packed, 8, crc, size - 1),
       ": длиннее записанного размера"},
      {"shorter than recorded", OneEntryZip(packed, 8, crc, size + 1),
       ": короче записанного размера"},
      {"wrong checksum", OneEntryZip(packed, 8, crc ^ 1, size), ": контрольная сумма не сходится"},
  };
  for (const Case& c : cases)
    for (const std::size_t step : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
      Bytes out;
      const xls::container::Status s = ReadEntry(c.zip, step, out);
      if (!c.reason) {
        EXPECT_TRUE(s.ok()) << c.what << ": " << s.message;
        EXPECT_TRUE(out == data) << c.what;
        continue;
      }
      EXPECT_EQ(s.code, xls::container::ErrorCode::BadArchive) << c.what << " " << step;
      const std::string reason = c.reason;
      EXPECT_TRUE(s.message.size() >= reason.size() &&
                  s.message.compare(s.message.size() - reason.size(), reason.size(), reason) == 0)
          << c.what << " " << step << ": " << s.message;
      EXPECT_NE(s.message.find(" p: "), std::string::npos) << c.what << ": " << s.message;
    }
}

const std::string kTooLarge = "книга слишком велика или подозрительно сильно сжата: p: ";

TEST(Inflate, RecordedSizeBoundedByUseAndRatio) {
  // Only the recorded sizes are there: an entry they let through is refused as damaged.
  constexpr std::uint32_t MiB = 1 << 20, GiB = 1u << 30;
  constexpr std::uint64_t kKept = ZipArchive::kMaxKeptPart, kStrings = ZipArchive::kMaxStringsPart,
                          kStreamed = ZipArchive::kStreamedPart;
  struct Case {
    std::uint32_t size, packed;
    std::uint64_t limit;
    bool refused;
  };
  const Case cases[] = {
      {64 * MiB, 64 * MiB / 10, kKept, false},  // the most a kept part may be
      {64 * MiB + 1, 64 * MiB / 10, kKept, true},
      {64 * MiB + 1, 64 * MiB / 10, kStrings, false},
      {GiB, GiB / 10, kStrings, false},
      {GiB + 1, GiB / 10, kStrings, true},
      {MiB, 1, kKept, false},  // small enough for any ratio
      {MiB + 1000, 1, kKept, true},
      {512 * MiB, 512 * MiB / 1000, kStreamed, false},  // up to 1 GiB, 1000:1
      {512 * MiB, 512 * MiB / 1000 - 1, kStreamed, true},
      {3 * GiB, 3 * GiB / 200, kStreamed, false},  // beyond, 200:1
      {3 * GiB, 3 * GiB / 200 - 1, kStreamed, true},
      {0xFFFFFFFF, 0xFFFFFFFF / 20, kStreamed, false},  // a register of a million rows: 20:1
      {0xFFFFFFFF, 0xFFFFFFFF / 20, kStrings, true},
  };
  for (const Case& c : cases) {
    Bytes out;
    const xls::container::Status s =
        ReadEntry(OneEntryZip({}, 8, 0, c.size, c.packed), 4096, out, c.limit);
    const std::string what = std::to_string(c.size) + " from " + std::to_string(c.packed) +
                             " under " + std::to_string(c.limit) + ": " + s.message;
    if (c.refused) {
      EXPECT_EQ(s.code, ErrorCode::TooLarge) << what;
      EXPECT_EQ(s.message, kTooLarge + std::to_string(c.size) + " байт") << what;
    } else {
      EXPECT_EQ(s.code, ErrorCode::BadArchive) << what;
    }
  }
}

TEST(Inflate, BombsStopBeforeTheirBytes) {
  const Bytes zeros(8 << 20, 0);
  const Bytes packed = Deflate(zeros, 9);  // over 1000:1
  const std::uint32_t crc = ZlibCrc(zeros);
  Bytes out;
  // Recorded as they are: refused before a byte is inflated, in any use.
  for (const std::uint64_t limit : {ZipArchive::kMaxKeptPart, ZipArchive::kStreamedPart}) {
    const xls::container::Status s = ReadEntry(
        OneEntryZip(packed, 8, crc, static_cast<std::uint32_t>(zeros.size())), 4096, out, limit);
    EXPECT_EQ(s.code, ErrorCode::TooLarge) << s.message;
    EXPECT_EQ(s.message, kTooLarge + "8388608 байт");
    EXPECT_TRUE(out.empty());
  }
  // Recorded smaller, as a plausible part: refused where the bytes pass what was recorded.
  for (const std::uint32_t recorded : {std::uint32_t{1} << 20, std::uint32_t{5} << 20}) {
    const xls::container::Status s =
        ReadEntry(OneEntryZip(packed, 8, crc, recorded), 4096, out, ZipArchive::kStreamedPart);
    EXPECT_EQ(s.code, ErrorCode::BadArchive) << s.message;
    EXPECT_EQ(s.message, "файл повреждён (архив ZIP): p: длиннее записанного размера");
    EXPECT_EQ(out.size(), recorded);
  }
}

}  // namespace
