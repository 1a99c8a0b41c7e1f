#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dbg.h"
#include "platform.h"
#include "support/testutil.h"
#include "text.h"

using namespace testutil;

namespace {

// Replaces every entry stamp "hh:mm:ss.mmm pid\tid  " with "STAMP ".
std::string MaskStamps(const std::string& s) {
  static const std::regex stamp(R"(\d\d:\d\d:\d\d\.\d\d\d [0-9a-f]{3,}\\[0-9a-f]{3,}  )");
  return std::regex_replace(s, stamp, "STAMP ");
}

std::string Header() {
  const platform::LocalTime t = platform::Now();
  char buf[64];
  std::snprintf(buf, sizeof buf, "\r\n-===( %04d.%02d.%02d )=======================-\r\n\r\n",
                t.year, t.month, t.day);
  return buf;
}

}  // namespace

TEST(Log, FirstAndSecondEntryBytes) {
  TempDir d;
  {
    TDebug log(d / "conv.exe");
    log.Print(text::Utf8ToAnsi("не удаётся записать файл %s").c_str(), "D:\\out.dbf");
    log.Print("row %d { %s }", 8, "x");
    EXPECT_EQ(log.FileName(), d / "conv.log");
  }
  const std::string bytes = ReadFile(d / "conv.log");
  EXPECT_EQ(MaskStamps(bytes), Header() + "STAMP " + text::Utf8ToAnsi("не удаётся записать файл") +
                                   " D:\\out.dbf\r\nSTAMP row 8 { x }\r\n");
  // The stamp: time, then process and thread ids in lower-case hex, at least three digits.
  char pid[32];
  std::snprintf(pid, sizeof pid, " %03llx\\",
                static_cast<unsigned long long>(platform::ProcessId()));
  EXPECT_NE(bytes.find(pid), std::string::npos);
  // A second process (here: a second writer) appends a block of its own.
  { TDebug(d / "conv.exe").Print("again"); }
  EXPECT_EQ(MaskStamps(ReadFile(d / "conv.log")), MaskStamps(bytes) + Header() + "STAMP again\r\n");
}

TEST(Log, SystemTextForMarkedFormatsOnly) {
  TempDir d;
  {
    TDebug log(d / "conv");
    platform::SetLastError(2);
    log.Print("open failed +LE");
    platform::SetLastError(2);
    log.Print("lower +le");
    platform::SetLastError(2);
    log.Print("path %s", "/x+LE/y");
    platform::SetLastError(0);
    log.Print("+LE zero");
  }
  const std::string t = MaskStamps(ReadFile(d / "conv.log"));
  const std::string noent = platform::SystemErrorText(2);
  const std::string ok = platform::SystemErrorText(0);
  ASSERT_FALSE(noent.empty());
  EXPECT_NE(t.find("STAMP open failed +LE { " + noent + " }\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("STAMP lower +le\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("STAMP path /x+LE/y\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("STAMP +LE zero { " + ok + " }\r\n"), std::string::npos) << t;
}

// The log is named after the program's file; a dot in a folder's name is no extension, and no
// file outside the program's folder is touched.
TEST(Log, NamedAfterTheProgramsFile) {
  TempDir d;
  fs::create_directories(d.path / "apps.v1/prog");
  const struct {
    const char* exe;
    const char* log;
  } cases[] = {
      {"apps.v1/prog/xls2dbf", "apps.v1/prog/xls2dbf.log"},
      {"apps.v1/prog/a.b.exe", "apps.v1/prog/a.b.log"},
      {"apps.v1/prog/.conv", "apps.v1/prog/.log"},
      {"conv", "conv.log"},
  };
  for (const auto& c : cases) {
    {
      TDebug log(d / c.exe);
      EXPECT_EQ(log.FileName(), d / c.log) << "before the first entry";
      log.Print("x");
      EXPECT_EQ(log.FileName(), d / c.log);
    }
    EXPECT_TRUE(fs::exists(d.path / c.log)) << c.log;
  }
  EXPECT_FALSE(fs::exists(d.path / "apps.log"));
}

TEST(Log, NumberedFallbackNames) {
  TempDir d;
  // A directory in the log's place cannot be opened as a file, even by root.
  fs::create_directory(d.path / "conv.log");
  fs::create_directory(d.path / "conv000.log");
  {
    TDebug log(d / "conv.exe");
    log.Print("first");
    EXPECT_EQ(log.FileName(), d / "conv001.log");
    log.Print("second");
  }
  EXPECT_EQ(MaskStamps(ReadFile(d / "conv001.log")), Header() + "STAMP first\r\nSTAMP second\r\n");
}

TEST(Log, NothingWhereNoNameOpens) {
  TempDir d;
  WriteFile(d / "file", "");
  TDebug log(d / "file/conv.exe");  // every candidate lies below a regular file
  log.Print("dropped");
  log.Print("dropped +LE");
  EXPECT_EQ(log.FileName(), d / "file/conv999.log");
  EXPECT_EQ(ReadFile(d / "file"), "");
}

// Entries that reach no file go to the caller's other channel and are counted; a log that
// cannot be opened is not tried again under all its names for every entry.
TEST(Log, LostEntriesAreReportedAndAnUnusableLogIsNotRetriedEachTime) {
  TempDir d;
  WriteFile(d / "file", "");
  TDebug log(d / "file/conv.exe");  // every candidate lies below a regular file
  std::vector<std::string> lost;
  log.OnLost = [&lost](const std::string& entry) { lost.push_back(entry); };
  constexpr int kEntries = 2000;
  platform::SetLastError(ENOENT);
  log.Print("first %d +LE", 1);
  for (int i = 1; i < kEntries; ++i) log.Print("row %d", i);
  ASSERT_EQ(lost.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(lost[0], "first 1 +LE { " + platform::SystemErrorText(ENOENT) + " }");
  EXPECT_EQ(lost[1], "row 1");
  EXPECT_FALSE(log.Writable());
  EXPECT_EQ(log.LostEntries(), static_cast<std::size_t>(kEntries));
  // One attempt for each later entry, and all 1001 names again at most once a second (the
  // loop takes far less than 10 s); every name for every entry would be 2,002,000.
  EXPECT_LE(log.OpenAttempts(), 1001u * 10 + kEntries);
  EXPECT_EQ(log.FileName(), d / "file/conv999.log");
}

#ifndef _WIN32
TEST(Log, EntryThatCannotBeWrittenCountsAsLost) {
  TempDir d;
  fs::create_symlink("/dev/full", d.path / "conv.log");  // opens, and every write fails
  TDebug log(d / "conv.exe");
  std::vector<std::string> lost;
  log.OnLost = [&lost](const std::string& entry) { lost.push_back(entry); };
  log.Print("kept nowhere");
  EXPECT_EQ(lost, std::vector<std::string>{"kept nowhere"});
  EXPECT_FALSE(log.Writable());
}
#endif

TEST(Log, LateOpeningStartsWithHeader) {
  TempDir d;
  fs::create_directory(d.path / "sub");
  fs::create_directory(d.path / "sub/conv.log");
  TDebug log(d / "sub/conv.exe");
  for (int i = 0; i < 1000; ++i)
    fs::create_directory(d.path / ("sub/conv" + std::to_string(1000 + i).substr(1) + ".log"));
  log.Print("dropped");
  fs::remove(d.path / "sub/conv.log");
  EXPECT_FALSE(log.Writable());
  log.Print("kept");
  EXPECT_TRUE(log.Writable());
  EXPECT_EQ(log.LostEntries(), 1u);
  EXPECT_EQ(MaskStamps(ReadFile(d / "sub/conv.log")), Header() + "STAMP kept\r\n");
}

TEST(Log, EntriesFromManyThreadsNeverInterleave) {
  TempDir d;
  constexpr int kThreads = 8, kEach = 200;
  {
    TDebug log(d / "conv");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        const std::string payload(300, static_cast<char>('a' + t));
        for (int i = 0; i < kEach; ++i) log.Print("%s %d", payload.c_str(), i);
      });
    for (auto& th : threads) th.join();
  }
  const std::string t = MaskStamps(ReadFile(d / "conv.log"));
  static const std::regex line(R"(STAMP ([a-h])\1{299} \d+)");
  std::size_t pos = Header().size(), lines = 0;
  while (pos < t.size()) {
    const auto end = t.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(t.substr(pos, end - pos), line)) << t.substr(pos, 80);
    pos = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
}

#ifndef _WIN32
TEST(Log, EntriesFromManyProcessesStayWhole) {
  // Long entries (more than a default stdio buffer) from processes appending to one file.
  TempDir d;
  constexpr int kProcesses = 6, kEach = 100;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      TDebug log(d / "conv");
      const std::string payload(6000, static_cast<char>('a' + p));
      for (int i = 0; i < kEach; ++i) log.Print("%s %d", payload.c_str(), i);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  static const std::regex line(R"(STAMP ([a-f])\1{5999} \d+)");
  const std::string t = MaskStamps(ReadFile(d / "conv.log"));
  std::size_t pos = 0, entries = 0;
  while (pos < t.size()) {
    auto end = t.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string l = t.substr(pos, end - pos);
    pos = end + 2;
    if (l.empty() || l[0] == '-') continue;  // a block's header
    ASSERT_TRUE(std::regex_match(l, line)) << l.substr(0, 80);
    ++entries;
  }
  EXPECT_EQ(entries, static_cast<std::size_t>(kProcesses * kEach));
}
#endif
