// A ZIP archive of stored (uncompressed) entries with right checksums, for the workbook packages
// that tests and fuzz targets make up.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testutil {

inline std::string StoredZip(const std::vector<std::pair<std::string, std::string_view>>& files) {
  const auto put = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out, dir;
  for (const auto& [name, body] : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(body.size());
    const auto name_size = static_cast<std::uint32_t>(name.size());
    put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, size, 4), put(out, size, 4), put(out, name_size, 2);
    put(out, 0, 2);
    out += name;
    out += body;
    put(dir, 0x02014b50, 4), put(dir, 20, 2), put(dir, 20, 2), put(dir, 0, 2), put(dir, 0, 2);
    put(dir, 0, 4), put(dir, crc, 4), put(dir, size, 4), put(dir, size, 4);
    put(dir, name_size, 2), put(dir, 0, 4), put(dir, 0, 4), put(dir, 0, 4), put(dir, offset, 4);
    dir += name;
  }
  const auto dir_at = static_cast<std::uint32_t>(out.size());
  out += dir;
  put(out, 0x06054b50, 4), put(out, 0, 4), put(out, static_cast<std::uint32_t>(files.size()), 2);
  put(out, static_cast<std::uint32_t>(files.size()), 2);
  put(out, static_cast<std::uint32_t>(dir.size()), 4), put(out, dir_at, 4), put(out, 0, 2);
  return out;
}

}  // namespace testutil
