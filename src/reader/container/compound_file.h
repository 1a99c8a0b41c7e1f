// The compound file (OLE2 structured storage) that holds a workbook's streams: header, sector
// allocation tables (FAT, DIFAT, mini FAT) and directory. Every chain is checked: one that
// loops, leaves the file or ends early is an error.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "byte_source.h"
#include "status.h"

namespace xls::container {

// The eight bytes every compound file starts with.
bool HasCompoundFileSignature(std::span<const std::uint8_t> head);

class CompoundFile {
 public:
  explicit CompoundFile(ByteSource& source) : source_(source) {}

  // Reads the header, the allocation tables and the directory.
  Status Open();
  // Index of the stream called `name` directly in the root storage (names compare without
  // regard to ASCII case, as the format says); -1 when there is none.
  int FindRootStream(std::u16string_view name) const;
  // That stream's bytes, read from the sectors that hold them (the file must outlive them). Their
  // reads change nothing: several threads may read them at once, as the file allows.
  Status OpenStream(int entry, std::unique_ptr<ByteSource>& out) const;

 private:
  struct Entry {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  // The sectors from `sector` on that `out` holds room for, side by side in the file.
  Status ReadSector(std::uint32_t sector, std::span<std::uint8_t> out) const;
  // The sectors of a chain in `table`, at most `limit` of them (`limit` = 0: to its end).
  Status Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t limit,
               const char* what, std::vector<std::uint32_t>& out) const;
  Status ReadFat(std::span<const std::uint8_t> header);
  Status ReadDirectory(std::uint32_t first_sector);
  Status ReadMiniFat(std::uint32_t first_sector);
  std::uint64_t SectorOffset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) << sector_shift_;
  }

  ByteSource& source_;
  unsigned sector_shift_ = 9;
  unsigned mini_shift_ = 6;
  std::uint32_t sector_count_ = 0;  // sectors that start inside the file
  std::uint32_t mini_cutoff_ = 4096;
  bool v3_ = true;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
};

}  // namespace xls::container
