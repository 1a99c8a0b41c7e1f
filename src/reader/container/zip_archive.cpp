/*
 * Reads a ZIP archive through its central directory and streams single entries out of it. Open
 * finds the end record by scanning back from the file's end, follows a ZIP64 locator when one is
 * present, and fills entries_. Find, Entries and OpenEntry see nothing until Open has succeeded.
 * OpenEntry checks flags, method, size and ratio limits and the local header, then hands out an
 * EntryReader. That reader copies stored bytes or inflates deflated ones, and keeps a byte count
 * and CRC that it checks once the data ends. ReadEntry drives such a reader into one string.
 */
#include "zip_archive.h"

#include <algorithm>
#include <array>

#include "inflate.h"
#include "le.h"

namespace xls::container {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// A workbook has a few dozen parts; the limits only stop a directory built to exhaust memory.
constexpr std::uint64_t kMaxEntries = 1 << 16;
constexpr std::uint64_t kMaxDirectorySize = 64 << 20;
// Compressed bytes taken from the source per read while inflating.
constexpr std::size_t kChunk = 64 * 1024;

Status Damaged(const std::string& what) {
  return Fail(ErrorCode::BadArchive, what);
}

// Resizes `out` to exactly n first, so that ReadAt has the whole span to fill.
bool ReadBytes(ByteSource& source, std::uint64_t offset, std::size_t n,
               std::vector<std::uint8_t>& out) {
  out.resize(n);
  return source.ReadAt(offset, out);
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold, so "XL/Workbook.xml" matches "xl/workbook.xml", while bytes of 0x80 and
// above, as in UTF-8 names, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

class EntryReader final : public ChunkInput {
 public:
  // next_ is the source offset of the next compressed byte, and packed_left_ is how many of the
  // entry's packed bytes are still unread.
  EntryReader(ByteSource& source, const ZipEntry& entry, std::uint64_t data_offset)
      : source_(source), entry_(entry), next_(data_offset), packed_left_(entry.packed_size) {}

  // Must run before the first Read of a deflated entry; a stored entry needs no setup.
  Status Start() {
    if (entry_.method == kDeflated && !inflater_.Start())
      return Damaged("распаковка не запускается");
    return Status::Ok();
  }

  // Returns got = 0 only once the data has ended and Finish has passed; after that every call
  // returns nothing.
  Status Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (done_ || out.empty()) return Status::Ok();
    if (entry_.method == kStored) {
      // Stored data is copied straight into `out`: with 10 packed bytes left and a 64-byte span, n
      // is 10.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), packed_left_));
      if (n > 0 && !source_.ReadAt(next_, out.first(n)))
        return Damaged(entry_.name + ": данные за концом файла");
      next_ += n;
      packed_left_ -= n;
      got = n;
    } else {
      if (Status s = Inflate(out, got); !s.ok()) return s;
    }
    produced_ += got;
    // The count and the CRC carry over from call to call, so together they cover every byte
    // delivered so far.
    crc_ = Crc32(crc_, out.first(got));
    // Checked on every call, so a stream longer than recorded is refused as soon as it passes the
    // size, before the extra bytes pile up.
    if (produced_ > entry_.size) return Damaged(entry_.name + ": длиннее записанного размера");
    // A stored entry finishes on the call that delivers its last byte; a deflated one finishes on
    // the call after the stream's end, which yields 0.
    if (got == 0 || (entry_.method == kStored && packed_left_ == 0)) return Finish();
    return Status::Ok();
  }

 private:
  // Fills as much of `out` as it can, refilling compressed input a chunk at a time. It stops when
  // `out` is full or the deflate stream has ended. Inflater::Inflate moves both spans past what it
  // used, and the size checks below rely on that.
  Status Inflate(std::span<std::uint8_t> out, std::size_t& got) {
    std::span<std::uint8_t> room = out;
    while (!room.empty() && !ended_) {
      // A new chunk is read only once the last one is used up, and only while packed bytes remain.
      if (pending_.empty() && packed_left_ > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, packed_left_));
        // Allocates only on the first refill; after that the size is already kChunk.
        in_.resize(kChunk);
        if (!source_.ReadAt(next_, std::span(in_.data(), n)))
          return Damaged(entry_.name + ": данные за концом файла");
        next_ += n;
        packed_left_ -= n;
        pending_ = std::span<const std::uint8_t>(in_.data(), n);
      }
      const std::size_t in_before = pending_.size();
      const std::size_t out_before = room.size();
      switch (inflater_.Inflate(pending_, room)) {
        case Inflater::Result::kDamaged:
          return Damaged(entry_.name + ": сжатые данные повреждены");
        case Inflater::Result::kEnd:
          ended_ = true;
          break;
        case Inflater::Result::kOk:
          // Nothing moved: without input that is the end of the data before the stream's end;
          // with input it must not become an endless loop.
          if (pending_.size() == in_before && room.size() == out_before)
            return Damaged(entry_.name + (pending_.empty() ? ": сжатые данные обрываются"
                                                           : ": сжатые данные повреждены"));
          break;
      }
    }
    // Whatever the room shrank by was produced this call.
    got = out.size() - room.size();
    return Status::Ok();
  }

  // Runs once the data has ended: short output or a wrong CRC is refused, and only then is the
  // reader marked done.
  Status Finish() {
    if (produced_ != entry_.size) return Damaged(entry_.name + ": короче записанного размера");
    if (crc_ != entry_.crc) return Damaged(entry_.name + ": контрольная сумма не сходится");
    done_ = true;
    return Status::Ok();
  }

  ByteSource& source_;
  // Held by value, so the reader does not depend on the caller's ZipEntry staying alive.
  const ZipEntry entry_;
  std::uint64_t next_;
  std::uint64_t packed_left_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  Inflater inflater_;
  bool ended_ = false;
  bool done_ = false;
  std::vector<std::uint8_t> in_;
  std::span<const std::uint8_t> pending_;  // of in_, not yet inflated
};

}  // namespace

// Grows `out` by `want`, lets Read fill the new tail, then shrinks `out` to old size plus got, so
// only bytes that arrived remain.
Status ChunkInput::Append(std::string& out, std::size_t want, std::size_t& got) {
  const std::size_t old = out.size();
  out.resize(old + want);
  got = 0;
  const Status s = Read(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + old, want), got);
  out.resize(old + got);
  return s;
}

// Tests only the first local header's signature at offset 0.
bool HasZipSignature(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && Le32(head, 0) == kLocalSig;
}

Status ZipArchive::Open() {
  const std::uint64_t size = source_.Size();
  if (size < kEndSize) return Damaged("нет конца центрального каталога");
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const auto tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  std::vector<std::uint8_t> buf;
  if (!ReadBytes(source_, size - tail, tail, buf)) return Damaged("ошибка чтения");
  // One past the last start the record can have, because the post-decrement runs before each test:
  // the first offset checked is tail minus 22 and the last is 0.
  std::size_t at = tail - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    // Going backwards, the first signature whose comment length stays inside the file wins: a
    // 1000-byte file with no comment is found at 978, since 978 + 22 + 0 = 1000.
    if (Le32(buf, at) == kEndSig && at + kEndSize + Le16(buf, at + 20) <= tail) {
      found = true;
      break;
    }
  }
  if (!found) return Damaged("нет конца центрального каталога");
  const std::uint64_t end_offset = size - tail + at;
  std::uint64_t count = Le16(buf, at + 10);
  std::uint64_t dir_size = Le32(buf, at + 12);
  std::uint64_t dir_offset = Le32(buf, at + 16);
  // The number of this disk and of the disk where the directory starts must both be 0.
  if (Le16(buf, at + 4) != 0 || Le16(buf, at + 6) != 0) return Damaged("многотомный архив");

  // A ZIP64 locator sits right before the end record; when present, its 64-bit count, size and
  // offset replace the 16- and 32-bit ones.
  if (end_offset >= kEnd64LocatorSize) {
    std::vector<std::uint8_t> loc;
    if (!ReadBytes(source_, end_offset - kEnd64LocatorSize, kEnd64LocatorSize, loc))
      return Damaged("ошибка чтения");
    if (Le32(loc, 0) == kEnd64LocatorSig) {
      const std::uint64_t end64 = Le64(loc, 8);
      std::vector<std::uint8_t> rec;
      // The record's offset is checked against the file before it is read, and the subtraction
      // cannot wrap because end64 is at most size.
      if (end64 > size || size - end64 < kEnd64Size ||
          !ReadBytes(source_, end64, kEnd64Size, rec) || Le32(rec, 0) != kEnd64Sig)
        return Damaged("нет конечной записи ZIP64");
      count = Le64(rec, 32);
      dir_size = Le64(rec, 40);
      dir_offset = Le64(rec, 48);
    }
  }
  return ReadCentralDirectory(dir_offset, dir_size, count);
}

Status ZipArchive::ReadCentralDirectory(std::uint64_t offset, std::uint64_t size,
                                        std::uint64_t count) {
  // Checked before anything is allocated, so a crafted directory cannot reserve more than 65,536
  // entries or read more than 64 MiB.
  if (count > kMaxEntries || size > kMaxDirectorySize)
    return Fail(ErrorCode::TooLarge, "в архиве слишком много файлов");
  // Written as a subtraction so that offset plus size cannot overflow.
  if (offset > source_.Size() || size > source_.Size() - offset)
    return Damaged("центральный каталог за пределами файла");
  std::vector<std::uint8_t> dir;
  if (!ReadBytes(source_, offset, static_cast<std::size_t>(size), dir))
    return Damaged("ошибка чтения");
  entries_.clear();
  entries_.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` never passes dir.size(), because every advance follows a check like this one, so the
    // subtraction does not wrap.
    if (dir.size() - at < kCentralSize || Le32(dir, at) != kCentralSig)
      return Damaged("центральный каталог повреждён");
    ZipEntry e;
    e.flags = Le16(dir, at + 8);
    e.method = Le16(dir, at + 10);
    e.crc = Le32(dir, at + 16);
    e.packed_size = Le32(dir, at + 20);
    e.size = Le32(dir, at + 24);
    const std::size_t name_len = Le16(dir, at + 28);
    const std::size_t extra_len = Le16(dir, at + 30);
    const std::size_t comment_len = Le16(dir, at + 32);
    e.header_offset = Le32(dir, at + 42);
    at += kCentralSize;
    if (dir.size() - at < name_len + extra_len + comment_len)
      return Damaged("центральный каталог повреждён");
    e.name.assign(reinterpret_cast<const char*>(dir.data() + at), name_len);
    // Some writers separate folders with backslashes.
    std::replace(e.name.begin(), e.name.end(), '\\', '/');
    // ZIP64: the fields saturated in the fixed part follow in this order.
    std::span<const std::uint8_t> extra(dir.data() + at + name_len, extra_len);
    while (extra.size() >= 4) {
      const std::uint16_t id = Le16(extra, 0);
      // Clamped so that a length running past the extra field stops at its end.
      const std::size_t len = std::min<std::size_t>(Le16(extra, 2), extra.size() - 4);
      if (id == kZip64ExtraId) {
        std::span<const std::uint8_t> f = extra.subspan(4, len);
        std::size_t k = 0;
        for (std::uint64_t* field : {&e.size, &e.packed_size, &e.header_offset}) {
          // Only saturated fields have a 64-bit value, packed in order: if only header_offset is
          // saturated, its value is the first 8 bytes.
          if (*field != 0xFFFFFFFF) continue;
          if (f.size() < k + 8) return Damaged(e.name + ": нет поля ZIP64");
          *field = Le64(f, k);
          k += 8;
        }
      }
      // Valid because len is at most extra.size() minus 4.
      extra = extra.subspan(4 + len);
    }
    // Directory bytes left after `count` records are ignored.
    at += name_len + extra_len + comment_len;
    entries_.push_back(std::move(e));
  }
  return Status::Ok();
}

// A linear search that returns the first match, so of two entries whose names differ only in case
// the earlier one is found.
const ZipEntry* ZipArchive::Find(std::string_view name) const {
  for (const ZipEntry& e : entries_)
    if (SameName(e.name, name)) return &e;
  return nullptr;
}

// Refuses sizes by the recorded values: above 1 MiB, an entry of 2,097,152 bytes needs at least
// 2,097 packed bytes (2,097,152 / 1000), so 2,000 is refused and 2,100 is accepted. `out` is set
// only when everything succeeds.
Status ZipArchive::OpenEntry(const ZipEntry& entry, std::unique_ptr<ChunkInput>& out,
                             std::uint64_t limit) {
  // Encrypted entries are refused with Encrypted, not BadArchive, naming the entry.
  if (entry.flags & kFlagEncrypted) return Fail(ErrorCode::Encrypted, entry.name);
  if (entry.method != kStored && entry.method != kDeflated)
    return Damaged(entry.name + ": способ сжатия " + std::to_string(entry.method));
  // Stored data is copied unchanged, so its two sizes must agree.
  if (entry.method == kStored && entry.packed_size != entry.size)
    return Damaged(entry.name + ": размеры несжатой части расходятся");
  // The recorded size is all that is checked here: the reader refuses every byte beyond it.
  if (entry.size > limit ||
      (entry.size > kRatioFloor && entry.size / kMaxRatio > entry.packed_size) ||
      (entry.size > kLargeFloor && entry.size / kMaxLargeRatio > entry.packed_size))
    return Fail(ErrorCode::TooLarge, entry.name + ": " + std::to_string(entry.size) + " байт");
  std::vector<std::uint8_t> local;
  if (entry.header_offset > source_.Size() || source_.Size() - entry.header_offset < kLocalSize ||
      !ReadBytes(source_, entry.header_offset, kLocalSize, local) || Le32(local, 0) != kLocalSig)
    return Damaged(entry.name + ": нет локального заголовка");
  // The data follows the local header's own name and extra fields, whose lengths may differ from
  // the directory's, so they are taken from the local header.
  const std::uint64_t data = entry.header_offset + kLocalSize + Le16(local, 26) + Le16(local, 28);
  // Ensures every packed byte lies inside the file before reading starts.
  if (data > source_.Size() || entry.packed_size > source_.Size() - data)
    return Damaged(entry.name + ": данные за концом файла");
  auto reader = std::make_unique<EntryReader>(source_, entry, data);
  if (Status s = reader->Start(); !s.ok()) return s;
  out = std::move(reader);
  return Status::Ok();
}

// Gives `out` exactly entry.size bytes on success; short, long or mismatched data fails inside the
// reader.
Status ZipArchive::ReadEntry(const ZipEntry& entry, std::uint64_t limit, std::string& out) {
  if (entry.size > limit)
    return Fail(ErrorCode::TooLarge, entry.name + ": " + std::to_string(entry.size) + " байт");
  std::unique_ptr<ChunkInput> in;
  if (Status s = OpenEntry(entry, in, limit); !s.ok()) return s;
  // The string is sized from the recorded size, which the limit has already bounded.
  out.assign(static_cast<std::size_t>(entry.size), '\0');
  std::size_t filled = 0;
  while (true) {
    std::size_t got = 0;
    // One byte more than recorded, so that an overlong entry is noticed.
    std::array<std::uint8_t, 1> spare{};
    // Once `out` is full, each further read goes into the one-byte spare, so any extra byte makes
    // the reader fail.
    auto room =
        filled < out.size()
            ? std::span(reinterpret_cast<std::uint8_t*>(out.data()) + filled, out.size() - filled)
            : std::span<std::uint8_t>(spare);
    if (Status s = in->Read(room, got); !s.ok()) return s;
    // A read of 0 comes only after Finish has checked size and CRC.
    if (got == 0) break;
    filled += got;
  }
  return Status::Ok();
}

}  // namespace xls::container
