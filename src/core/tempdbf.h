// The empty output table that every run copies to its working file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tempdbf {

inline constexpr std::size_t kSize = 1796;
inline constexpr std::size_t kHeaderLength = 1793;
inline constexpr std::size_t kRecordLength = 695;
inline constexpr std::size_t kFieldCount = 55;

std::span<const std::uint8_t> Bytes();

}  // namespace tempdbf
