#include "field_mapping.h"

#include "text.h"

namespace mapping {

std::vector<std::string> InsertStatement() {
  std::vector<std::string> lines{"insert into temp"};
  for (const FieldMap& m : kFieldMap)
    lines.push_back((lines.size() == 1 ? "(  " : ",  ") + std::string(m.field));
  lines.insert(lines.end(), {")", "values"});
  const std::size_t values = lines.size();
  for (const FieldMap& m : kFieldMap)
    lines.push_back((lines.size() == values ? "( :" : ", :") + std::string(m.field));
  lines.insert(lines.end(), {")", ""});
  return lines;
}

Variant FixedValue(const Fixed& fixed) {
  switch (fixed.kind) {
    case Fixed::Integer:
      return fixed.integer;
    case Fixed::True:
      return true;
    case Fixed::Text:
      break;
  }
  return text::Utf8ToAnsi(fixed.text);
}

const FieldMap* FieldOfColumn(char letter, const Column** column) {
  for (const FieldMap& m : kFieldMap) {
    for (const Column* c : {&m.column, &m.before}) {
      if (c->letter && c->letter == letter) {
        if (column) *column = c;
        return &m;
      }
    }
  }
  return nullptr;
}

}  // namespace mapping
