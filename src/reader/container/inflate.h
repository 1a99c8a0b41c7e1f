// Raw deflate data (as ZIP entries hold it) inflated a piece at a time, and the CRC-32 that ZIP
// checks it by. Intel's ISA-L where the build found it (CONVERTER_INFLATE_ISAL): it inflates a
// workbook part several times faster than zlib, which the other builds (Windows) use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace xls {

class Inflater {
 public:
  enum class Result {
    kOk,       // `in` used up or `out` full (or neither moved: the input has run out)
    kEnd,      // the stream's last block is done
    kDamaged,  // not a deflate stream
  };

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False when the library cannot start (no memory).
  bool Start();
  // Inflates from `in` into `out`, dropping from the front of each what was read or written.
  Result Inflate(std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CRC-32 of ZIP, gzip and PNG: Crc32(Crc32(0, a), b) == Crc32(0, a followed by b).
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// "ISA-L" or "zlib": what this build inflates with.
const char* InflateLibrary();

}  // namespace xls
