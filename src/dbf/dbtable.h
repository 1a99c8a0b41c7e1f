// Appending records to a dBase IV table file. The file is checked against its own header, a
// record is built from named field values, and appended records reach the file in large writes:
// a flush leaves a complete table behind, the records, one end-of-file byte after them, and the
// header's count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exception.h"
#include "record_builder.h"
#include "table_file.h"
#include "variant.h"

namespace dbf {

// A failure of the table's file itself (as opposed to a value that cannot be stored): no
// further record can be trusted to reach it.
class IoError : public Exception {
 public:
  using Exception::Exception;
};

class Table {
 public:
  Table() = default;
  ~Table() { Close(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Opens the table at `path` from `files` unless it is open already at that path; true when
  // it (re)opened it. Throws IoError when the file cannot be opened or read, Exception with a
  // message naming the path when it is no valid table.
  bool Open(const std::string& path, TableFiles& files);
  // As Open, for a file that the caller has open at `path` and keeps open until Close.
  bool Attach(const std::string& path, TableFile& file);
  // Writes the records not yet written, then cuts the file to its exact length and lets go of
  // it. False when that failed (last error set); the file then ends after the records that
  // reached it.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Index of the field, matched ignoring letter case; -1 when there is none.
  int FindField(std::string_view name) const;
  const std::vector<Field>& Fields() const { return builder_.Fields(); }
  // A builder of records for this table, with the same failures as SetField.
  const RecordBuilder& Builder() const { return builder_; }
  // Records the file and its header hold (appended ones may still wait in the buffer).
  std::uint32_t RecordsWritten() const { return written_; }

  // Starts a record with every field blank.
  void BeginRecord();
  // Puts a value into field `index` of the record being built. Throws Exception when the value
  // cannot be stored: a text longer than the field, a number wider than it, a kind the field
  // cannot hold.
  void SetField(int index, const Variant& value);
  // Appends the record built. Its space in the file is allocated now, so that a full disk
  // fails the record that meets it: then IoError, with nothing appended.
  void AppendRecord();
  // The same for a record built elsewhere (RecordLength bytes laid out as Builder() lays them).
  void AppendRecord(const char* record);
  // Appends `count` records laid out back to back, as AppendRecord would one by one; `appended`
  // says how many went in when it throws. Many records at once go to the file straight from
  // `records` rather than through the buffer.
  void AppendRecords(const char* records, std::size_t count, std::size_t& appended);
  // Writes the appended records and the header. Throws IoError when that fails; the file then
  // keeps the records and header of the last flush that succeeded.
  void Flush();

 private:
  void ReadLayout();
  [[noreturn]] void FailIo(const char* what);
  // Makes room in the file for `records` records; IoError when the disk has none.
  void Allocate(std::uint32_t records);
  // Takes today's date for the header at the first append.
  void Stamp();
  // Writes records after those the file holds (`bytes` of them, followed in memory by the
  // end-of-file byte when `endOfFileFollows`), then the header, making count_ the file's count.
  // Throws IoError when that fails, the file then kept as the last write left it.
  void Write(const char* records, std::size_t bytes, bool endOfFileFollows);

  TableFile* file_ = nullptr;
  std::unique_ptr<TableFile> owned_;  // when opened by path
  std::string path_;
  RecordBuilder builder_;
  std::uint32_t headerLength_ = 0;
  std::uint32_t recordLength_ = 0;
  std::uint32_t count_ = 0;    // records appended, written or not
  std::uint32_t written_ = 0;  // records the file and its header hold
  std::uint64_t allocated_ = 0;
  bool appended_ = false;
  std::string failure_;  // why the file can take no more records
  unsigned char today_[3] = {0, 0, 0};
  unsigned char fileDate_[3] = {0, 0, 0};  // as the file's header holds it
  // Records appended since the last flush, followed by room for the end-of-file byte.
  std::vector<char> pending_;
  std::vector<char> record_;
};

}  // namespace dbf
