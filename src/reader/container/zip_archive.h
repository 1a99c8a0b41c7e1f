// A ZIP archive read through its central directory (ZIP64 included): the entries by name, and a
// streaming reader over one entry's bytes (stored or deflated). Sizes come from the central
// directory, so entries written with data descriptors read like any other. An entry must
// inflate to exactly its recorded size and checksum; limits on size and compression ratio stop
// an archive built to exhaust memory or time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "status.h"

namespace xls::container {

// The four bytes a ZIP archive (its first local header) starts with.
bool HasZipSignature(std::span<const std::uint8_t> head);

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t header_offset = 0;  // of the local header
};

// Bytes read a piece at a time; `got` = 0 only at the end.
class ChunkInput {
 public:
  virtual ~ChunkInput() = default;
  virtual Status Read(std::span<std::uint8_t> out, std::size_t& got) = 0;
  // The same, up to `want` bytes appended to `out`. An input that holds its bytes read ahead
  // copies them straight there, rather than into room made (and filled) for them first.
  virtual Status Append(std::string& out, std::size_t want, std::size_t& got);
};

class ZipArchive {
 public:
  // What an entry may inflate to, by what its reader keeps of it. The parts kept as read (the
  // relationships, the workbook, the styles) are small in every real workbook: Excel allows
  // 65,430 cell formats, some 20 MB of styles at most.
  static constexpr std::uint64_t kMaxKeptPart = std::uint64_t{64} << 20;
  // The shared strings are kept whole as well; a register of a million rows has 200 MB of them.
  static constexpr std::uint64_t kMaxStringsPart = std::uint64_t{1} << 30;
  // A streamed part (a worksheet, OpenDocument content) takes no more memory as it grows; only
  // the ratios below bound it, so that the time it takes follows the file's size.
  static constexpr std::uint64_t kStreamedPart = UINT64_MAX;
  // Above kRatioFloor bytes an entry may claim at most kMaxRatio times its packed size, above
  // kLargeFloor at most kMaxLargeRatio times. Deflate reaches 1032:1; real parts stay far
  // below: 6-20:1 in registers of a million rows, 121:1 in an Excel sheet of long repeated
  // strings.
  static constexpr std::uint64_t kMaxRatio = 1000;
  static constexpr std::uint64_t kRatioFloor = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kMaxLargeRatio = 200;
  static constexpr std::uint64_t kLargeFloor = std::uint64_t{1} << 30;

  explicit ZipArchive(ByteSource& source) : source_(source) {}

  Status Open();
  // The entry called `name` (ASCII letters compare without regard to case, as the package
  // formats say); null when there is none.
  const ZipEntry* Find(std::string_view name) const;
  const std::vector<ZipEntry>& Entries() const { return entries_; }
  // A reader over the entry's bytes, checked against its size and checksum at the end; an entry
  // recorded as larger than `limit` is refused.
  Status OpenEntry(const ZipEntry& entry, std::unique_ptr<ChunkInput>& out,
                   std::uint64_t limit = kMaxKeptPart);
  // The whole entry, for small parts; `limit` bounds what is accepted.
  Status ReadEntry(const ZipEntry& entry, std::uint64_t limit, std::string& out);

 private:
  Status ReadCentralDirectory(std::uint64_t offset, std::uint64_t size, std::uint64_t count);

  ByteSource& source_;
  std::vector<ZipEntry> entries_;
};

}  // namespace xls::container
