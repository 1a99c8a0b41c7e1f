// SHA-1 (FIPS 180-4), for the key derivation of encrypted workbooks only: no security rests on
// it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace xls {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest Sha1(std::span<const std::uint8_t> data);

}  // namespace xls
