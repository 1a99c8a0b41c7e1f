// The conversion run builds its records on several threads: whatever their number, a run leaves
// the same table, the same log and the same counts, also when the table's disk fails under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "converter.h"
#include "support/failing_files.h"
#include "support/testutil.h"

using namespace testutil;

namespace {

#ifndef _WIN32

// 8,000 rows, failing ones among them, and an empty row at 6,506 (scripts/make_register.py).
bool MakeBlocksWorkbook(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 " SOURCE_DIR "/scripts/make_register.py blocks '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

struct Outcome {
  bool ok = false;
  int rows = 0;
  int errors = 0;
  std::string table;  // the destination, or the working table when nothing was published
  std::vector<std::string> log;
  std::vector<int> failed;  // as OnRowFailed saw them
  bool operator==(const Outcome&) const = default;
};

// The lines of a log, without their time stamps.
std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < log.size();) {
    auto end = log.find("\r\n", pos);
    if (end == std::string::npos) end = log.size();
    const auto text = log.find("  ", pos);
    if (text < end) out.push_back(log.substr(text + 2, end - text - 2));
    pos = end + 2;
  }
  return out;
}

// `fail` sets up the table's file to break, or nothing.
Outcome Convert(
    const std::string& src, unsigned workers, void (*fail)(FailingFiles&) = [](FailingFiles&) {}) {
  TempDir dir("run");  // the same path each time: the log names it
  FailingFiles files;
  fail(files);
  TConverter conv;
  conv.Workers = workers;
  fs::create_directory(dir.path / "app");
  conv.AppDir = dir / "app/";
  conv.DstFileName = dir / "out.dbf";
  conv.SrcFileName = src;
  conv.SetConnection();
  conv.ADOQuery.Files = &files;
  WriteFile(conv.DstFileName, "old table");
  Outcome run;
  const auto caller = std::this_thread::get_id();
  conv.OnRowFailed = [&run, caller](const RowFailure& f) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    run.failed.push_back(f.row);
  };
  LogWatch log;
  run.ok = conv.Convert();
  run.rows = conv.RowCount;
  run.errors = conv.ErrorCount;
  run.table = MaskDate(ReadFile(run.ok ? conv.DstFileName : conv.TempFileName()));
  run.log = Lines(log.Text());
  if (!run.ok) {
    EXPECT_EQ(ReadFile(conv.DstFileName), "old table");
  }
  return run;
}

std::uint32_t Count(const std::string& table) {
  std::uint32_t n = 0;
  std::memcpy(&n, table.data() + 4, 4);
  return n;
}

TEST(ConversionThreads, SameTableLogAndCountsOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string src = dir / "blocks.xls";
  if (!MakeBlocksWorkbook(src)) GTEST_SKIP() << "python3-xlwt is missing";
  const Outcome one = Convert(src, 1);
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.rows, 6500 - 30);
  EXPECT_EQ(one.errors, 30);
  ASSERT_EQ(one.failed.size(), 30u);
  EXPECT_TRUE(std::is_sorted(one.failed.begin(), one.failed.end()));
  EXPECT_LT(one.failed.back(), 6506);  // none below the empty row
  EXPECT_EQ(one.log.size(), 2 * 30u);  // each failed row's entry and its explanation
  EXPECT_EQ(one.table.size(), 1793u + 695u * 6470 + 1);
  EXPECT_EQ(Count(one.table), 6470u);
  for (unsigned workers : {2u, 3u, 8u}) EXPECT_TRUE(Convert(src, workers) == one) << workers;
}

TEST(ConversionThreads, TableFailureEndsTheRunAtTheSameRowOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string src = dir / "blocks.xls";
  if (!MakeBlocksWorkbook(src)) GTEST_SKIP() << "python3-xlwt is missing";
  const Outcome whole = Convert(src, 1);
  using F = FailingFiles;
  struct Case {
    const char* what;
    void (*fail)(FailingFiles&);
  } const cases[] = {
      {"a full disk at the second allocation", [](F& f) { f.FailAt(F::kGrow, 2, true); }},
      {"a full disk at the third allocation", [](F& f) { f.FailAt(F::kGrow, 3, true); }},
      {"room for one more record at the third allocation", [](F& f) { f.FailAt(F::kGrow, 3); }},
      {"the first write of records", [](F& f) { f.FailAt(F::kWrite, 2); }},
      {"the first header write", [](F& f) { f.FailAt(F::kWrite, 3); }},
      {"the second write of records", [](F& f) { f.FailAt(F::kWrite, 4); }},
      {"the third write of records", [](F& f) { f.FailAt(F::kWrite, 6); }},
      {"the sync before publishing", [](F& f) { f.FailAt(F::kSync, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome one = Convert(src, 1, c.fail);
    for (unsigned workers : {2u, 8u}) EXPECT_TRUE(Convert(src, workers, c.fail) == one) << workers;
    if (one.ok) {
      EXPECT_TRUE(one == whole);
      continue;
    }
    // The table holds the records of the rows counted, every one as the whole run wrote it.
    const std::uint32_t n = Count(one.table);
    EXPECT_EQ(static_cast<std::uint32_t>(one.rows), n);
    ASSERT_EQ(one.table.size(), 1793u + 695u * n + 1);
    EXPECT_EQ(one.table.back(), '\x1A');
    // (past the header, whose count differs)
    EXPECT_TRUE(one.table.compare(32, 1761 + 695 * n, whole.table, 32, 1761 + 695 * n) == 0);
    // Failed rows are reported up to the failure only, each once.
    EXPECT_EQ(static_cast<std::size_t>(one.errors), one.failed.size());
    EXPECT_TRUE(std::equal(one.failed.begin(), one.failed.end(), whole.failed.begin()));
    ASSERT_EQ(one.log.size(), 2 * one.failed.size() + (one.rows == 6470 ? 2 : 1)) << c.what;
    EXPECT_TRUE(std::equal(one.log.begin(), one.log.begin() + 2 * one.errors, whole.log.begin()));
  }
}

#endif

}  // namespace
