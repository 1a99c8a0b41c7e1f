#include "stream.h"

#include <algorithm>
#include <cstring>

namespace xls {

Stream::Stream(ByteSource& source) : source_(source), size_(source.Size()) {}

std::span<const std::uint8_t> Stream::PeekOutsideWindow(std::uint64_t pos, std::size_t n) {
  static_assert(kMaxPeek <= kWindowSize);
  if (pos > size_ || n > size_ - pos || n > kMaxPeek) return {};
  window_.resize(kWindowSize);
  const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - pos));
  window_len_ = 0;
  if (!source_.ReadAt(pos, std::span(window_.data(), len))) return {};
  window_pos_ = pos;
  window_len_ = len;
  return {window_.data(), n};
}

bool Stream::Read(std::uint64_t pos, std::span<std::uint8_t> out) {
  if (pos > size_ || out.size() > size_ - pos) return false;
  if (out.empty()) return true;
  if (pos >= window_pos_ && pos + out.size() <= window_pos_ + window_len_) {
    std::memcpy(out.data(), window_.data() + (pos - window_pos_), out.size());
    return true;
  }
  if (out.size() >= kWindowSize) return source_.ReadAt(pos, out);
  window_.resize(kWindowSize);
  const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - pos));
  window_len_ = 0;
  if (!source_.ReadAt(pos, std::span(window_.data(), len))) return false;
  window_pos_ = pos;
  window_len_ = len;
  std::memcpy(out.data(), window_.data(), out.size());
  return true;
}

}  // namespace xls
