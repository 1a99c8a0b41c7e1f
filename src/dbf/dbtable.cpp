#include "dbtable.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "dbf_format.h"
#include "exception.h"
#include "platform.h"
#include "text.h"

namespace dbf {
namespace {

std::uint32_t Get16(const unsigned char* p) {
  return p[0] | (p[1] << 8);
}
std::uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Messages are 1251 text: they reach the log.
std::string Msg(const char* utf8) {
  return text::Utf8ToAnsi(utf8);
}

// Records go to the file in writes of about this size.
constexpr std::size_t kWriteBytes = 1 << 20;
// Space is allocated ahead of the records in steps of this size.
constexpr std::uint64_t kReserveBytes = 1 << 20;

std::string IoMessage(const char* what, const std::string& path) {
  const std::string sys = platform::SystemErrorText(platform::LastError());
  return Msg(what) + " " + path + (sys.empty() ? "" : ": " + sys);
}

}  // namespace

void Table::FailIo(const char* what) {
  throw IoError(IoMessage(what, path_));
}

bool Table::Open(const std::string& path, TableFiles& files) {
  // The table stays open between appends; whoever replaces the file closes it first.
  if (owned_ && path == path_) return false;
  Close();
  path_ = path;
  owned_ = files.Open(path);
  if (!owned_) FailIo("не удаётся открыть таблицу");
  file_ = owned_.get();
  try {
    ReadLayout();
  } catch (...) {
    Close();
    throw;
  }
  return true;
}

bool Table::Attach(const std::string& path, TableFile& file) {
  if (file_ == &file && !owned_ && path == path_) return false;
  Close();
  path_ = path;
  file_ = &file;
  try {
    ReadLayout();
  } catch (...) {
    Close();
    throw;
  }
  return true;
}

bool Table::Close() {
  if (!file_) return true;
  bool ok = true;
  int error = 0;
  const auto failed = [&ok, &error] {
    if (ok) error = platform::LastError();
    ok = false;
  };
  if (failure_.empty()) {
    try {
      Flush();
    } catch (const IoError&) {
      failed();
    }
  }
  if (appended_) {
    // Off with the space allocated ahead (and anything a failed write left past the end).
    const std::uint64_t exact =
        headerLength_ + static_cast<std::uint64_t>(recordLength_) * written_ + 1;
    if (file_->Size() != static_cast<std::int64_t>(exact) && !file_->Resize(exact)) failed();
  }
  if (owned_ && !owned_->Close()) failed();
  owned_.reset();
  file_ = nullptr;
  path_.clear();
  failure_.clear();
  appended_ = false;
  pending_.clear();
  count_ = written_ = 0;
  if (!ok) platform::SetLastError(error);
  return ok;
}

void Table::ReadLayout() {
  unsigned char head[kHeaderSize];
  if (!file_->ReadAt(0, head, sizeof head)) FailIo("не удаётся прочитать таблицу");
  headerLength_ = Get16(head + kOffHeaderLength);
  recordLength_ = Get16(head + kOffRecordLength);
  const std::size_t descBytes = headerLength_ > kHeaderSize ? headerLength_ - kHeaderSize : 0;
  const std::string bad = Msg("файл не является таблицей dBase:") + " " + path_;
  if ((head[kOffVersion] & 0x07) != kVersionNoMemo || descBytes < kDescriptorSize + 1 ||
      recordLength_ < 2)
    throw Exception(bad);
  std::vector<unsigned char> desc(descBytes);
  if (!file_->ReadAt(kHeaderSize, desc.data(), desc.size())) FailIo("не удаётся прочитать таблицу");
  std::vector<Field> fields;
  std::uint32_t offset = 1;
  for (std::size_t at = 0; at + kDescriptorSize <= desc.size() && desc[at] != kDescriptorsEnd;
       at += kDescriptorSize) {
    const unsigned char* d = desc.data() + at;
    Field f;
    const auto* name = reinterpret_cast<const char*>(d + kDescName);
    f.name.assign(name, strnlen(name, kDescNameSize));
    f.type = static_cast<char>(d[kDescType]);
    f.length = d[kDescLength];
    f.decimals = d[kDescDecimals];
    f.offset = offset;
    offset += f.length;
    fields.push_back(std::move(f));
  }
  if (fields.empty() || offset != recordLength_) throw Exception(bad);
  count_ = written_ = Get32(head + kOffRecordCount);
  std::memcpy(fileDate_, head + kOffUpdateDate, sizeof fileDate_);
  const std::int64_t size = file_->Size();
  if (size < 0) FailIo("не удаётся прочитать таблицу");
  allocated_ = static_cast<std::uint64_t>(size);
  if (headerLength_ + static_cast<std::uint64_t>(recordLength_) * count_ > allocated_)
    throw Exception(bad);
  builder_ = RecordBuilder(std::move(fields), recordLength_);
  record_.assign(recordLength_, ' ');
  builder_.Begin(record_.data());
  pending_.clear();
  pending_.reserve(kWriteBytes + recordLength_ + 1);
}

int Table::FindField(std::string_view name) const {
  const std::vector<Field>& fields = builder_.Fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (text::EqualsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

void Table::BeginRecord() {
  builder_.Begin(record_.data());
}

void Table::SetField(int index, const Variant& value) {
  builder_.SetField(index, value);
}

void Table::AppendRecord() {
  AppendRecord(record_.data());
}

void Table::Allocate(std::uint32_t records) {
  const std::uint64_t end = headerLength_ + static_cast<std::uint64_t>(recordLength_) * records + 1;
  if (end <= allocated_) return;
  // Ahead by a step where the disk has room, else just this record's space: a full disk then
  // fails exactly the record that does not fit.
  const std::uint64_t ahead = std::max(end, allocated_ + kReserveBytes);
  if (file_->Resize(ahead)) {
    allocated_ = ahead;
  } else if (ahead != end && file_->Resize(end)) {
    allocated_ = end;
  } else {
    FailIo("не удаётся записать запись в таблицу");
  }
}

void Table::Stamp() {
  if (appended_) return;
  // The date of the last update: today, taken once per opening.
  const platform::LocalTime now = platform::Now();
  today_[0] = static_cast<unsigned char>(now.year - 1900);
  today_[1] = static_cast<unsigned char>(now.month);
  today_[2] = static_cast<unsigned char>(now.day);
  appended_ = true;
}

void Table::AppendRecord(const char* record) {
  if (!failure_.empty()) throw IoError(failure_);
  if (count_ == 0xFFFFFFFFu) throw Exception(Msg("таблица переполнена:") + " " + path_);
  Allocate(count_ + 1);
  if (pending_.size() + recordLength_ > kWriteBytes) Flush();
  Stamp();
  pending_.insert(pending_.end(), record, record + recordLength_);
  ++count_;
}

void Table::AppendRecords(const char* records, std::size_t count, std::size_t& appended) {
  appended = 0;
  if (count * recordLength_ < kWriteBytes / 2 || count > 0xFFFFFFFFu - count_) {
    for (; appended < count; ++appended) AppendRecord(records + appended * recordLength_);
    return;
  }
  // Many records: those waiting go first, then these go to the file from where they are.
  Flush();
  std::size_t room = 0;
  std::exception_ptr full;
  try {
    for (; room < count; ++room) Allocate(count_ + static_cast<std::uint32_t>(room) + 1);
  } catch (const IoError&) {
    full = std::current_exception();
  }
  if (room > 0) {
    Stamp();
    const std::uint32_t from = count_;
    count_ += static_cast<std::uint32_t>(room);
    Write(records, room * recordLength_, false);
    appended = count_ - from;
  }
  if (full) std::rethrow_exception(full);
}

void Table::Flush() {
  if (!file_) return;
  if (!failure_.empty()) throw IoError(failure_);
  if (count_ == written_) return;
  pending_.push_back(static_cast<char>(kEndOfFile));
  Write(pending_.data(), pending_.size() - 1, true);
  pending_.clear();
}

void Table::Write(const char* records, std::size_t bytes, bool endOfFileFollows) {
  const std::uint64_t at = headerLength_ + static_cast<std::uint64_t>(recordLength_) * written_;
  unsigned char before[7];
  std::memcpy(before, fileDate_, sizeof fileDate_);
  Put32(before + 3, written_);
  unsigned char after[7];
  std::memcpy(after, today_, sizeof today_);
  Put32(after + 3, count_);
  bool ok = endOfFileFollows
                ? file_->WriteAt(at, records, bytes + 1)
                : file_->WriteAt(at, records, bytes) && file_->WriteAt(at + bytes, &kEndOfFile, 1);
  bool headWritten = false;
  if (ok) {
    headWritten = true;
    ok = file_->WriteAt(kOffUpdateDate, after, sizeof after);
  }
  if (ok) {
    written_ = count_;
    std::memcpy(fileDate_, today_, sizeof today_);
    return;
  }
  // The file keeps what the last flush left: its end-of-file byte back in place and the
  // header's count as it was. Best effort: the file has just failed.
  const int e = platform::LastError();
  file_->WriteAt(at, &kEndOfFile, 1);
  if (headWritten) file_->WriteAt(kOffUpdateDate, before, sizeof before);
  platform::SetLastError(e);
  failure_ = IoMessage("не удаётся записать запись в таблицу", path_);
  count_ = written_;
  pending_.clear();
  throw IoError(failure_);
}

}  // namespace dbf
