// MD5 (RFC 1321), for the key derivation of encrypted workbooks only: no security rests on it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace xls {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::span<const std::uint8_t> data);

}  // namespace xls
