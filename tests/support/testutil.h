// Small helpers shared by the tests: a scratch directory per test, whole-file reads and writes,
// and the entries the process log received during a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dbg.h"
#include "platform.h"
#include "text.h"

namespace testutil {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  // One directory per test and process (builds tested side by side must not share one); `tag`
  // tells apart several of one test.
  explicit TempDir(const std::string& tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + tag;
    for (char& c : name)
      if (c == '/') c = '_';
    path = fs::temp_directory_path() /
           ("converter-test-" + std::to_string(platform::ProcessId()) + "-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // A file that vanishes while the folder is removed (a log another process just let go of)
  // must not end the test program.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  // The directory as a program directory: with its trailing separator.
  std::string Dir() const { return path.string() + "/"; }
};

// Sets an environment variable, or removes it (nullptr), for this process and those it starts.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // Sets the system's copy too; an empty value removes the variable.
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A table's bytes with the date of its last update (bytes 1..3) masked: what two tables written
// on different days still share.
inline std::string MaskDate(std::string dbf) {
  if (dbf.size() > 4) dbf.replace(1, 3, "DDD");
  return dbf;
}

// The entries this process wrote to its log since construction, as UTF-8 lines ending in
// CR LF. Other processes (ctest runs test cases in parallel) may append to the same file; their
// entries are told apart by the process id in the stamp.
class LogWatch {
 public:
  LogWatch() : start_(Size()) {}
  std::string Text() const {
    const std::string all = ReadFile(Name());
    char pid[32];
    std::snprintf(pid, sizeof pid, " %03llx\\",
                  static_cast<unsigned long long>(platform::ProcessId()));
    std::string mine;
    for (std::size_t pos = std::min(start_, all.size()); pos < all.size();) {
      auto end = all.find("\r\n", pos);
      end = end == std::string::npos ? all.size() : end + 2;
      const std::string line = all.substr(pos, end - pos);
      if (line.size() > 12 && line.compare(12, std::strlen(pid), pid) == 0) mine += line;
      pos = end;
    }
    return text::AnsiToUtf8(mine);
  }

 private:
  // The log's name, also before the first entry has opened it.
  static std::string Name() { return DebugLog.FileName(); }
  static std::size_t Size() {
    std::error_code ec;
    const auto n = fs::file_size(Name(), ec);
    return ec ? 0 : static_cast<std::size_t>(n);
  }
  std::size_t start_;
};

// The entries of a log's text (LogWatch::Text), each without its time and process stamp.
inline std::vector<std::string> LogEntries(const std::string& log) {
  static const std::regex stamp(R"(\d\d:\d\d:\d\d\.\d\d\d [0-9a-f]{3,}\\[0-9a-f]{3,}  (.*))");
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < log.size();) {
    auto end = log.find("\r\n", pos);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(pos, end - pos);
    std::smatch m;
    if (std::regex_match(line, m, stamp)) out.push_back(m[1]);
    pos = end + 2;
  }
  return out;
}

#ifndef _WIN32
// Runs `f` in a child process as an unprivileged user, for whom permission bits count (they do
// not for root); true when it returned true.
inline bool AsUnprivileged(const std::function<bool()>& f) {
  constexpr uid_t kNobody = 65534;
  if (geteuid() != 0) return f();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(f() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop privileges";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

}  // namespace testutil
