// Cell values written as text in the XML workbook formats, turned into what the sheet keeps:
// numbers, ISO dates and durations, error names; and a number stored with its format's kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "number_format.h"
#include "sheet.h"

namespace xls {

// A decimal number as the formats write it ("12", "-1.5E-3"); nothing for anything else.
std::optional<double> ParseNumber(std::string_view text);
// An ISO 8601 date with an optional time ("2024-03-01", "2024-03-01T12:30:00.5Z") as a
// spreadsheet serial of the 1900 system: days since 1899-12-30, and like the spreadsheet one
// less before 1900-03-01, where it counts the fictitious 1900-02-29.
std::optional<double> ParseIsoDate(std::string_view text);
// An ISO 8601 duration ("PT12H30M15S", "P1DT2H", "-PT1H") in days.
std::optional<double> ParseIsoDuration(std::string_view text);
// The file's error code (as BIFF stores it) of an error value's name ("#DIV/0!").
std::optional<std::uint8_t> ErrorCodeFromName(std::string_view name);

// A number cell by its format's kind: a date format gives a date (a serial of the 1904 system
// shifted onto the 1900 one; a negative or too large one stays a number), a currency format a
// currency amount.
void AddNumberCell(Sheet& sheet, std::uint32_t row, std::uint8_t col, NumberKind kind, double value,
                   bool date1904);

}  // namespace xls
