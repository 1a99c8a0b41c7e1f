// The working table when its file breaks: whichever write, allocation, sync, publish or close
// fails, nothing is appended past the failure, the header agrees with the records on the file,
// and the destination keeps its old table unless the new one is complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "converter.h"
#include "dbtable.h"
#include "exception.h"
#include "support/failing_files.h"
#include "support/testutil.h"
#include "tempdbf.h"

using namespace testutil;

namespace {

constexpr int kRows = 4000;  // a few of the engine's large writes

std::uint32_t Count(const std::string& t) {
  std::uint32_t v = 0;
  if (t.size() >= 8) std::memcpy(&v, t.data() + 4, 4);
  return v;
}

// REGNUM of record i.
std::string Number(const std::string& t, std::uint32_t i) {
  std::string s = t.substr(1793 + 695 * static_cast<std::size_t>(i) + 129, 6);
  return s.substr(0, s.find(' '));
}

// A table as the format requires: its header's count of records, each one in order, then the
// end-of-file byte and nothing after it (but the two zero bytes of the untouched template).
::testing::AssertionResult Complete(std::string t) {
  const std::uint32_t n = Count(t);
  const auto b = tempdbf::Bytes();
  if (t == std::string(b.begin(), b.end())) t.resize(t.size() - 2);
  if (t.size() != 1793 + 695 * static_cast<std::size_t>(n) + 1)
    return ::testing::AssertionFailure() << t.size() << " bytes for " << n << " records";
  if (t.back() != '\x1A') return ::testing::AssertionFailure() << "no end-of-file byte";
  for (std::uint32_t i = 0; i < n; ++i)
    if (Number(t, i) != std::to_string(i))
      return ::testing::AssertionFailure() << "record " << i << " holds " << Number(t, i);
  return ::testing::AssertionSuccess();
}

struct Scratch {
  TempDir dir;
  FailingFiles files;  // outlives the converter, which closes its files last
  TConverter conv;
  Scratch() {
    fs::create_directory(dir.path / "app");
    conv.AppDir = dir / "app/";
    conv.DstFileName = dir / "out.dbf";
    conv.SetConnection();
    conv.ADOQuery.Files = &files;
    WriteFile(conv.DstFileName, "old table");
  }
};

struct Outcome {
  bool created = false;
  int inserted = 0;
  bool ioError = false;
  bool published = false;
};

// The calls of a conversion run, with numbered rows.
Outcome RunWith(TConverter& conv) {
  Outcome o;
  o.created = conv.CreateTempTable();
  if (!o.created) return o;
  conv.SetParam("ORG", std::string("x"));
  for (int i = 0; i < kRows; ++i) {
    conv.SetParam("REGNUM", std::to_string(i));
    try {
      conv.InsertRow();
    } catch (const dbf::IoError&) {
      o.ioError = true;
      return o;
    }
    ++o.inserted;
  }
  o.published = conv.PublishTable();
  return o;
}

// As RunWith, but the records are built apart and appended in batches, the large ones written
// straight from where they were built.
Outcome RunWithBatches(TConverter& conv) {
  Outcome o;
  o.created = conv.CreateTempTable();
  if (!o.created) return o;
  TADOQuery& q = conv.ADOQuery;
  const std::vector<int> fieldOf = q.FieldOfParam();
  const auto field = [&](const char* param) {
    return fieldOf[static_cast<std::size_t>(q.Parameters.FindParam(param) - &q.Parameters[0])];
  };
  dbf::RecordBuilder builder = q.Builder();
  const std::size_t length = builder.RecordLength();
  std::vector<char> records(length * kRows);
  for (int i = 0; i < kRows; ++i) {
    builder.Begin(records.data() + length * static_cast<std::size_t>(i));
    builder.SetText(field("ORG"), "x");
    builder.SetText(field("REGNUM"), std::to_string(i));
  }
  const char* next = records.data();
  for (const std::size_t count : {1200, 3, 1500, 1297}) {
    std::size_t appended = 0;
    try {
      q.AppendRecords(next, count, appended);
    } catch (const dbf::IoError&) {
      o.ioError = true;
      o.inserted += static_cast<int>(appended);
      return o;
    }
    o.inserted += static_cast<int>(count);
    next += length * count;
  }
  o.published = conv.PublishTable();
  return o;
}

}  // namespace

TEST(TableFailure, RecordsAppendedInBatchesAsOneByOne) {
  Scratch one, batches;
  ASSERT_TRUE(RunWith(one.conv).published);
  ASSERT_TRUE(RunWithBatches(batches.conv).published);
  EXPECT_TRUE(ReadFile(one.conv.DstFileName) == ReadFile(batches.conv.DstFileName));
}

TEST(TableFailure, EveryFailureOfBatchesLeavesAConsistentTable) {
  using F = FailingFiles;
  struct Point {
    F::Op op;
    int n;
    bool sticky;
  };
  std::vector<Point> points;
  for (int n = 1; n <= 14; ++n) points.push_back({F::kWrite, n, false});
  for (int n = 1; n <= 4; ++n) {
    points.push_back({F::kGrow, n, false});
    points.push_back({F::kGrow, n, true});
  }
  for (F::Op op : {F::kSync, F::kPublish, F::kClose}) points.push_back({op, 1, false});
  for (const Point& p : points) {
    SCOPED_TRACE(::testing::Message()
                 << "op " << p.op << " call " << p.n << " sticky " << p.sticky);
    Scratch r;
    r.files.FailAt(p.op, p.n, p.sticky);
    const Outcome o = RunWithBatches(r.conv);
    r.conv.ADOQuery.Close();  // as the end of the run does
    EXPECT_EQ(o.created, !(p.op == F::kWrite && p.n == 1));
    if (o.published) {
      const std::string t = ReadFile(r.conv.DstFileName);
      EXPECT_TRUE(Complete(t));
      EXPECT_EQ(Count(t), static_cast<std::uint32_t>(kRows));
      continue;
    }
    EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
    if (!o.created) continue;
    const std::string t = ReadFile(r.conv.TempFileName());
    EXPECT_TRUE(Complete(t));
    EXPECT_LE(Count(t), static_cast<std::uint32_t>(o.inserted));
    // A full disk fails the record that meets it; every one before it reaches the file.
    if (p.op == F::kGrow) {
      EXPECT_TRUE(o.ioError);
      EXPECT_EQ(Count(t), static_cast<std::uint32_t>(o.inserted));
    }
  }
}

TEST(TableFailure, EveryInjectedFailureLeavesAConsistentTable) {
  using F = FailingFiles;
  struct Case {
    const char* what;
    F::Op op;
    int n;
    bool sticky;
    bool created, ioError, published;
    bool keepsEveryRecord;  // every record inserted before the failure is on the file
  };
  const Case cases[] = {
      {"the template's write", F::kWrite, 1, false, false, false, false, false},
      {"the first records' write, broken off mid-record", F::kWrite, 2, false, true, true, false,
       false},
      {"the first header write", F::kWrite, 3, false, true, true, false, false},
      {"the second records' write", F::kWrite, 4, false, true, true, false, false},
      {"the last write, while publishing", F::kWrite, 6, false, true, false, false, false},
      {"a full disk at the third allocation", F::kGrow, 3, true, true, true, false, true},
      {"room for one record only", F::kGrow, 2, false, true, false, true, true},
      {"the sync before the rename", F::kSync, 1, false, true, false, false, true},
      {"the rename", F::kPublish, 1, false, true, false, false, true},
      {"the close after the rename", F::kClose, 1, false, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch r;
    r.files.FailAt(c.op, c.n, c.sticky);
    LogWatch log;
    const Outcome o = RunWith(r.conv);
    r.conv.ADOQuery.Close();  // as the end of the run does
    EXPECT_EQ(o.created, c.created);
    EXPECT_EQ(o.ioError, c.ioError);
    EXPECT_EQ(o.published, c.published);
    if (!c.created) {
      EXPECT_NE(log.Text().find("сбой при создании временной таблицы temp.dbf +LE { "),
                std::string::npos);
    }
    if (o.published) {
      const std::string t = ReadFile(r.conv.DstFileName);
      EXPECT_TRUE(Complete(t));
      EXPECT_EQ(Count(t), static_cast<std::uint32_t>(kRows));
      EXPECT_FALSE(fs::exists(r.conv.TempFileName()));
      continue;
    }
    EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
    if (!c.created) continue;
    const std::string t = ReadFile(r.conv.TempFileName());
    EXPECT_TRUE(Complete(t));
    EXPECT_LE(Count(t), static_cast<std::uint32_t>(o.inserted));
    if (c.keepsEveryRecord) {
      EXPECT_EQ(Count(t), static_cast<std::uint32_t>(o.inserted));
    }
    if (!c.ioError) {
      EXPECT_NE(log.Text().find("не удаётся записать файл " + r.conv.DstFileName),
                std::string::npos);
    }
  }
}

TEST(TableFailure, DataReachesTheDiskBeforeTheRename) {
  Scratch r;
  ASSERT_TRUE(RunWith(r.conv).published);
  const auto& t = r.files.trace;
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(t.end() - 3, t.end()),
            (std::vector<std::string>{"sync", "publish", "close"}));
}

TEST(TableFailure, FullDiskEndsTheConversionRun) {
  // A row can fail, the working table cannot: the run stops, counts no failed row and
  // publishes nothing.
  Scratch r;
  r.conv.SrcFileName = TEST_DATA_DIR "/conversion/edge.xls";
  r.files.FailAt(FailingFiles::kGrow, 1, true);
  LogWatch log;
  EXPECT_FALSE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 0);
  EXPECT_EQ(r.conv.ErrorCount, 0);
  EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
  EXPECT_NE(log.Text().find("не удаётся записать запись в таблицу " + r.conv.TempFileName()),
            std::string::npos)
      << log.Text();
  EXPECT_TRUE(Complete(ReadFile(r.conv.TempFileName())));
}

TEST(TableFailure, RowsLostWithAFailedWriteAreNotCounted) {
  // The fixture's rows wait in the buffer until the publish writes them; that write fails.
  Scratch r;
  r.conv.SrcFileName = TEST_DATA_DIR "/conversion/edge.xls";
  r.files.FailAt(FailingFiles::kWrite, 2, false);
  EXPECT_FALSE(r.conv.Convert());
  EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
  const std::string t = ReadFile(r.conv.TempFileName());
  EXPECT_TRUE(Complete(t));
  EXPECT_EQ(static_cast<std::uint32_t>(r.conv.RowCount), Count(t));
}

TEST(TableFailure, MalformedExistingTableTakesNoRecord) {
  // The query opens a table it does not hold by its name; one that is no valid table, or
  // cannot be read, raises and stays as it was.
  const auto b = tempdbf::Bytes();
  const std::string good(b.begin(), b.end());
  const auto with = [&good](std::size_t at, std::string bytes) {
    std::string t = good;
    t.replace(at, bytes.size(), bytes);
    return t;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"cut inside its header", good.substr(0, 20)},
      {"cut inside its descriptors", good.substr(0, 900)},
      {"another version", with(0, "\x02")},
      {"a record length its fields do not add up to", with(10, "\xB6")},
      {"more records counted than the file holds", with(4, "\x05")},
      {"no descriptors", with(8, std::string("\x20\x00", 2))},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    Scratch r;
    WriteFile(r.conv.TempFileName(), bytes);
    EXPECT_THROW(r.conv.InsertRow(), Exception);
    r.conv.ADOQuery.Close();
    EXPECT_TRUE(ReadFile(r.conv.TempFileName()) == bytes);
  }
  Scratch r;
  WriteFile(r.conv.TempFileName(), good);
  r.files.FailAt(FailingFiles::kRead, 1);
  EXPECT_THROW(r.conv.InsertRow(), dbf::IoError);
  EXPECT_TRUE(ReadFile(r.conv.TempFileName()) == good);
}
