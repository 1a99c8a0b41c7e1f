// The conversion run builds its records on several threads: whatever their number, a run leaves
// the same table, the same log and the same counts, also when the table's disk fails under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "converter.h"
#include "support/failing_files.h"
#include "support/testutil.h"

using namespace testutil;

namespace {

#ifndef _WIN32

// 8,000 rows, failing ones among them, and an empty row at 6,506 (scripts/make_register.py), as
// .xls, or saved again as .xlsx or .ods (scripts/resave_workbook.py): their worksheets are read
// in pieces, and on several threads rows are converted while later pieces are still read.
bool MakeBlocksWorkbook(const std::string& path) {
  const std::string xls = path.substr(0, path.rfind('.')) + ".xls";
  std::string cmd = "/usr/bin/python3 " SOURCE_DIR "/scripts/make_register.py blocks '" + xls + "'";
  if (xls != path)
    cmd += " && /usr/bin/python3 " SOURCE_DIR "/scripts/resave_workbook.py '" + xls + "' '" + path +
           "'";
  return std::system(cmd.c_str()) == 0;
}

// Copies the .xlsx at `from` to `to`, its worksheet's last row changed by `change`, a Python
// expression of `row` (the row's XML as bytes).
bool ChangeLastRow(const std::string& from, const std::string& to, const std::string& change) {
  const std::string script = to + ".py";
  WriteFile(script,
            "import sys, zipfile\n"
            "zin = zipfile.ZipFile(sys.argv[1])\n"
            "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as zout:\n"
            "    for item in zin.infolist():\n"
            "        data = zin.read(item.filename)\n"
            "        if item.filename == 'xl/worksheets/sheet1.xml':\n"
            "            at = data.rindex(b'<row ')\n"
            "            end = data.index(b'</row>', at)\n"
            "            row = data[at:end]\n"
            "            data = data[:at] + (" +
                change +
                ") + data[end:]\n"
                "        zout.writestr(item, data)\n");
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + from + "' '" + to + "'";
  return std::system(cmd.c_str()) == 0;
}

// Copies the .xls at `from` to `to` with its worksheet's last row, 8,005, changed in place:
// "move" puts its cells in row 100, after the rows below it; "damage" makes its last text cell
// refer to a shared string that is not there.
bool ChangeLastXlsRow(const std::string& from, const std::string& to, const std::string& how) {
  const std::string script = to + ".py";
  WriteFile(
      script,
      "import struct, sys\n"
      "from xlrd.compdoc import CompDoc\n"
      "data = bytearray(open(sys.argv[1], 'rb').read())\n"
      "mem, at, size = CompDoc(bytes(data)).locate_named_stream('Workbook')\n"
      "assert at > 0  # the stream lies whole in the file, to be changed where it is\n"
      "cells = (0x00FD, 0x0203, 0x027E, 0x00BD, 0x0201, 0x00BE, 0x0204, 0x0006, 0x0205)\n"
      "last, end, texts = 8004, at + size, []\n"
      "while at + 4 <= end:\n"
      "    rid, n = struct.unpack_from('<HH', data, at)\n"
      "    if rid in cells and n >= 2 and struct.unpack_from('<H', data, at + 4)[0] == last:\n"
      "        if sys.argv[3] == 'move':\n"
      "            struct.pack_into('<H', data, at + 4, 99)\n"
      "        elif rid == 0x00FD:\n"
      "            texts.append(at)\n"
      "    at += 4 + n\n"
      "if sys.argv[3] == 'damage':\n"
      "    struct.pack_into('<I', data, texts[-1] + 10, 0x7FFFFFFF)\n"
      "open(sys.argv[2], 'wb').write(data)\n");
  const std::string cmd =
      "/usr/bin/python3 '" + script + "' '" + from + "' '" + to + "' '" + how + "'";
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
  std::string first;
  for (const char* name : {"blocks.xls", "blocks.xlsx", "blocks.ods"}) {
    SCOPED_TRACE(name);
    const std::string src = dir / name;
    if (!MakeBlocksWorkbook(src))
      GTEST_SKIP() << "python3-xlwt, -xlrd, -openpyxl or -odf is missing";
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
    if (first.empty()) first = one.table;
    EXPECT_EQ(one.table, first);
    for (unsigned workers : {2u, 3u, 8u}) EXPECT_TRUE(Convert(src, workers) == one) << workers;
  }
}

// Rows converted while the worksheet was still being read do not count when a later piece of it
// turns out to need the worksheet read again whole, or makes the workbook unreadable: the run
// then ends as on one thread, with nothing of those rows in the log, the counts or the table.
// An .xls, whose rows are converted once it is read, ends the same way on any number of threads.
TEST(ConversionThreads, RowsConvertedWhileReadingAreUndoneWhenALaterPieceFails) {
  TempDir dir;
  const std::string blocks = dir / "blocks.xlsx";
  if (!MakeBlocksWorkbook(blocks)) GTEST_SKIP() << "python3-xlwt, -xlrd or -openpyxl is missing";
  const std::string blocksXls = dir / "blocks.xls";  // made on the way to the .xlsx
  struct Case {
    const char* what;
    bool ok;
    const std::string& from;
    std::function<bool(const std::string&)> change;  // writes the changed file
  } const cases[] = {
      // Row 8,005 moved up to row 100, whose cells it replaces: the pieces are out of order.
      {"a last row out of order", true, blocks,
       [&](const std::string& to) {
         return ChangeLastRow(blocks, to, "row.replace(b'8005\"', b'100\"')");
       }},
      {"a damaged last cell", false, blocks,
       [&](const std::string& to) {
         return ChangeLastRow(blocks, to,
                              "row[:row.rindex(b'<v>') + 3] + b'x' + row[row.rindex(b'</v>'):]");
       }},
      {"a last row out of order", true, blocksXls,
       [&](const std::string& to) { return ChangeLastXlsRow(blocksXls, to, "move"); }},
      {"a damaged last cell", false, blocksXls,
       [&](const std::string& to) { return ChangeLastXlsRow(blocksXls, to, "damage"); }},
  };
  for (const Case& c : cases) {
    const std::string ext = c.from.substr(c.from.rfind('.'));
    SCOPED_TRACE(c.what + ext);
    const std::string src = dir / ("changed" + ext);
    ASSERT_TRUE(c.change(src));
    const Outcome blocksRun = Convert(c.from, 1);
    const Outcome one = Convert(src, 1);
    EXPECT_EQ(one.ok, c.ok);
    if (c.ok) {
      EXPECT_NE(one.table, blocksRun.table);  // row 100 changed
      EXPECT_EQ(one.errors, blocksRun.errors);
    } else {
      EXPECT_EQ(one.rows, 0);
      EXPECT_TRUE(one.failed.empty());
      EXPECT_EQ(one.log.size(), 2u);  // the workbook not opened, and why
    }
    for (unsigned workers : {2u, 8u}) {
      Outcome run = Convert(src, workers);
      // The working table of a run that published nothing is left as the run left it.
      if (!c.ok) run.table = one.table;
      EXPECT_TRUE(run == one) << workers;
    }
  }
}

// The table broken at each of its writes in turn.
void TableFailureEndsTheRunAtTheSameRow(const std::string& src) {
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

TEST(ConversionThreads, TableFailureEndsTheRunAtTheSameRowOnAnyNumberOfThreads) {
  TempDir dir;
  for (const char* name : {"blocks.xls", "blocks.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string src = dir / name;
    if (!MakeBlocksWorkbook(src)) GTEST_SKIP() << "python3-xlwt, -xlrd or -openpyxl is missing";
    TableFailureEndsTheRunAtTheSameRow(src);
  }
}

#endif

}  // namespace
