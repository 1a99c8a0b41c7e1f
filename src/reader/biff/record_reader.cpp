/*
 * Walks BIFF records in a stream and reads a record's data across the CONTINUE records that follow
 * it. RecordReader keeps the current record's position, id and data, and when a decryptor is set
 * it decrypts the data in a buffer of its own. ContinuedData keeps an offset pos_ into the current
 * record's data; when that runs out it moves the reader to the next record, but only if that
 * record is a CONTINUE. truncated_ marks a CONTINUE that is announced but cannot be read. Chars
 * handles the flags byte that starts each CONTINUE when a string goes on across records.
 */
#include "record_reader.h"

#include <algorithm>
#include <array>

#include "biff.h"
#include "decryptor.h"
#include "le.h"

namespace xls {
RecordReader::RecordReader(Stream& stream) : stream_(stream) {}

void RecordReader::Decrypt() {
  // In a buffer of the reader's own: the stream's bytes stay as they are.
  buffer_.assign(data_.begin(), data_.end());
  // The header offset and id let the decryptor leave in-the-clear records and fields untouched.
  decryptor_->Decrypt(offset_, id_, buffer_);
  data_ = buffer_;
}

bool RecordReader::PeekId(std::uint16_t& id) {
  const auto raw = stream_.Peek(pos_, 2);
  if (raw.empty()) return false;
  id = Le16(raw, 0);
  return true;
}

// Passes over a run of CONTINUE records; it stops short of one whose body would end past the
// stream.
void RecordReader::SkipContinues() {
  while (true) {
    const auto header = stream_.Peek(pos_, biff::kHeaderSize);
    if (header.empty() || Le16(header, 0) != biff::kContinue) return;
    const std::uint64_t next = pos_ + biff::kHeaderSize + Le16(header, 2);
    if (next > stream_.Size()) return;
    pos_ = next;
  }
}

bool ContinuedData::NextPart() {
  std::uint16_t id = 0;
  // Any other record ends the data without marking it truncated.
  if (!reader_.PeekId(id) || id != biff::kContinue) return false;
  if (reader_.Next() != RecordReader::Result::Record) {
    truncated_ = true;
    return false;
  }
  pos_ = 0;
  return true;
}

bool ContinuedData::Bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (Left() == 0 && !NextPart()) return false;
    const std::size_t n = std::min(Left(), out.size() - done);
    std::copy_n(reader_.Data().data() + pos_, n, out.data() + done);
    pos_ += n;
    done += n;
  }
  return true;
}

bool ContinuedData::Skip(std::uint64_t n) {
  while (n > 0) {
    if (Left() == 0 && !NextPart()) return false;
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(Left(), n));
    pos_ += step;
    n -= step;
  }
  return true;
}

// E.g. 10 high-byte characters with 7 bytes left: 3 are taken, the odd byte is left as padding,
// and a next flags byte naming Latin-1 makes the other 7 one byte each.
bool ContinuedData::Chars(std::size_t count, bool high_byte, std::u16string* out) {
  while (true) {
    const std::size_t width = high_byte ? 2 : 1;
    const std::size_t n = std::min(Left() / width, count);
    if (out) {
      const auto bytes = reader_.Data().subspan(pos_, n * width);
      if (high_byte)
        AppendUtf16Le(bytes, *out);
      else
        AppendLatin1(bytes, *out);
    }
    pos_ += n * width;
    count -= n;
    if (count == 0) return true;
    // The characters go on in the next CONTINUE, behind a flags byte; an odd byte left over
    // at the end of this record is padding.
    if (!NextPart() || Left() == 0) return false;
    high_byte = (reader_.Data()[0] & biff::kStrHighByte) != 0;
    pos_ = 1;
  }
}

void AppendLatin1(std::span<const std::uint8_t> bytes, std::u16string& out) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[at + i] = bytes[i];
}

void AppendUtf16Le(std::span<const std::uint8_t> bytes, std::u16string& out) {
  const std::size_t at = out.size();
  // An odd trailing byte is dropped.
  const std::size_t n = bytes.size() / 2;
  out.resize(at + n);
  for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<char16_t>(Le16(bytes, 2 * i));
}

}  // namespace xls
