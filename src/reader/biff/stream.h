// A workbook stream read through a window, so that many small record reads cost few reads of
// its source (a compound file's stream, or a whole file).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "byte_source.h"

namespace xls {

class Stream {
 public:
  explicit Stream(ByteSource& source);

  std::uint64_t Size() const { return size_; }
  // Fills `out` from stream position `pos`; false past the end or when the source fails.
  bool Read(std::uint64_t pos, std::span<std::uint8_t> out);
  // The `n` bytes at `pos` where the stream keeps them, without a copy; empty past the end, when
  // the source fails, or for more than kMaxPeek bytes. Good until the next Read or Peek.
  std::span<const std::uint8_t> Peek(std::uint64_t pos, std::size_t n) {
    // Inline: it runs for every record, and nearly always finds the bytes in the window.
    if (pos >= window_pos_ && n <= kMaxPeek && n <= window_len_ &&
        pos - window_pos_ <= window_len_ - n)
      return {window_.data() + (pos - window_pos_), n};
    return PeekOutsideWindow(pos, n);
  }
  static constexpr std::size_t kMaxPeek = 128 * 1024;

 private:
  std::span<const std::uint8_t> PeekOutsideWindow(std::uint64_t pos, std::size_t n);

  static constexpr std::size_t kWindowSize = 256 * 1024;

  ByteSource& source_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_pos_ = 0;
  std::size_t window_len_ = 0;
};

}  // namespace xls
