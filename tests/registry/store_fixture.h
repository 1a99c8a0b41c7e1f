// A registry store of its own for each test: CONVERTER_REGISTRY points into a fresh directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// nullopt when there is no regular file to read.
inline std::optional<std::string> ReadFile(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Stores that cannot be written, even by root: how to make one in a directory, and the store's
// path there.
struct UnwritableStore {
  const char* what;
  std::function<void(const fs::path& dir)> make;
  const char* store;
};
inline std::vector<UnwritableStore> UnwritableStores() {
  return {
      {"a directory at the store's path",
       [](const fs::path& d) { fs::create_directory(d / "registry.reg"); }, "registry.reg"},
      {"a path through a regular file", [](const fs::path& d) { WriteFile(d / "file", "x"); },
       "file/registry.reg"},
  };
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { UseStore(dir_ / "registry.reg"); }
  void TearDown() override { unsetenv("CONVERTER_REGISTRY"); }
  void UseStore(const fs::path& path) {
    store_ = path;
    setenv("CONVERTER_REGISTRY", path.c_str(), 1);
  }
  // Every file and folder below the test's directory with its content: what a change that
  // fails must leave as it was. The lock beside a store is no part of it.
  std::string Listing() const {
    std::string s;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.path().extension() != ".lock")
        s += e.path().string() + "=" + ReadFile(e.path()).value_or("<dir>") + "\n";
    return s;
  }

  const testutil::TempDir tmp_;
  const fs::path dir_ = tmp_.path;
  fs::path store_;
};
