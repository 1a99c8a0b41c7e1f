// Walks the records of a BIFF stream, and reads the data of a record that goes on in CONTINUE
// records (the shared string table, long formula texts).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "biff.h"
#include "le.h"
#include "stream.h"

namespace xls {

class RecordDecryptor;

class RecordReader {
 public:
  enum class Result { Record, End, Truncated };

  explicit RecordReader(Stream& stream);

  void Seek(std::uint64_t pos) { pos_ = pos; }
  // Every record read from now on passes through `decryptor` (not owned; null: none).
  void SetDecryptor(RecordDecryptor* decryptor) { decryptor_ = decryptor; }
  std::uint64_t Position() const { return pos_; }
  // Reads the next record: End at a clean end of the stream, Truncated when a header or body
  // runs past it.
  Result Next() {
    // Inline: it runs for every record of the workbook.
    data_ = {};
    if (pos_ >= stream_.Size()) return Result::End;
    const auto header = stream_.Peek(pos_, biff::kHeaderSize);
    if (header.empty()) return Result::Truncated;
    offset_ = pos_;
    id_ = Le16(header, 0);
    const std::size_t length = Le16(header, 2);
    // Header and body at once, so that the body does not cost a second look-up.
    static_assert(biff::kHeaderSize + kMaxRecordSize <= Stream::kMaxPeek);
    const auto record = stream_.Peek(pos_, biff::kHeaderSize + length);
    if (record.empty()) return Result::Truncated;
    data_ = record.subspan(biff::kHeaderSize);
    if (decryptor_) Decrypt();
    pos_ += biff::kHeaderSize + length;
    return Result::Record;
  }
  // The identifier of the record after the current one; false at the end of the stream.
  bool PeekId(std::uint16_t& id);
  // Passes over the CONTINUE records that follow the current one without reading (or
  // decrypting) their data; stops before one cut off by the end of the stream.
  void SkipContinues();

  std::uint16_t Id() const { return id_; }
  // The current record's data, where the stream keeps it: good until the next Next or PeekId.
  std::span<const std::uint8_t> Data() const { return data_; }
  std::uint64_t Offset() const { return offset_; }  // of the current record's header

 private:
  static constexpr std::size_t kMaxRecordSize = 0xFFFF;  // the length field is 16 bits
  void Decrypt();

  Stream& stream_;
  RecordDecryptor* decryptor_ = nullptr;
  std::uint64_t pos_ = 0;
  std::uint64_t offset_ = 0;
  std::uint16_t id_ = 0;
  std::span<const std::uint8_t> data_;
  std::vector<std::uint8_t> buffer_;  // a decrypted record
};

// The data of the current record and of the CONTINUE records that follow it, read as one run,
// except that text characters obey BIFF8's rule: a CONTINUE that goes on with the characters
// of a string starts with a flags byte saying whether they are 8- or 16-bit.
class ContinuedData {
 public:
  ContinuedData(RecordReader& reader, std::size_t start) : reader_(reader), pos_(start) {}

  bool Bytes(std::span<std::uint8_t> out);
  bool Skip(std::uint64_t n);
  // Appends `count` characters, 16-bit ones when `high_byte`, to `out`; passes over them when
  // `out` is null.
  bool Chars(std::size_t count, bool high_byte, std::u16string* out);
  // The bytes of `count` characters when all of them lie in the current record: then they are
  // taken and true returned; else nothing is taken.
  bool CharsHere(std::size_t count, bool high_byte, std::span<const std::uint8_t>& out) {
    const std::size_t bytes = high_byte ? 2 * count : count;
    if (bytes > Left()) return false;
    out = reader_.Data().subspan(pos_, bytes);
    pos_ += bytes;
    return true;
  }
  // A read ran into a record that was cut off by the end of the stream.
  bool Truncated() const { return truncated_; }
  // Where the next read starts: this far into the data of the reader's current record.
  std::size_t Pos() const { return pos_; }
  // The bytes left in the current record, and taking `n` of them.
  std::span<const std::uint8_t> Rest() const { return reader_.Data().subspan(pos_); }
  void Take(std::size_t n) { pos_ += n; }

 private:
  bool NextPart();
  std::size_t Left() const { return reader_.Data().size() - pos_; }

  RecordReader& reader_;
  std::size_t pos_;
  bool truncated_ = false;
};

// Appends 8-bit BIFF8 characters (Latin-1, "compressed") or 16-bit ones.
void AppendLatin1(std::span<const std::uint8_t> bytes, std::u16string& out);
void AppendUtf16Le(std::span<const std::uint8_t> bytes, std::u16string& out);

}  // namespace xls
