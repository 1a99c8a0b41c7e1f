// Placeholder bodies until the workbook reader and the registry layer land.
#include "converter.h"

bool TConverter::Convert() {
  return false;
}
Variant TConverter::ReadCell(int, std::string_view, bool& allEmpty, Variant&) {
  allEmpty = allEmpty && true;
  return {};
}
