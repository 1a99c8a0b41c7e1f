// The words that explain a failure to the clerk who must mend the register: which cell, what
// it held and what was wrong with it. The log, xls2dbf and the window all take them from here.
// Texts are 1251, as the log's.
#pragma once

#include <string>
#include <vector>

#include "row_failure.h"

namespace failure_text {

// A failed row's parts, each ready to show in a column of a list.
struct Parts {
  std::string columns;  // "R", or "C + D" for the registration mark as a whole; "" for none
  std::string meaning;  // what the column holds ("максимальная масса")
  std::string value;    // the cell as read, cut to about 60 characters; "" with no cell
  std::string kind;  // "текст", "число", "дата", "логическое", "значение ошибки", ...
  std::string reason;  // what was expected or what went wrong
};
Parts Describe(const RowFailure& failure);

// The log entry that follows the failed-row entry, one line: "пояснение к строке 47:
// столбец R (максимальная масса), значение "1234567" (число): не помещается в поле MAXMASSA:
// не больше 6 знаков".
std::string Explain(const RowFailure& failure);

// The failed rows as a table that a spreadsheet opens (UTF-8 bytes): a header row, then a row
// per failure with its row number, column(s), what the column holds, the value, its kind and
// what is wrong. Semicolons between the cells and a byte-order mark, as a spreadsheet under
// Russian regional settings expects of a .csv file it is given to open.
std::string FailuresCsv(const std::vector<RowFailure>& failures);

// The name an error value of the sheet shows under in a Russian spreadsheet, and in English.
std::string ErrorName(SheetError error);
std::string ErrorNameEnglish(SheetError error);

// The entry that explains why a whole run failed: `what` the run could not do and the reason the
// system or the reader gave (both 1251).
std::string ExplainRun(const std::string& what, const std::string& reason);

}  // namespace failure_text
