// A scratch folder for the Windows tests, named in the ANSI code page as a Windows user's
// folders are: the leaf given in UTF-8, then the process id and the test's name.
#pragma once

#include "support/windows_h.h"

#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace testutil {

// Removes a folder and all in it, read-only files too.
inline void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA f;
  const HANDLE h = ::FindFirstFileA((path + "\\*").c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = f.cFileName;
      if (name == "." || name == "..") continue;
      const std::string p = path + "\\" + name;
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(p);
      } else {
        ::SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(p.c_str());
      }
    } while (::FindNextFileA(h, &f));
    ::FindClose(h);
  }
  ::RemoveDirectoryA(path.c_str());
}

struct AnsiTempDir {
  std::string path;
  explicit AnsiTempDir(const char* utf8_leaf = "conv-win") {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof buf, buf);
    path = std::string(buf, n) + text::Utf8ToAnsi(utf8_leaf) + "-" +
           std::to_string(::GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(path);
    ::CreateDirectoryA(path.c_str(), nullptr);
  }
  ~AnsiTempDir() { RemoveTree(path); }
  // A path inside, its name given in UTF-8.
  std::string operator/(const std::string& utf8) const {
    return path + "\\" + text::Utf8ToAnsi(utf8);
  }
};

}  // namespace testutil
