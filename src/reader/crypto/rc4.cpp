/*
 * Keeps RC4's 256-byte permutation and two indices: the constructor runs the key schedule, and
 * each Apply continues one key stream, so two Apply calls over halves equal one call over the
 * whole.
 */
#include "rc4.h"

#include <utility>

namespace xls {

Rc4::Rc4(std::span<const std::uint8_t> key) {
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
}

void Rc4::Apply(std::span<std::uint8_t> data) {
  for (std::uint8_t& b : data) {
    ++i_;
    j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    b ^= s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
  }
}

}  // namespace xls
