// What made a worksheet row fail: the failed-row entry's message, and as far as it is known the
// cell behind it, so that the log, xls2dbf and the window can say which cell and why.
#pragma once

#include <cstdint>
#include <string>

#include "field_mapping.h"
#include "variant.h"

enum class FailureKind : std::uint8_t {
  NotANumber,  // a number column holds a text that is no number
  ErrorValue,  // the cell holds an error value of the sheet (#N/A, #DIV/0!, ...)
  DoesNotFit,  // the value is wider than its table field
  Table,       // the row could not go into the table; the message says why
};

struct RowFailure {
  int row = 0;  // the sheet's own 1-based row number
  // The error's message (1251), as the failed-row entry of the log gives it.
  std::string message;
  FailureKind kind = FailureKind::Table;
  // The field and the column of the failing cell; null and 0 for a Table failure.
  const mapping::FieldMap* field = nullptr;
  char column = 0;
  Variant value;  // the cell as read (texts in 1251)
};
