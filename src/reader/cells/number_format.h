// Which kind of value a number cell delivers, decided by its number format, as the spreadsheet
// application's cell value does it: a date format gives a date, a currency format a currency
// amount, anything else a plain number.
#pragma once

#include <cstdint>
#include <string_view>

namespace xls {

enum class NumberKind : std::uint8_t { Number, Date, Currency };

// The kind of a format given by its format string.
NumberKind ClassifyFormat(std::u16string_view format);
// The kind of a built-in format (one with no FORMAT record) by its index.
NumberKind BuiltInFormatKind(std::uint16_t index);

}  // namespace xls
