#include "failure_text.h"

#include <cstdio>
#include <string_view>

#include "coerce.h"
#include "tempdbf.h"
#include "text.h"

namespace failure_text {
namespace {

// A value longer than this is cut, so that the entry stays one readable line.
constexpr std::size_t kValueShown = 60;

std::string A(const char* utf8) {
  return text::Utf8ToAnsi(utf8);
}

struct ErrorNames {
  SheetError error;
  const char* russian;  // UTF-8
  const char* english;
};
const ErrorNames kErrorNames[] = {
    {SheetError::Null, "#ПУСТО!", "#NULL!"},
    {SheetError::Div0, "#ДЕЛ/0!", "#DIV/0!"},
    {SheetError::Value, "#ЗНАЧ!", "#VALUE!"},
    {SheetError::Ref, "#ССЫЛКА!", "#REF!"},
    {SheetError::Name, "#ИМЯ?", "#NAME?"},
    {SheetError::Num, "#ЧИСЛО!", "#NUM!"},
    {SheetError::NA, "#Н/Д", "#N/A"},
    {SheetError::GettingData, "#ПОЛУЧЕНИЕ_ДАННЫХ", "#GETTING_DATA"},
};

const ErrorNames* Names(SheetError error) {
  for (const ErrorNames& n : kErrorNames)
    if (n.error == error) return &n;
  return nullptr;
}

// A cell's text made fit for one line of the log: control characters become blanks, and a long
// text is cut.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (s.size() > kValueShown) s = s.substr(0, kValueShown) + "...";
  return s;
}

// The value and the name of its kind.
void DescribeValue(const Variant& value, std::string& shown, std::string& kind) {
  const Locale locale = Locale::User();
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Dispatch:
      kind = A("пусто");
      return;
    case VarType::String:
      shown = value.AsAnsi();
      kind = A("текст");
      break;
    case VarType::OleStr:
      text::AppendUtf16AsAnsi(value.AsWide(), shown);
      kind = A("текст");
      break;
    case VarType::Int32:
    case VarType::Double:
      VarToText(value, locale, shown);
      kind = A("число");
      break;
    case VarType::Currency:
      VarToText(value, locale, shown);
      kind = A("денежная сумма");
      break;
    case VarType::Date:
      VarToText(value, locale, shown);
      kind = A("дата");
      break;
    case VarType::Bool:
      shown = A(value.AsBool() ? "ИСТИНА" : "ЛОЖЬ");
      kind = A("логическое");
      break;
    case VarType::Error:
      shown = ErrorName(value.AsError());
      kind = A("значение ошибки");
      break;
  }
  shown = OneLine(std::move(shown));
}

}  // namespace

std::string ErrorName(SheetError error) {
  const ErrorNames* n = Names(error);
  return n ? A(n->russian) : "#" + std::to_string(static_cast<int>(error));
}

std::string ErrorNameEnglish(SheetError error) {
  const ErrorNames* n = Names(error);
  return n ? n->english : "#" + std::to_string(static_cast<int>(error));
}

Parts Describe(const RowFailure& f) {
  Parts p;
  if (f.kind == FailureKind::Table || !f.field) {
    p.reason = A("запись не добавлена в таблицу: ") + f.message;
    return p;
  }
  const mapping::FieldMap& m = *f.field;
  const mapping::Column* column = nullptr;
  mapping::FieldOfColumn(f.column, &column);
  if (f.kind == FailureKind::DoesNotFit && m.before.letter) {
    // The value is the two cells' texts together.
    p.columns = std::string(1, m.column.letter) + " + " + m.before.letter;
    p.meaning = text::Utf8ToAnsi(m.column.meaning) + ", " + text::Utf8ToAnsi(m.before.meaning);
  } else {
    p.columns = std::string(1, f.column);
    if (column) p.meaning = text::Utf8ToAnsi(column->meaning);
  }
  DescribeValue(f.value, p.value, p.kind);
  const bool number = m.source == mapping::Source::Number;
  switch (f.kind) {
    case FailureKind::NotANumber:
      p.reason = A("ожидается число");
      break;
    case FailureKind::ErrorValue: {
      const SheetError e = f.value.Type() == VarType::Error ? f.value.AsError() : SheetError::Value;
      p.reason = A("ячейка содержит значение ошибки ") + ErrorName(e);
      if (ErrorName(e) != ErrorNameEnglish(e)) p.reason += " (" + ErrorNameEnglish(e) + ")";
      p.reason += A(number ? ", а ожидается число" : ", а ожидается текст");
      break;
    }
    case FailureKind::DoesNotFit: {
      const int field = tempdbf::FindField(m.field);
      char limit[64];
      std::snprintf(limit, sizeof limit, "%d",
                    field < 0 ? 0 : tempdbf::kFields[static_cast<std::size_t>(field)].length);
      p.reason = A("не помещается в поле ") + std::string(m.field) + A(": не больше ") + limit +
                 A(" знаков");
      break;
    }
    case FailureKind::Table:
      break;
  }
  return p;
}

std::string Explain(const RowFailure& f) {
  const Parts p = Describe(f);
  std::string s = A("пояснение к строке ") + std::to_string(f.row) + ": ";
  if (!p.columns.empty()) {
    s += A(p.columns.size() > 1 ? "столбцы " : "столбец ") + p.columns;
    if (!p.meaning.empty()) s += " (" + p.meaning + ")";
    s += A(", значение ");
    if (f.value.IsEmpty())
      s += A("пусто");
    else
      s += "\"" + p.value + "\" (" + p.kind + ")";
    s += ": ";
  }
  return s + p.reason;
}

namespace {

// One cell of a .csv row: quoted, its quotes doubled, in UTF-8.
void AppendCsvCell(std::string& out, const std::string& ansi, bool last = false) {
  out += '"';
  // A register's text must not become a formula where the table is opened.
  if (!ansi.empty() && std::string_view("=+-@\t\r").find(ansi[0]) != std::string_view::npos)
    out += '\'';
  for (char c : text::AnsiToUtf8(ansi)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += last ? "\"\r\n" : "\";";
}

}  // namespace

std::string FailuresCsv(const std::vector<RowFailure>& failures) {
  std::string out = "\xEF\xBB\xBF";
  out +=
      "\"Строка\";\"Столбец\";\"Что в столбце\";\"Значение\";\"Вид значения\";\"Что не так\"\r\n";
  for (const RowFailure& f : failures) {
    const Parts p = Describe(f);
    AppendCsvCell(out, std::to_string(f.row));
    AppendCsvCell(out, p.columns);
    AppendCsvCell(out, p.meaning);
    AppendCsvCell(out, p.value);
    AppendCsvCell(out, p.kind);
    AppendCsvCell(out, p.reason, true);
  }
  return out;
}

std::string ExplainRun(const std::string& what, const std::string& reason) {
  return A("пояснение: ") + what + (reason.empty() ? "" : ": " + reason);
}

}  // namespace failure_text
