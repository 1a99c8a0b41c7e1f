// The empty output table that every run copies to its working file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace tempdbf {

// One field of the template, as its descriptor gives it.
struct TemplateField {
  std::string_view name;
  char type;
  std::uint8_t length;
};

// The template's fields in file order, from res/tempdbf.def: what the field mapping is checked
// against when it compiles.
inline constexpr TemplateField kFields[] = {
#define TEMPDBF_FIELD(name, type, length) {#name, type, length},
#include "tempdbf.def"
#undef TEMPDBF_FIELD
};

// The index of the field called `name`, or -1.
constexpr int FindField(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFields); ++i)
    if (kFields[i].name == name) return static_cast<int>(i);
  return -1;
}

inline constexpr std::size_t kSize = 1796;
inline constexpr std::size_t kHeaderLength = 1793;
inline constexpr std::size_t kRecordLength = 695;
inline constexpr std::size_t kFieldCount = 55;

// The template the program carries: the compiled table below on Linux; on Windows the RCDATA
// resource TEMPDBF of the running executable (res/tempdbf.rc), empty if the executable was
// linked without it.
std::span<const std::uint8_t> Bytes();
// The table compiled from res/tempdbf.def, which res/tempdbf.dbf (the resource's file) must
// equal: scripts/make_tempdbf.sh writes it from here.
std::span<const std::uint8_t> Table();

}  // namespace tempdbf
