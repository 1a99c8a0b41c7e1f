// Small helpers shared by the tests: a scratch directory per test, whole-file reads and writes,
// and the entries the process log received during a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dbg.h"
#include "text.h"

namespace testutil {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // No dot: the log is named by cutting its path at the last dot.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/' || c == '.') c = '_';
    path = fs::temp_directory_path() / ("converter-test-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  // The directory as a program directory: with its trailing separator.
  std::string Dir() const { return path.string() + "/"; }
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// What the process log received since construction, as UTF-8.
class LogWatch {
 public:
  LogWatch() : start_(Size()) {}
  std::string Text() const {
    const std::string all = ReadFile(DebugLog.FileName());
    return text::AnsiToUtf8(all.size() > start_ ? all.substr(start_) : std::string());
  }

 private:
  static std::size_t Size() {
    std::error_code ec;
    const auto n = fs::file_size(DebugLog.FileName(), ec);
    return ec ? 0 : static_cast<std::size_t>(n);
  }
  std::size_t start_;
};

}  // namespace testutil
