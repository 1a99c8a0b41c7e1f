// How the register's columns become the output table's fields, said once: the insert
// statement, its parameters, the row steps, the sample record and the failure explanations are
// all made from kFieldMap. A new field is one row here plus its place in the template
// (res/tempdbf.def); a name that is not in the template does not compile.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tempdbf.h"
#include "variant.h"

namespace mapping {

// How a field gets its value.
enum class Source : std::uint8_t {
  Text,      // a cell's text, cut to `take` characters
  Number,    // a cell's number, not cut
  Constant,  // the same value in every record of a run
};

// One source column of a field.
struct Column {
  char letter = 0;             // 'B'..'Z'; 0 for none
  std::size_t take = 0;        // characters kept of its text
  std::string_view meaning{};  // what the register keeps there, in Russian (UTF-8)

  constexpr int Number() const { return letter ? letter - 'A' + 1 : 0; }
};

// A value fixed by the program: a run's constant, or the sample record's stand-in for a cell.
struct Fixed {
  enum Kind : std::uint8_t { Text, Integer, True } kind = Text;
  std::string_view text{};  // UTF-8
  std::int32_t integer = 0;
};

struct FieldMap {
  std::string_view param;  // the parameter's name as the query holds it
  std::string_view field;  // the table field, also the statement's column and placeholder
  Source source;
  // The column read last, and the one read before it whose text follows it in the value (only
  // the registration mark has one: C, then D read first).
  Column column{};
  Column before{};
  // The run's constant for Constant, else what the sample record puts in place of the cells.
  Fixed fixed{};
};

inline constexpr Fixed kSampleText{Fixed::Text, "аб"};

// In the order of the statement's parameters, which is also the order in which a row's cells are
// converted: the row steps first, then the run's constants. The first four parameter names are
// lower case in the query, as they always were.
inline constexpr FieldMap kFieldMap[] = {
    {"org", "ORG", Source::Text, {'B', 60, "владелец"}, {}, kSampleText},
    {"regmark", "REGMARK", Source::Text, {'C', 6, "госномер"}, {'D', 6, "регион"}, kSampleText},
    {"vin", "VIN", Source::Text, {'G', 17, "VIN"}, {}, kSampleText},
    {"color", "COLOR", Source::Text, {'N', 20, "цвет"}, {}, kSampleText},
    {"MODEL", "MODEL", Source::Text, {'E', 30, "марка/модель"}, {}, kSampleText},
    {"YEARTS", "YEARTS", Source::Text, {'F', 4, "год выпуска"}, {}, kSampleText},
    {"BODYNUM", "BODYNUM", Source::Text, {'I', 18, "номер кузова"}, {}, kSampleText},
    {"CHASSNUM", "CHASSNUM", Source::Text, {'J', 18, "номер шасси"}, {}, kSampleText},
    {"ENGINENUM", "ENGINENUM", Source::Text, {'K', 25, "номер двигателя"}, {}, kSampleText},
    {"POWER", "POWER", Source::Number, {'Q', 0, "мощность"}, {}, {Fixed::Integer, {}, 100}},
    {"MAXMASSA",
     "MAXMASSA",
     Source::Number,
     {'R', 0, "максимальная масса"},
     {},
     {Fixed::Integer, {}, 1000}},
    {"VID_TEXT", "VID_TEXT", Source::Text, {'V', 20, "вид ТС"}, {}, kSampleText},
    {"REGSERIES", "REGSERIES", Source::Text, {'W', 3, "серия свидетельства"}, {}, kSampleText},
    {"REGNUM", "REGNUM", Source::Text, {'X', 6, "номер свидетельства"}, {}, kSampleText},
    {"REGDOC", "REGDOC", Source::Constant, {}, {}, {Fixed::Text, "Талон регистрации"}},
    {"ISORG", "ISORG", Source::Constant, {}, {}, {Fixed::True}},
};
inline constexpr std::size_t kFieldCount = std::size(kFieldMap);

// Every mapped field is in the template and can hold what the mapping puts there.
constexpr bool FitsTheTemplate(const FieldMap& m) {
  const int index = tempdbf::FindField(m.field);
  if (index < 0) return false;
  const tempdbf::TemplateField& f = tempdbf::kFields[static_cast<std::size_t>(index)];
  switch (m.source) {
    case Source::Text:
      return f.type == 'C' && m.column.letter && m.column.take + m.before.take <= f.length;
    case Source::Number:
      return (f.type == 'N' || f.type == 'C') && m.column.letter && !m.before.letter;
    case Source::Constant:
      return !m.column.letter && (m.fixed.kind == Fixed::True ? f.type == 'L' : f.type == 'C');
  }
  return false;
}
constexpr bool AllFitTheTemplate() {
  for (const FieldMap& m : kFieldMap)
    if (!FitsTheTemplate(m)) return false;
  return true;
}
static_assert(AllFitTheTemplate(), "a mapped field is missing from the template or too small");

// The rightmost column a row step reads.
constexpr int LastColumn() {
  int last = 0;
  for (const FieldMap& m : kFieldMap) last = std::max({last, m.column.Number(), m.before.Number()});
  return last;
}

// The insert statement, line by line, as the form description holds it (ending in an empty
// line).
std::vector<std::string> InsertStatement();
// A fixed value as the query takes it (texts in 1251).
Variant FixedValue(const Fixed& fixed);
// The mapping row of a column letter, and which of its columns that is; nullptr for a column
// that no field reads.
const FieldMap* FieldOfColumn(char letter, const Column** column = nullptr);

}  // namespace mapping
