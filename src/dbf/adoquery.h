// A parameterised insert statement over dBase IV tables: the SQL text, its named parameters and
// a connection string whose Data Source names the directory holding the tables (table `temp`
// is the file temp.dbf there). Executing it appends one record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbtable.h"
#include "variant.h"

struct TParameter {
  std::string Name;
  int Size = -1;
  Variant Value;  // empty (null) until set
};

class TParameters {
 public:
  void Add(std::string name) { items_.push_back({std::move(name), -1, {}}); }
  int Count() const { return static_cast<int>(items_.size()); }
  TParameter& operator[](int i) { return items_.at(static_cast<std::size_t>(i)); }
  const TParameter& operator[](int i) const { return items_.at(static_cast<std::size_t>(i)); }
  // Lookup ignores letter case; nullptr when there is no such parameter.
  TParameter* FindParam(std::string_view name);
  // As FindParam, but throws Exception when there is no such parameter.
  TParameter& ParamByName(std::string_view name);

 private:
  std::vector<TParameter> items_;
};

class TADOQuery {
 public:
  std::string ConnectionString;
  TParameters Parameters;
  // Where tables are opened: the real file system unless a test puts a failing one here.
  dbf::TableFiles* Files = &dbf::SystemTableFiles();

  // The statement, line by line. Changing it through the non-const accessor makes the next
  // execution read it anew; an execution does not compare the text line by line.
  std::vector<std::string>& SQL() {
    prepared_ = false;
    return sql_;
  }
  const std::vector<std::string>& SQL() const { return sql_; }

  // Runs the statement once with the current parameter values. Supports the form
  // "insert into T (col, ...) values (:p, ...)"; placeholders take the parameters by position.
  // Throws Exception with a message when the statement or a value cannot be carried out, and
  // then nothing is appended.
  void ExecSQL();
  // Prepares the statement and opens its table as an execution does, throwing as it would, and
  // gives the table field of each parameter by position.
  const std::vector<int>& FieldOfParam();
  const dbf::RecordBuilder& Builder() const { return Active().Builder(); }
  // Appends records laid out as Builder() lays them (dbf::Table::AppendRecords).
  void AppendRecords(const char* records, std::size_t count, std::size_t& appended) {
    Active().AppendRecords(records, count, appended);
  }
  // The table at `path` is `table`, open already, which the caller keeps until it binds another
  // (or nullptr): executions append to it rather than to a table of the query's own.
  void Bind(const std::string& path, dbf::Table* table) {
    boundPath_ = path;
    bound_ = table;
  }
  // Writes the records appended so far to the table file; throws dbf::IoError on failure.
  void Flush() { Active().Flush(); }
  // Records the table file holds so far.
  std::int32_t RecordsWritten() const {
    return static_cast<std::int32_t>(Active().RecordsWritten());
  }
  // Writes what is left and lets go of the table file; false when that failed.
  bool Close() { return Active().Close(); }

 private:
  struct Plan {
    std::string connection;  // the connection string the plan was made with
    std::string tablePath;
    std::vector<std::string> columns;
  };
  void Prepare();
  // The bound table where the statement names it, else the query's own.
  bool UsesBound() const { return bound_ && plan_.tablePath == boundPath_; }
  dbf::Table& Active() { return UsesBound() ? *bound_ : table_; }
  const dbf::Table& Active() const { return UsesBound() ? *bound_ : table_; }

  std::vector<std::string> sql_;
  bool prepared_ = false;
  Plan plan_;
  std::vector<int> fieldOfColumn_;
  dbf::Table table_;
  std::string boundPath_;
  dbf::Table* bound_ = nullptr;
};

// The value of `key` in a "k=v;k=v" connection string (key matched ignoring case), or "".
std::string ConnectionValue(std::string_view connection, std::string_view key);
