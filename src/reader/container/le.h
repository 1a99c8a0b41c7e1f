// Little-endian fields of the file formats, read with bounds left to the caller.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace xls {

inline std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is promoted to int before the shift, and the cast keeps the low 16 bits.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened to 32 bits first, so shifting the top byte by 24 cannot overflow an int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
  // The first four bytes form the low word.
  return Le32(b, at) | (static_cast<std::uint64_t>(Le32(b, at + 4)) << 32);
}
inline double LeDouble(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint64_t bits = Le64(b, at);
  double d;
  // memcpy carries the bits over without breaking aliasing rules.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace xls
