// What a run holds and what publishing leaves behind: one run at a time has the working table,
// a link at its name is never followed, the replaced destination keeps its mode, owner and
// links, copies of killed processes are cleared away, and nothing waits on a FIFO.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "converter.h"
#include "support/held_open.h"
#include "support/testutil.h"

using namespace testutil;

namespace {

constexpr std::uintmax_t kSampleTable = 2489;  // the template and one record

struct Scratch {
  TempDir dir;
  TConverter conv;
  explicit Scratch(const std::string& appDir = "") {
    const fs::path app = appDir.empty() ? dir.path / "app" : fs::path(appDir);
    fs::create_directories(app);
    conv.AppDir = app.string() + "/";
    conv.DstFileName = dir / "out.dbf";
    conv.SetConnection();
  }
};

}  // namespace

TEST(WorkingTable, HeldByOneRunAtATime) {
  Scratch a;
  TConverter b;
  b.AppDir = a.conv.AppDir;
  b.DstFileName = a.dir / "b.dbf";
  b.SetConnection();
  b.TableWaitMs = 100;
  ASSERT_TRUE(a.conv.CreateTempTable());
  a.conv.SetParam("ORG", std::string("a"));
  a.conv.InsertRow();
  LogWatch log;
  EXPECT_FALSE(b.CreateTempTable());
  const std::string text = log.Text();
  EXPECT_NE(text.find("сбой при создании временной таблицы temp.dbf +LE"), std::string::npos);
  EXPECT_NE(text.find("временная таблица temp.dbf занята другим преобразованием"),
            std::string::npos)
      << text;
  // The second run's attempt took nothing from the first.
  a.conv.InsertRow();
  ASSERT_TRUE(a.conv.PublishTable());
  EXPECT_EQ(fs::file_size(a.conv.DstFileName), 1793u + 695u * 2 + 1);

  // A run that waits gets the table as soon as the holder's run ends.
  ASSERT_TRUE(a.conv.CreateTempTable());
  b.TableWaitMs = 20000;
  std::thread holder([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a.conv.PublishTable();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(b.CreateTempTable());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  holder.join();
  EXPECT_TRUE(b.PublishTable());
  EXPECT_EQ(fs::file_size(b.DstFileName), 1796u);
}

#ifndef _WIN32
TEST(WorkingTable, HolderThatDiesLetsGo) {
  Scratch r;
  r.conv.TableWaitMs = 0;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    TConverter holder;
    holder.AppDir = r.conv.AppDir;
    holder.SetConnection();
    const char ok = holder.CreateTempTable() ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_FALSE(r.conv.ConvertSample());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(r.conv.ConvertSample());
  EXPECT_EQ(fs::file_size(r.conv.DstFileName), kSampleTable);
}

TEST(WorkingTable, FullDiskEndsTheRunAtTheRowThatMeetsIt) {
  // A file size limit fails writes past it as a full disk does, for root too.
  Scratch r;
  r.conv.SrcFileName = TEST_DATA_DIR "/conversion/edge.xls";
  WriteFile(r.conv.DstFileName, "old table");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{3000, 3000};  // room for the template and one record
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const bool ok = r.conv.Convert();
    _exit(ok ? 0 : r.conv.RowCount == 1 && r.conv.ErrorCount == 0 ? 1 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: published, 2: rows counted as failed";
  EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
  const std::string t = ReadFile(r.conv.TempFileName());
  EXPECT_EQ(t.size(), 1793u + 695u + 1);
  EXPECT_EQ(t.substr(4, 4), std::string("\x01\0\0\0", 4));
}

TEST(WorkingTable, LinkAtItsNameIsRemovedNotFollowed) {
  Scratch r;
  WriteFile(r.dir / "precious", "keep");
  for (const std::string& target : {r.dir / "precious", r.dir / "nowhere.dbf"}) {
    SCOPED_TRACE(target);
    fs::remove(r.conv.TempFileName());
    fs::create_symlink(target, r.conv.TempFileName());
    ASSERT_TRUE(r.conv.ConvertSample());
    EXPECT_FALSE(fs::exists(r.dir / "nowhere.dbf"));
    EXPECT_EQ(ReadFile(r.dir / "precious"), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.conv.DstFileName)));
    EXPECT_EQ(fs::file_size(r.conv.DstFileName), kSampleTable);
    fs::remove(r.conv.DstFileName);
  }
}

TEST(Publish, ReplacedDestinationKeepsItsModeAndOwner) {
  // Within one file system (a rename) and across two (a copy beside the destination).
  for (const std::string& app : {std::string(), std::string("/dev/shm/converter-test-mode")}) {
    SCOPED_TRACE(app);
    if (!app.empty() && !fs::is_directory("/dev/shm")) continue;
    Scratch r(app);
    WriteFile(r.conv.DstFileName, "old table");
    ASSERT_EQ(chmod(r.conv.DstFileName.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(r.conv.DstFileName.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(r.conv.ConvertSample());
    struct stat st {};
    ASSERT_EQ(stat(r.conv.DstFileName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
    }
    EXPECT_EQ(st.st_size, static_cast<off_t>(kSampleTable));
    // A new destination gets the mode of any new file.
    fs::remove(r.conv.DstFileName);
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(r.conv.ConvertSample());
    ASSERT_EQ(stat(r.conv.DstFileName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    if (!app.empty()) fs::remove_all(app);
  }
}

TEST(Publish, DestinationThatIsALinkReplacesItsTarget) {
  Scratch r;
  fs::create_directory(r.dir.path / "real");
  WriteFile(r.dir / "real/table.dbf", "old table");
  // Relative links, as users make them: resolved from the link's own directory.
  fs::create_symlink("real/table.dbf", r.dir.path / "link.dbf");
  fs::create_symlink("real/new.dbf", r.dir.path / "dangling.dbf");
  for (const char* link : {"link.dbf", "dangling.dbf"}) {
    SCOPED_TRACE(link);
    r.conv.DstFileName = r.dir / link;
    ASSERT_TRUE(r.conv.ConvertSample());
    EXPECT_TRUE(fs::is_symlink(r.conv.DstFileName));
    EXPECT_EQ(fs::file_size(r.conv.DstFileName), kSampleTable);
  }
  EXPECT_EQ(fs::file_size(r.dir.path / "real/table.dbf"), kSampleTable);
  EXPECT_EQ(fs::file_size(r.dir.path / "real/new.dbf"), kSampleTable);
  // Nothing of ours is left beside the links or the tables.
  EXPECT_EQ(std::distance(fs::directory_iterator(r.dir.path / "real"), fs::directory_iterator()),
            2);
}

TEST(Publish, CopiesLeftByKilledProcessesAreRemoved) {
  // A copy across file systems goes to a hidden name beside the destination; a process killed
  // during it leaves that name behind, which the next publish there clears, unless a living
  // process still holds it.
  Scratch r;
  const std::string dead = r.dir / ".out.dbf.converter-a1B2c3";
  const std::string deadOther = r.dir / ".other.dbf.converter-Zz9yX8";
  const std::string alive = r.dir / ".out.dbf.converter-LIVE01";
  const std::vector<std::string> notOurs = {r.dir / "out.dbf.a1B2c3", r.dir / ".out.dbf.converter-",
                                            r.dir / ".out.dbf.converter-toolong"};
  for (const auto& p : {dead, deadOther, alive}) WriteFile(p, "half a copy");
  for (const auto& p : notOurs) WriteFile(p, "someone's");
  const int held = open(alive.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_TRUE(r.conv.ConvertSample());
  close(held);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(deadOther));
  EXPECT_TRUE(fs::exists(alive));
  for (const auto& p : notOurs) EXPECT_TRUE(fs::exists(p)) << p;
}

// A destination that another program holds locked, as LibreOffice holds a file open in it, is
// left as it was, and the log says what to do; once the lock is gone it is replaced.
TEST(Publish, DestinationLockedByAnotherProgramIsLeftAsItWas) {
  using Lock = HeldOpen::Lock;
  for (const Lock lock :
       {Lock::Record, Lock::RecordRange, Lock::OpenFileDescription, Lock::Flock}) {
    SCOPED_TRACE(static_cast<int>(lock));
    Scratch r;
    WriteFile(r.conv.DstFileName, std::string(200, 'o'));
    HeldOpen other(r.conv.DstFileName, lock);
    ASSERT_TRUE(other.held());
    LogWatch log;
    EXPECT_FALSE(r.conv.ConvertSample());
    EXPECT_TRUE(r.conv.DstHeldOpen);
    EXPECT_EQ(ReadFile(r.conv.DstFileName), std::string(200, 'o'));
    const std::string entries = log.Text();
    for (const std::string& entry :
         {"не удаётся записать файл " + r.conv.DstFileName + "\r\n",
          "файл " + r.conv.DstFileName + " открыт в другой программе; закройте её и повторите\r\n"})
      EXPECT_NE(entries.find(entry), std::string::npos) << entry << "\nin\n" << entries;
    EXPECT_EQ(fs::file_size(r.conv.TempFileName()), kSampleTable);

    other.Release();
    EXPECT_TRUE(r.conv.ConvertSample());
    EXPECT_FALSE(r.conv.DstHeldOpen);
    EXPECT_EQ(fs::file_size(r.conv.DstFileName), kSampleTable);
  }
}

namespace {

// Runs `f` in a thread; false when it has not returned within 10 s, after which `unblock` lets it
// finish.
bool ReturnsPromptly(const std::function<void()>& f, const std::function<void()>& unblock) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  unblock();
  done.wait();
  return false;
}

}  // namespace

TEST(SpecialFiles, FifoAsSourceIsRefused) {
  Scratch r;
  r.conv.SrcFileName = r.dir / "pipe.xls";
  ASSERT_EQ(mkfifo(r.conv.SrcFileName.c_str(), 0600), 0);
  WriteFile(r.conv.DstFileName, "old table");
  LogWatch log;
  bool ok = true;
  EXPECT_TRUE(ReturnsPromptly([&] { ok = r.conv.Convert(); },
                              [&] { close(open(r.conv.SrcFileName.c_str(), O_WRONLY)); }));
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
  EXPECT_NE(log.Text().find("причина: "), std::string::npos) << log.Text();
}

TEST(SpecialFiles, FifoAtTheLogsNameIsPassedOver) {
  TempDir d;
  ASSERT_EQ(mkfifo((d / "conv.log").c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);
  TDebug log(d / "conv.exe");
  EXPECT_TRUE(ReturnsPromptly([&] { log.Print("entry"); },
                              [&] { close(open((d / "conv.log").c_str(), O_RDONLY)); }));
  EXPECT_EQ(log.FileName(), d / "conv000.log");
  EXPECT_NE(ReadFile(d / "conv000.log").find("entry"), std::string::npos);
}
#endif
