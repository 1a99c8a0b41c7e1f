/*
 * MemorySource copies ranges out of the caller's span, and FileSource passes opening and reads on
 * to the platform input file.
 */
#include "byte_source.h"

#include <cstring>

namespace xls {

bool MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // The size is checked against the length that remains after offset, so a huge offset cannot wrap
  // the check.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

bool FileSource::Open(const std::string& path, std::string& error) {
  return file_.Open(path, error);
}

bool FileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  return file_.ReadAt(offset, out.data(), out.size());
}

}  // namespace xls
