// Keeps repeated texts of a sheet once without a full index of every text: a direct-mapped cache
// of recent texts by hash. The texts a register repeats (a colour, a fuel, a model) are stored
// once; a unique one (a VIN) costs one probe and is added.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sheet.h"

namespace xls {

class TextInterner {
 public:
  explicit TextInterner(TextTable& table) : table_(table), slots_(kSlots, kNone) {}
  // The index of the text in the table, added unless a cached equal text is there.
  std::uint32_t Add(std::u16string_view text) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char16_t c : text) h = (h ^ c) * 16777619u;
    std::uint32_t& slot = slots_[h & (kSlots - 1)];
    if (slot != kNone && table_.Equals(slot, text)) return slot;
    slot = table_.Add(text);
    return slot;
  }

 private:
  static constexpr std::size_t kSlots = 1 << 14;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  TextTable& table_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace xls
