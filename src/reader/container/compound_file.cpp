/*
 * Open reads the 512-byte header, then the sector allocation table, then the directory and the
 * mini allocation table; the last two are found by following chains in the allocation table. Chain
 * walks a chain of any table from a start sector and turns loops, links outside the table and
 * early ends into errors. OpenStream maps an entry's chain to one file offset per sector, or per
 * 64-byte mini sector for small streams, and wraps that list in SectorSource. Open must succeed
 * first, since the other methods read entries_[0] and the tables it fills.
 */
#include "compound_file.h"

#include <algorithm>
#include <array>

#include "le.h"

namespace xls::container {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
// Header fields.
constexpr std::size_t kByteOrderAt = 0x1C;
constexpr std::size_t kSectorShiftAt = 0x1E;
constexpr std::size_t kMiniShiftAt = 0x20;
constexpr std::size_t kFatSectorCountAt = 0x2C;
constexpr std::size_t kFirstDirSectorAt = 0x30;
constexpr std::size_t kMiniCutoffAt = 0x38;
constexpr std::size_t kFirstMiniFatSectorAt = 0x3C;
constexpr std::size_t kFirstDifatSectorAt = 0x44;
constexpr std::size_t kDifatSectorCountAt = 0x48;
constexpr std::size_t kHeaderDifatAt = 0x4C;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::uint16_t kLittleEndianMark = 0xFFFE;
constexpr unsigned kV3SectorShift = 9;   // 512-byte sectors
constexpr unsigned kV4SectorShift = 12;  // 4096-byte sectors
constexpr unsigned kMiniShift = 6;       // 64-byte mini sectors

// Sector numbers with a meaning of their own.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
// Sectors of the allocation table read at once, at most.
constexpr std::size_t kFatRun = 256;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

// Directory entries.
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kNameLengthAt = 0x40;  // in bytes, terminating zero included
constexpr std::size_t kMaxNameChars = 31;
constexpr std::size_t kTypeAt = 0x42;
constexpr std::size_t kLeftAt = 0x44;
constexpr std::size_t kRightAt = 0x48;
constexpr std::size_t kChildAt = 0x4C;
constexpr std::size_t kStartAt = 0x74;
constexpr std::size_t kSizeAt = 0x78;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

// Only a to z are folded to upper case; every other character, non-ASCII letters included, must
// match exactly.
char16_t FoldAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// Rounds up: CeilDiv(5000, 512) is 10, the number of sectors a 5000-byte stream fills. Callers
// first bound a by the file size, so a + b - 1 does not wrap.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// A stream's bytes, in equal blocks (sectors or mini sectors) scattered over the file.
class SectorSource final : public ByteSource {
 public:
  // offsets_[k] is where block k starts in the file, and size_ may end inside the last block; the
  // file is held by reference.
  SectorSource(ByteSource& file, std::uint32_t block_size, std::vector<std::uint64_t> offsets,
               std::uint64_t size)
      : file_(file), block_size_(block_size), offsets_(std::move(offsets)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t pos, std::span<std::uint8_t> out) override {
    if (pos > size_ || out.size() > size_ - pos) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      const std::uint64_t at = pos + done;
      // With 512-byte blocks and pos 1000, the position is in block 1, 488 bytes into it, so the
      // first run is the 24 bytes to its end.
      const std::uint64_t in_block = at % block_size_;
      if (at / block_size_ >= offsets_.size()) return false;
      auto block = static_cast<std::size_t>(at / block_size_);
      const std::uint64_t start = offsets_[block] + in_block;
      // Neighbouring blocks that also lie next to each other in the file make one read.
      std::uint64_t run = block_size_ - in_block;
      // The run grows while the next block starts right where this one ends in the file.
      while (run < out.size() - done && block + 1 < offsets_.size() &&
             offsets_[block + 1] == offsets_[block] + block_size_) {
        ++block;
        run += block_size_;
      }
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(run, out.size() - done));
      if (!file_.ReadAt(start, out.subspan(done, n))) return false;
      done += n;
    }
    return true;
  }

 private:
  ByteSource& file_;
  std::uint32_t block_size_;
  std::vector<std::uint64_t> offsets_;
  std::uint64_t size_;
};

}  // namespace

bool HasCompoundFileSignature(std::span<const std::uint8_t> head) {
  return head.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

Status CompoundFile::ReadSector(std::uint32_t sector, std::span<std::uint8_t> out) const {
  // The last sector may be cut short by the end of the file; its missing bytes read as zero.
  const std::uint64_t at = SectorOffset(sector);
  const std::uint64_t size = source_.Size();
  // Zeroed before any check, so out never keeps stale bytes from an earlier sector.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  // last is the final sector that out covers: 1024 bytes from sector 7 with 512-byte sectors give
  // 7 + (1023 >> 9) = 8, and that sector must start inside the file.
  const std::uint64_t last = sector + ((out.size() - 1) >> sector_shift_);
  if (out.empty() || last >= sector_count_ || at >= size)
    return Fail(ErrorCode::BadCompoundFile,
                "сектор " + std::to_string(sector) + " за пределами файла");
  // In a 5600-byte file, sector 9 starts at 5120, so 480 bytes are read and the last 32 stay zero.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - at));
  if (!source_.ReadAt(at, out.first(n))) return Fail(ErrorCode::FileOpen, "ошибка чтения");
  return Status::Ok();
}

Status CompoundFile::Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                           std::uint64_t limit, const char* what,
                           std::vector<std::uint32_t>& out) const {
  // limit = 0 follows the chain to its end mark; otherwise exactly limit sectors are taken, and an
  // end mark before then is an error.
  out.clear();
  std::vector<bool> seen(table.size());
  std::uint32_t cur = start;
  // With a limit, the loop stops after the limit-th sector and never looks at where that sector
  // links next.
  while (limit == 0 || out.size() < limit) {
    if (cur == kEndOfChain && limit == 0) break;
    if (cur == kEndOfChain)
      return Fail(ErrorCode::BadCompoundFile,
                  std::string(what) + ": цепочка короче своего размера");
    // Free marks and other values outside the table stop the walk here, as do links to sectors the
    // table does not cover.
    if (cur >= table.size())
      return Fail(ErrorCode::BadCompoundFile, std::string(what) + ": цепочка ведёт к сектору " +
                                                  std::to_string(cur) +
                                                  " за пределами таблицы размещения");
    if (seen[cur])
      return Fail(ErrorCode::BadCompoundFile, std::string(what) + ": цепочка замкнута в кольцо");
    seen[cur] = true;
    out.push_back(cur);
    cur = table[cur];
  }
  return Status::Ok();
}

Status CompoundFile::Open() {
  std::array<std::uint8_t, kHeaderSize> header{};
  if (source_.Size() < kHeaderSize || !source_.ReadAt(0, header))
    return Fail(ErrorCode::BadCompoundFile, "файл короче заголовка составного файла");
  if (!HasCompoundFileSignature(header)) return Fail(ErrorCode::NotWorkbook);
  if (Le16(header, kByteOrderAt) != kLittleEndianMark)
    return Fail(ErrorCode::BadCompoundFile, "неверная метка порядка байтов");
  // Only the shifts of versions 3 and 4 pass; v3_ records which one it is.
  sector_shift_ = Le16(header, kSectorShiftAt);
  if (sector_shift_ != kV3SectorShift && sector_shift_ != kV4SectorShift)
    return Fail(ErrorCode::BadCompoundFile,
                "неподдерживаемый размер сектора 2^" + std::to_string(sector_shift_));
  v3_ = sector_shift_ == kV3SectorShift;
  mini_shift_ = Le16(header, kMiniShiftAt);
  if (mini_shift_ != kMiniShift)
    return Fail(ErrorCode::BadCompoundFile,
                "неподдерживаемый размер малого сектора 2^" + std::to_string(mini_shift_));
  // Streams smaller than this cutoff are kept in the mini stream; OpenStream chooses between the
  // two by comparing sizes against it.
  mini_cutoff_ = Le32(header, kMiniCutoffAt);
  // Sector s starts at (s + 1) << shift, just after the header. A 5632-byte file with 512-byte
  // sectors gives 5631 >> 9 = 10, so sectors 0 to 9 are valid.
  sector_count_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((source_.Size() - 1) >> sector_shift_, kMaxRegularSector));

  // The allocation table must be read first, because the directory and the mini table are found
  // through chains in it.
  if (Status s = ReadFat(header); !s.ok()) return s;
  if (Status s = ReadDirectory(Le32(header, kFirstDirSectorAt)); !s.ok()) return s;
  return ReadMiniFat(Le32(header, kFirstMiniFatSectorAt));
}

Status CompoundFile::ReadFat(std::span<const std::uint8_t> header) {
  const std::uint32_t fat_sectors = Le32(header, kFatSectorCountAt);
  // There can be at most one table sector per file sector, and this check also bounds the size of
  // fat_.
  if (fat_sectors == 0 || fat_sectors > sector_count_)
    return Fail(ErrorCode::BadCompoundFile, "в заголовке объявлено секторов таблицы размещения: " +
                                                std::to_string(fat_sectors) + "");
  const std::size_t sector_size = std::size_t{1} << sector_shift_;
  const std::size_t per_sector = sector_size / 4;

  // Where the allocation table's sectors are: 109 in the header, the rest in DIFAT sectors.
  std::vector<std::uint32_t> fat_ids;
  fat_ids.reserve(fat_sectors);
  for (std::size_t i = 0; i < kHeaderDifatEntries && fat_ids.size() < fat_sectors; ++i) {
    const std::uint32_t id = Le32(header, kHeaderDifatAt + 4 * i);
    if (id > kMaxRegularSector) break;
    fat_ids.push_back(id);
  }
  std::uint32_t difat = Le32(header, kFirstDifatSectorAt);
  std::vector<std::uint8_t> sector(sector_size);
  std::vector<bool> seen(sector_count_);
  // A marker value in the next-DIFAT link ends the walk, even when fewer sectors than declared
  // have been found.
  while (fat_ids.size() < fat_sectors && difat <= kMaxRegularSector) {
    if (difat >= sector_count_)
      return Fail(ErrorCode::BadCompoundFile, "цепочка DIFAT выходит за пределы файла");
    if (seen[difat]) return Fail(ErrorCode::BadCompoundFile, "цепочка DIFAT замкнута в кольцо");
    seen[difat] = true;
    if (Status s = ReadSector(difat, sector); !s.ok()) return s;
    // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector lists 127
    // table sectors.
    for (std::size_t i = 0; i + 1 < per_sector && fat_ids.size() < fat_sectors; ++i) {
      const std::uint32_t id = Le32(sector, 4 * i);
      if (id > kMaxRegularSector) break;
      fat_ids.push_back(id);
    }
    difat = Le32(sector, sector_size - 4);
  }
  (void)kDifatSectorCountAt;  // the DIFAT chain's own end is trusted over this count

  // Three 512-byte table sectors give 384 entries, one for each sector number.
  fat_.assign(fat_ids.size() * per_sector, kFreeSector);
  std::vector<std::uint8_t> run;
  for (std::size_t k = 0; k < fat_ids.size();) {
    // Writers put the table's sectors one after another: a run of them is one read, not
    // hundreds for a large workbook.
    std::size_t n = 1;
    while (k + n < fat_ids.size() && n < kFatRun && fat_ids[k + n] == fat_ids[k] + n) ++n;
    // The whole run is read with one ReadSector call, which checks that the run's last sector
    // starts inside the file.
    run.resize(n * sector_size);
    if (Status s = ReadSector(fat_ids[k], run); !s.ok())
      return Fail(ErrorCode::BadCompoundFile, "сектор таблицы размещения за пределами файла");
    // Entries are stored in list order, so fat_[i] is the link out of sector i.
    for (std::size_t i = 0; i < n * per_sector; ++i) fat_[k * per_sector + i] = Le32(run, 4 * i);
    k += n;
  }
  return Status::Ok();
}

Status CompoundFile::ReadDirectory(std::uint32_t first_sector) {
  std::vector<std::uint32_t> chain;
  // The directory has no declared size, so its chain is followed to its end mark.
  if (Status s = Chain(fat_, first_sector, 0, "каталог", chain); !s.ok()) return s;
  const std::size_t sector_size = std::size_t{1} << sector_shift_;
  std::vector<std::uint8_t> sector(sector_size);
  entries_.clear();
  for (std::uint32_t id : chain) {
    if (Status s = ReadSector(id, sector); !s.ok()) return s;
    // Entries are 128 bytes each: four fit in a 512-byte sector and 32 in a 4096-byte one. Unused
    // slots are read as well.
    for (std::size_t at = 0; at + kEntrySize <= sector_size; at += kEntrySize) {
      const auto e = std::span<const std::uint8_t>(sector).subspan(at, kEntrySize);
      Entry entry;
      // The stored length is in bytes and counts the terminator: "Workbook" is stored as 18, which
      // gives 9 characters, and the loop takes the first 8.
      const std::size_t chars =
          std::min<std::size_t>(Le16(e, kNameLengthAt) / 2, kMaxNameChars + 1);
      for (std::size_t i = 0; i + 1 < chars; ++i)
        entry.name.push_back(static_cast<char16_t>(Le16(e, 2 * i)));
      entry.type = e[kTypeAt];
      entry.left = Le32(e, kLeftAt);
      entry.right = Le32(e, kRightAt);
      entry.child = Le32(e, kChildAt);
      entry.start = Le32(e, kStartAt);
      // Version 3 files may leave garbage in the high half of the size.
      entry.size = v3_ ? Le32(e, kSizeAt) : Le64(e, kSizeAt);
      entries_.push_back(std::move(entry));
    }
  }
  // FindRootStream and OpenStream read entries_[0] as the root without checking it.
  if (entries_.empty() || entries_[0].type != kTypeRoot)
    return Fail(ErrorCode::BadCompoundFile, "в каталоге нет корневой записи");
  return Status::Ok();
}

Status CompoundFile::ReadMiniFat(std::uint32_t first_sector) {
  mini_fat_.clear();
  // Without a mini table, mini_fat_ stays empty, so any mini chain that names a sector fails in
  // Chain.
  if (first_sector == kEndOfChain || first_sector == kFreeSector) return Status::Ok();
  std::vector<std::uint32_t> chain;
  if (Status s = Chain(fat_, first_sector, 0, "малая таблица размещения", chain); !s.ok()) return s;
  const std::size_t sector_size = std::size_t{1} << sector_shift_;
  std::vector<std::uint8_t> sector(sector_size);
  mini_fat_.reserve(chain.size() * (sector_size / 4));
  for (std::uint32_t id : chain) {
    if (Status s = ReadSector(id, sector); !s.ok()) return s;
    for (std::size_t i = 0; i < sector_size / 4; ++i) mini_fat_.push_back(Le32(sector, 4 * i));
  }
  return Status::Ok();
}

int CompoundFile::FindRootStream(std::u16string_view name) const {
  // The root's children form a tree through their left and right links; walk all of it, each
  // entry once, so that a damaged tree cannot loop.
  std::vector<bool> seen(entries_.size());
  std::vector<std::uint32_t> todo = {entries_[0].child};
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    // An empty link, an index outside the directory, or an entry already visited ends this branch
    // of the walk.
    if (i == kNoEntry || i >= entries_.size() || seen[i]) continue;
    seen[i] = true;
    const Entry& e = entries_[i];
    if (e.type == kTypeStream && SameName(e.name, name)) return static_cast<int>(i);
    // Only left and right links are followed, never child, so streams in nested storages are not
    // found; the first match on this walk is returned.
    todo.push_back(e.left);
    todo.push_back(e.right);
  }
  return -1;
}

Status CompoundFile::OpenStream(int index, std::unique_ptr<ByteSource>& out) const {
  // at() throws std::out_of_range for an index outside the directory, -1 included.
  const Entry& e = entries_.at(static_cast<std::size_t>(index));
  // Keeping the stream no larger than the file stops CeilDiv and the chain limits below from
  // overflowing.
  if (e.size > source_.Size()) return Fail(ErrorCode::BadCompoundFile, "поток больше файла");
  const std::uint64_t sector_size = std::uint64_t{1} << sector_shift_;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> chain;
  // With a cutoff of 4096, a 4095-byte stream is read from mini sectors and a 4096-byte one from
  // regular sectors.
  if (e.size < mini_cutoff_) {
    // Small streams live in 64-byte blocks of the mini stream, which is the root's stream.
    const Entry& root = entries_[0];
    if (root.size > source_.Size())
      return Fail(ErrorCode::BadCompoundFile, "малый поток больше файла");
    std::vector<std::uint32_t> container;
    // Only the first CeilDiv(root.size, sector size) sectors of the root's chain are taken: 2 for
    // a 1000-byte mini stream with 512-byte sectors.
    if (Status s =
            Chain(fat_, root.start, CeilDiv(root.size, sector_size), "малый поток", container);
        !s.ok())
      return s;
    const std::uint64_t mini_size = std::uint64_t{1} << mini_shift_;
    if (Status s = Chain(mini_fat_, e.start, CeilDiv(e.size, mini_size), "поток", chain); !s.ok())
      return s;
    offsets.reserve(chain.size());
    for (std::uint32_t m : chain) {
      const std::uint64_t at = static_cast<std::uint64_t>(m) << mini_shift_;
      // The whole 64-byte block must lie within the mini stream's declared size.
      if (at + mini_size > root.size)
        return Fail(ErrorCode::BadCompoundFile, "малый сектор за пределами малого потока");
      // Below container.size(), so it fits a size_t.
      const auto sector = static_cast<std::size_t>(at >> sector_shift_);
      // Mini sector 10 starts 640 bytes in, which is container sector 1, 128 bytes into it. A
      // 64-byte block never spans two sectors.
      offsets.push_back(SectorOffset(container[sector]) + (at & (sector_size - 1)));
    }
    out = std::make_unique<SectorSource>(source_, static_cast<std::uint32_t>(mini_size),
                                         std::move(offsets), e.size);
    return Status::Ok();
  }
  if (Status s = Chain(fat_, e.start, CeilDiv(e.size, sector_size), "поток", chain); !s.ok())
    return s;
  offsets.reserve(chain.size());
  for (std::uint32_t id : chain) {
    // fat_ can list more sectors than the file holds, so each id is checked against sector_count_.
    if (id >= sector_count_)
      return Fail(ErrorCode::BadCompoundFile, "сектор потока за пределами файла");
    offsets.push_back(SectorOffset(id));
  }
  out = std::make_unique<SectorSource>(source_, static_cast<std::uint32_t>(sector_size),
                                       std::move(offsets), e.size);
  return Status::Ok();
}

}  // namespace xls::container
