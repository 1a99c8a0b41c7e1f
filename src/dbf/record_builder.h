// Building one record of a dBase IV table from field values, apart from the table: a value that
// each thread building records can own, given the table's layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "variant.h"

namespace dbf {

struct Field {
  std::string name;  // upper case as stored
  char type;         // 'C', 'N', 'L' take values; other kinds stay blank
  std::uint8_t length;
  std::uint8_t decimals;
  std::uint32_t offset;  // inside the record, the deletion flag being byte 0
};

class RecordBuilder {
 public:
  RecordBuilder() = default;
  RecordBuilder(std::vector<Field> fields, std::uint32_t recordLength)
      : fields_(std::move(fields)), length_(recordLength) {}

  const std::vector<Field>& Fields() const { return fields_; }
  // Bytes of a record, the deletion flag included.
  std::uint32_t RecordLength() const { return length_; }

  // Starts a live record with every field blank at `record` (RecordLength() bytes), where the
  // following calls put their values.
  void Begin(char* record);
  // Puts a value into field `index`. Throws Exception when the value cannot be stored: a text
  // longer than the field, a number wider than it, a kind the field cannot hold.
  void SetField(int index, const Variant& value);
  // The same for a 1251 text and for a double, without making a Variant of them.
  void SetText(int index, std::string_view value);
  void SetNumber(int index, double value);

 private:
  const Field& At(int index) const { return fields_.at(static_cast<std::size_t>(index)); }
  // Blanks the field and returns where it starts.
  char* Blank(const Field& f);
  void PutText(const Field& f, char* dst, std::string_view value);

  std::vector<Field> fields_;
  std::uint32_t length_ = 0;
  char* record_ = nullptr;
  std::string scratch_;
};

}  // namespace dbf
