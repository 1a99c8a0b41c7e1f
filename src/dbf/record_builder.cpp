#include "record_builder.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "dbf_format.h"
#include "exception.h"
#include "text.h"

namespace dbf {
namespace {

[[noreturn]] void FailValue(const Field& f, const char* why) {
  throw Exception(text::Utf8ToAnsi("значение не может быть записано в поле ") + f.name + ": " +
                  text::Utf8ToAnsi(why));
}

// A whole number as decimal digits, rounding a fraction half away from zero.
bool NumberText(double v, std::string& out) {
  if (!std::isfinite(v)) return false;
  const double r = std::round(v);
  if (std::fabs(r) >= 1e15) return false;
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(r));  // no "-0"
  out.assign(buf, res.ptr);
  return true;
}

bool ToNumber(const Variant& v, double& out) {
  switch (v.Type()) {
    case VarType::Int32:
      out = v.AsInt32();
      return true;
    case VarType::Double:
      out = v.AsDouble();
      return true;
    case VarType::Currency:
      out = static_cast<double>(v.AsCurrency().units) / 10000.0;
      return true;
    default:
      return false;
  }
}

}  // namespace

void RecordBuilder::Begin(char* record) {
  record_ = record;
  std::memset(record_, ' ', length_);
  record_[0] = static_cast<char>(kLiveRecord);
}

char* RecordBuilder::Blank(const Field& f) {
  char* dst = record_ + f.offset;
  std::memset(dst, ' ', f.length);
  return dst;
}

void RecordBuilder::PutText(const Field& f, char* dst, std::string_view value) {
  if (value.size() > f.length) FailValue(f, "текст длиннее поля");
  if (!value.empty()) std::memcpy(dst, value.data(), value.size());
}

void RecordBuilder::SetText(int index, std::string_view value) {
  const Field& f = At(index);
  char* dst = record_ + f.offset;
  if (f.type != 'C' || value.size() > f.length) {
    Blank(f);
    if (f.type == 'N' || f.type == 'L') FailValue(f, "неподходящий тип значения");
    if (f.type != 'C') FailValue(f, "неподдерживаемый тип поля");
    FailValue(f, "текст длиннее поля");
  }
  // The text, then blanks to the field's end. (An empty view may have no data at all.)
  if (!value.empty()) std::memcpy(dst, value.data(), value.size());
  std::memset(dst + value.size(), ' ', f.length - value.size());
}

void RecordBuilder::SetNumber(int index, double value) {
  const Field& f = At(index);
  char* dst = Blank(f);
  switch (f.type) {
    case 'C':
      if (!NumberText(value, scratch_)) FailValue(f, "число вне допустимых пределов");
      PutText(f, dst, scratch_);
      return;
    case 'N':
      // Every field of the table has 0 decimals; a fraction is rounded to a whole number.
      if (f.decimals != 0) FailValue(f, "поле с дробной частью не поддерживается");
      if (!NumberText(value, scratch_) || scratch_.size() > f.length)
        FailValue(f, "число не помещается в поле");
      std::memcpy(dst + (f.length - scratch_.size()), scratch_.data(), scratch_.size());
      return;
    case 'L':
      FailValue(f, "неподходящий тип значения");
    default:
      FailValue(f, "неподдерживаемый тип поля");
  }
}

void RecordBuilder::SetField(int index, const Variant& value) {
  const Field& f = At(index);
  if (value.IsEmpty()) {
    Blank(f);
    return;
  }
  double number = 0;
  switch (value.Type()) {
    case VarType::String:
      SetText(index, value.AsAnsi());
      return;
    case VarType::OleStr:
      if (f.type != 'C') break;
      scratch_.clear();
      text::AppendUtf16AsAnsi(value.AsWide(), scratch_);
      PutText(f, Blank(f), scratch_);
      return;
    case VarType::Bool:
      if (f.type != 'L') break;
      *Blank(f) = value.AsBool() ? 'T' : 'F';
      return;
    default:
      if (!ToNumber(value, number)) break;
      SetNumber(index, number);
      return;
  }
  Blank(f);
  if (f.type == 'C' || f.type == 'N' || f.type == 'L') FailValue(f, "неподходящий тип значения");
  FailValue(f, "неподдерживаемый тип поля");
}

}  // namespace dbf
