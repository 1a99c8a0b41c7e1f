// Whether a refusal's reason reads in Russian: no two English words in a row. Names of formats,
// records and parts (BOF, ZIP64, xl/workbook.xml) may stand alone.
#pragma once

#include <regex>
#include <string>

inline bool InRussian(const std::string& reason) {
  static const std::regex english("[A-Za-z]{2,}[ ,]+[A-Za-z]{2,}");
  return !std::regex_search(reason, english);
}
