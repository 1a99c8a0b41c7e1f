#include "adoquery.h"

#include <cctype>

#include "exception.h"
#include "platform.h"
#include "text.h"

namespace {

std::string Msg(const char* utf8) {
  return text::Utf8ToAnsi(utf8);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A tiny tokenizer for the one statement form the program uses.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  std::string_view Next() {
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
    if (pos_ >= s_.size()) return {};
    const std::size_t start = pos_;
    const auto word = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
    };
    if (word(s_[pos_])) {
      while (pos_ < s_.size() && word(s_[pos_])) ++pos_;
    } else {
      ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

[[noreturn]] void BadStatement() {
  throw Exception(Msg("синтаксическая ошибка в инструкции INSERT"));
}

void Expect(Lexer& lex, std::string_view word) {
  if (!text::EqualsIgnoreCase(lex.Next(), word)) BadStatement();
}

// Reads "( a , b , ... )" into names.
std::vector<std::string> ReadList(Lexer& lex) {
  Expect(lex, "(");
  std::vector<std::string> names;
  for (;;) {
    const std::string_view name = lex.Next();
    if (name.empty() || name == "," || name == ")" || name == "(") BadStatement();
    names.emplace_back(name);
    const std::string_view sep = lex.Next();
    if (sep == ")") return names;
    if (sep != ",") BadStatement();
  }
}

}  // namespace

std::string ConnectionValue(std::string_view connection, std::string_view key) {
  while (!connection.empty()) {
    const auto semi = connection.find(';');
    const std::string_view part = connection.substr(0, semi);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && text::EqualsIgnoreCase(Trim(part.substr(0, eq)), key))
      return std::string(Trim(part.substr(eq + 1)));
    if (semi == std::string_view::npos) break;
    connection.remove_prefix(semi + 1);
  }
  return {};
}

TParameter* TParameters::FindParam(std::string_view name) {
  for (auto& p : items_)
    if (text::EqualsIgnoreCase(p.Name, name)) return &p;
  return nullptr;
}

TParameter& TParameters::ParamByName(std::string_view name) {
  if (TParameter* p = FindParam(name)) return *p;
  throw Exception(Msg("параметр не найден:") + " " + std::string(name));
}

void TADOQuery::Prepare() {
  if (prepared_ && ConnectionString == plan_.connection) return;
  std::string sqlText;
  for (const auto& line : sql_) {
    sqlText += line;
    sqlText += "\r\n";
  }

  Lexer lex(sqlText);
  Expect(lex, "insert");
  Expect(lex, "into");
  const std::string table(lex.Next());
  if (table.empty() || table == "(") BadStatement();
  std::vector<std::string> columns = ReadList(lex);
  Expect(lex, "values");
  const std::vector<std::string> values = ReadList(lex);
  if (!lex.Next().empty()) BadStatement();
  if (values.size() != columns.size())
    throw Exception(Msg("число значений не совпадает с числом полей"));
  for (const auto& v : values)
    if (v.size() < 2 || v[0] != ':') BadStatement();
  if (static_cast<int>(values.size()) != Parameters.Count())
    throw Exception(Msg("число параметров не совпадает с инструкцией"));

  std::string dir = ConnectionValue(ConnectionString, "Data Source");
  if (!dir.empty() && platform::kPathSeparators.find(dir.back()) == std::string_view::npos)
    dir += platform::kPathSeparator;
  plan_ = {ConnectionString, dir + table + ".dbf", std::move(columns)};
  prepared_ = true;
  fieldOfColumn_.clear();
  table_.Close();
}

const std::vector<int>& TADOQuery::FieldOfParam() {
  Prepare();
  // A bound table may have been opened anew since the last execution: its fields are looked up
  // each time.
  const bool opened = UsesBound() || table_.Open(plan_.tablePath, *Files);
  if (opened || fieldOfColumn_.empty()) {
    fieldOfColumn_.clear();
    for (const auto& c : plan_.columns) {
      const int f = Active().FindField(c);
      if (f < 0) throw Exception(Msg("поле не найдено:") + " " + c);
      fieldOfColumn_.push_back(f);
    }
  }
  return fieldOfColumn_;
}

void TADOQuery::ExecSQL() {
  FieldOfParam();
  dbf::Table& table = Active();
  table.BeginRecord();
  for (int i = 0; i < Parameters.Count(); ++i)
    table.SetField(fieldOfColumn_[static_cast<std::size_t>(i)], Parameters[i].Value);
  table.AppendRecord();
}
