/*
 * Computes SHA-1 in one call: whole 64-byte blocks of the input go straight to Compress, the
 * padded tail goes through one or two more blocks, and the five state words become the big-endian
 * digest.
 */
#include "sha1.h"

#include <bit>
#include <cstring>

namespace xls {
namespace {

constexpr std::size_t kBlockSize = 64;

// Expands the block's 16 big-endian words to 80 and runs 80 rounds in four groups of 20, each
// group with its own mixing function and constant, then adds the result into the state.
void Compress(std::uint32_t (&h)[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

Sha1Digest Sha1(std::span<const std::uint8_t> data) {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::size_t at = 0;
  for (; data.size() - at >= kBlockSize; at += kBlockSize) Compress(h, data.data() + at);
  // The tail, a 1 bit, zeros, and the length in bits (big-endian) in one or two blocks.
  std::uint8_t tail[2 * kBlockSize] = {};
  const std::size_t rest = data.size() - at;
  if (rest > 0) std::memcpy(tail, data.data() + at, rest);
  tail[rest] = 0x80;
  // The 1 bit and the 8-byte length need 9 bytes after the leftover data: 55 leftover bytes fit
  // one block (55 + 1 + 8 = 64), 56 need two.
  const std::size_t tail_size = rest + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Written least significant byte last: 3 input bytes give 24 in the final byte, with zeros
  // before it.
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < tail_size; b += kBlockSize) Compress(h, tail + b);
  Sha1Digest out;
  for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

}  // namespace xls
