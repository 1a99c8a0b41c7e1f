// The digests and the cipher behind encrypted workbooks, against published test vectors (RFC 1321
// for MD5, FIPS 180 for SHA-1, the widely quoted RC4 vectors), with lengths around the 64-byte
// block and its padding, where hand-written digests go wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md5.h"
#include "rc4.h"
#include "sha1.h"
#include "xor_obfuscation.h"

namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

TEST(Digest, KnownVectors) {
  const struct {
    std::string input;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", nullptr},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // The length field still fits after 55 bytes, not after 56; 64 fills a block exactly.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
       "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218",
       "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5",
       "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367",
       "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613",
       "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537",
       "f34c1488385346a55709ba056ddd08280dd4c6d6"},
      {std::string(1000000, 'a'), nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    if (c.md5) {
      EXPECT_EQ(Hex(xls::crypto::Md5(Bytes(c.input))), c.md5) << c.input.size() << " bytes";
    }
    if (c.sha1) {
      EXPECT_EQ(Hex(xls::crypto::Sha1(Bytes(c.input))), c.sha1) << c.input.size() << " bytes";
    }
  }
}

TEST(Rc4, KnownVectors) {
  const struct {
    std::string key, plain;
    std::vector<std::uint8_t> cipher;
  } cases[] = {
      {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
      {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
      {"Secret",
       "Attack at dawn",
       {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.plain.begin(), c.plain.end());
    xls::crypto::Rc4 cipher(Bytes(c.key));
    // In two pieces: the key stream goes on where the first call stopped.
    cipher.Apply(std::span(data).first(2));
    cipher.Apply(std::span(data).subspan(2));
    EXPECT_EQ(data, c.cipher) << c.key;
  }
}

// Key and check value as Excel stored them in a workbook protected with "password".
TEST(XorObfuscation, KeyAndVerifierOfAKnownPassword) {
  const std::string pw = xls::crypto::XorPasswordBytes(u"password");
  EXPECT_EQ(pw, "password");
  EXPECT_EQ(xls::crypto::XorKey(pw), 0x147A);
  EXPECT_EQ(xls::crypto::XorVerifier(pw), 0x83AF);
  // One byte per character, the high one where the low one is zero; at most 15.
  EXPECT_EQ(xls::crypto::XorPasswordBytes(u"\u0100\u0441VelvetSweatshopX"),
            "\x01\x41VelvetSweatsh");
}

}  // namespace
