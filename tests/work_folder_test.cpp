// Where the log and the working table go: beside the program where its folder can be written,
// else in the user's own folder, decided once.
#include "work_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifdef _WIN32
#include "support/windows_h.h"
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform.h"
#include "support/testutil.h"
#include "text.h"

using namespace testutil;

namespace {

// Sets an environment variable for one test and puts back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~EnvVar() { Set(old_); }

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // The program reads the system's copy, the C library keeps its own.
    ::SetEnvironmentVariableA(name_, value ? value->c_str() : nullptr);
    _putenv_s(name_, value ? value->c_str() : "");
#else
    if (value)
      setenv(name_, value->c_str(), 1);
    else
      unsetenv(name_);
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Points the user's own folder below `base`; the folder it then is.
#ifdef _WIN32
constexpr char kUserBase[] = "LOCALAPPDATA";
std::string UserFolderIn(const std::string& base) {
  return base + "\\" + text::Utf8ToAnsi("Конвертер БД") + "\\";
}
#else
constexpr char kUserBase[] = "XDG_STATE_HOME";
std::string UserFolderIn(const std::string& base) {
  return base + "/konverter-bd/";
}
#endif

std::string Native(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

bool IsEmptyDir(const fs::path& dir) {
  return fs::is_directory(dir) && fs::is_empty(dir);
}

}  // namespace

TEST(WorkFolder, ProbeMakesAFileAndLeavesNothing) {
  TempDir d;
  WriteFile(d / "file", "x");
  EXPECT_TRUE(platform::DirectoryWritable(d.path.string()));
  EXPECT_TRUE(platform::DirectoryWritable(d.Dir()));
  EXPECT_FALSE(platform::DirectoryWritable(d / "missing"));
  EXPECT_FALSE(platform::DirectoryWritable(d / "file"));
  EXPECT_FALSE(platform::DirectoryWritable(Native(d / "file/sub/")));
  fs::remove(d.path / "file");
  EXPECT_TRUE(IsEmptyDir(d.path));
}

#ifndef _WIN32
// Permission bits bind an unprivileged user only: the probe as nobody.
TEST(WorkFolder, ProbeHonoursPermissions) {
  TempDir d;
  fs::create_directory(d.path / "locked");
  fs::create_directory(d.path / "open");
  fs::permissions(d.path / "locked", fs::perms(0555));
  fs::permissions(d.path / "open", fs::perms(0777));
  const std::string locked = d / "locked", open = d / "open";
  EXPECT_TRUE(AsUnprivileged([&] { return !platform::DirectoryWritable(locked); }));
  EXPECT_TRUE(AsUnprivileged([&] { return platform::DirectoryWritable(open); }));
  EXPECT_TRUE(IsEmptyDir(open));
}

// A read-only medium refuses root too: a read-only bind mount in a mount namespace of the
// child's own.
TEST(WorkFolder, ProbeHonoursAReadOnlyMedium) {
  TempDir d;
  const std::string dir = d / "medium";
  fs::create_directory(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) ||
        mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr))
      _exit(3);
    _exit(platform::DirectoryWritable(dir) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no read-only bind mount here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only medium counted as writable";
}

TEST(WorkFolder, UserFolderFollowsTheXdgRules) {
  TempDir d;
  WriteFile(d / "file", "x");
  struct Case {
    const char* what;
    std::optional<std::string> state, home;
    std::string folder;  // "" when there is none
  } const cases[] = {
      {"XDG_STATE_HOME", d / "state/deep", d / "home", d / "state/deep/konverter-bd/"},
      {"relative XDG_STATE_HOME is ignored", "rel/state", d / "home",
       d / "home/.local/state/konverter-bd/"},
      {"HOME", std::nullopt, d / "home2", d / "home2/.local/state/konverter-bd/"},
      {"cannot be made", std::nullopt, d / "file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvVar state("XDG_STATE_HOME", c.state), home("HOME", c.home);
    EXPECT_EQ(platform::UserStateFolder(), c.folder);
    if (c.folder.empty()) continue;
    EXPECT_TRUE(IsEmptyDir(c.folder));
    // Made private to the user, as new state folders are.
    EXPECT_EQ(fs::status(c.folder).permissions(), fs::perms(0700));
  }
}
#else
TEST(WorkFolder, UserFolderIsInLocalAppDataUnderItsRussianName) {
  TempDir d;
  const std::string base = Native(d.path.string()) + "\\" + text::Utf8ToAnsi("Пользователь");
  ::CreateDirectoryA(base.c_str(), nullptr);
  const EnvVar local(kUserBase, base);
  EXPECT_EQ(platform::UserStateFolder(), UserFolderIn(base));
  EXPECT_TRUE(platform::DirectoryExists(UserFolderIn(base)));
  // Made once, found again.
  EXPECT_EQ(platform::UserStateFolder(), UserFolderIn(base));
}
#endif

// The program's folder where it can be written; the user's where not; the program's again where
// neither can. Folders below a regular file cannot be written, for root too.
TEST(WorkFolder, ProgramFolderFirstThenTheUsers) {
  TempDir d;
  WriteFile(d / "file", "x");
  fs::create_directories(d.path / "apps.v1/prog");
  fs::create_directories(d.path / "user");
  struct Case {
    const char* what;
    std::string program, userBase, folder;
  } const cases[] = {
      {"writable", Native(d / "apps.v1/prog/conv.exe"), Native(d / "user"),
       Native(d / "apps.v1/prog/")},
      {"read-only", Native(d / "file/prog/conv.exe"), Native(d / "user"),
       UserFolderIn(Native(d / "user"))},
      {"neither", Native(d / "file/other/conv.exe"), Native(d / "file/user"),
       Native(d / "file/other/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvVar user(kUserBase, c.userBase);
    EXPECT_EQ(workfolder::For(c.program), c.folder);
  }
  // Decided once: a folder that later can be written keeps its answer, so that what asks later
  // (the working table, the log) goes where the first went.
  fs::remove(d.path / "file");
  fs::create_directories(d.path / "file/prog");
  const EnvVar user(kUserBase, Native(d / "user"));
  EXPECT_EQ(workfolder::For(Native(d / "file/prog/xls2dbf")), UserFolderIn(Native(d / "user")));
}
