// 8-bit text of BIFF5 workbooks, decoded by the code page named in the CODEPAGE record. Tables
// are built in (no iconv), so the reader behaves the same on every platform.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace xls {

// The decoding table of a code page, or null when none is built in. Accepts the BIFF aliases
// 367 (ASCII), 32768 (Mac Roman) and 32769 (Windows Latin 1).
const char16_t* CodePageTable(int code_page);

// Appends `bytes` decoded through `table` (from CodePageTable) to `out`.
void AppendDecoded(const char16_t* table, std::span<const std::uint8_t> bytes, std::u16string& out);

}  // namespace xls
