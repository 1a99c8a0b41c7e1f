// Excel's XOR obfuscation (the "method 1" of Office binary documents): a 16-bit key and a 16-bit
// password check value, both stored in FILEPASS, and the 16-byte array that data is XORed with,
// all derived from the password.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace xls {

using XorArray = std::array<std::uint8_t, 16>;

// The password as the method takes it: one byte per character (its low byte, or its high byte
// when the low one is zero), at most 15. Empty when no byte remains.
std::string XorPasswordBytes(std::u16string_view password);

// For a password of 1 to 15 bytes.
std::uint16_t XorKey(std::string_view password);
std::uint16_t XorVerifier(std::string_view password);
XorArray MakeXorArray(std::string_view password);

// Decrypts one obfuscated byte with the array entry at its index.
inline std::uint8_t XorDecryptByte(std::uint8_t b, std::uint8_t key) {
  const auto v = static_cast<std::uint8_t>(b ^ key);
  return static_cast<std::uint8_t>((v >> 5) | (v << 3));  // rotate right by 5
}

}  // namespace xls
