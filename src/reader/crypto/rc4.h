// The RC4 stream cipher, as encrypted workbooks use it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace xls {

class Rc4 {
 public:
  // `key` holds 1 to 256 bytes.
  explicit Rc4(std::span<const std::uint8_t> key);
  // XORs `data` with the next bytes of the key stream; encrypts and decrypts alike.
  void Apply(std::span<std::uint8_t> data);

 private:
  std::array<std::uint8_t, 256> s_;
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace xls
