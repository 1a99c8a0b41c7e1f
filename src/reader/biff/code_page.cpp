/*
 * Decodes 8-bit text through built-in 256-entry tables from code_page_tables.inc. CodePageTable
 * maps aliases to a table number, then searches linearly; AppendDecoded turns each byte into one
 * UTF-16 unit.
 */
#include "code_page.h"

#include <algorithm>
#include <array>

namespace xls {
namespace {

// One table per code page, indexed by byte value.
struct Page {
  int number;
  std::array<char16_t, 256> points;
};

constexpr Page kPages[] = {
#include "code_page_tables.inc"
};

constexpr int kAscii = 367;
constexpr int kMacRomanAlias = 32768;
constexpr int kLatin1Alias = 32769;
constexpr int kUtf16 = 1200;  // meaningless for 8-bit text; read as Windows Latin 1
constexpr int kWindowsLatin1 = 1252;
constexpr int kMacRoman = 10000;

}  // namespace

const char16_t* CodePageTable(int code_page) {
  if (code_page == kAscii || code_page == kLatin1Alias || code_page == kUtf16)
    code_page = kWindowsLatin1;
  if (code_page == kMacRomanAlias) code_page = kMacRoman;
  const auto it = std::find_if(std::begin(kPages), std::end(kPages),
                               [&](const Page& p) { return p.number == code_page; });
  // Null for an unlisted page; ReadByteString then refuses with UnsupportedCodePage.
  return it == std::end(kPages) ? nullptr : it->points.data();
}

void AppendDecoded(const char16_t* table, std::span<const std::uint8_t> bytes,
                   std::u16string& out) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  // Each byte indexes the table directly, so the output grows by exactly the byte count.
  for (std::size_t i = 0; i < bytes.size(); ++i) out[at + i] = table[bytes[i]];
}

}  // namespace xls
