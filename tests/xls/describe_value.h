// A cell value as one line of text, so that a failed comparison shows what was read.
#pragma once

#include <cstdio>
#include <string>

#include "text.h"
#include "variant.h"

inline std::string Describe(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
      return "empty";
    case VarType::Double:
      return "double " + std::to_string(v.AsDouble());
    case VarType::Date:
      return "date " + std::to_string(v.AsDate().serial);
    case VarType::Currency:
      return "currency " + std::to_string(v.AsCurrency().units);
    case VarType::OleStr:
      return "text \"" + text::Utf16ToUtf8(v.AsWide()) + "\"";
    case VarType::Bool:
      return v.AsBool() ? "true" : "false";
    case VarType::Error:
      return "error " + std::to_string(static_cast<int>(v.AsError()));
    default:
      return "other";
  }
}

// The same with a number to its last bit, as Describe rounds it: for comparing two readings.
inline std::string DescribeExact(const Variant& v) {
  std::string s = Describe(v);
  if (v.Type() == VarType::Double || v.Type() == VarType::Date) {
    char exact[40];
    std::snprintf(exact, sizeof exact, " %a",
                  v.Type() == VarType::Double ? v.AsDouble() : v.AsDate().serial);
    s += exact;
  }
  return s;
}
