// The Windows back ends: what only Windows (and Wine) can show.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef DeleteFile
#undef ReplaceFile

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform.h"
#include "text.h"

namespace {

// A fresh directory under the Windows temp folder, named in the ANSI code page.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& leaf = "conv-win") {
    char buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof buf, buf);
    path = std::string(buf, n) + leaf + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::CreateDirectoryA(path.c_str(), nullptr);
  }
  ~TempDir() {
    WIN32_FIND_DATAA f;
    HANDLE h = ::FindFirstFileA((path + "\\*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::string p = path + "\\" + f.cFileName;
        ::SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(p.c_str());
      } while (::FindNextFileA(h, &f));
      ::FindClose(h);
    }
    ::RemoveDirectoryA(path.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
};

void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void MakeReadOnly(const std::string& path) {
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

}  // namespace

TEST(PlatformWin, ExecutablePathAndIds) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_GT(exe.size(), 4u);
  EXPECT_TRUE(text::EqualsIgnoreCase(platform::ExtractFileExt(exe), ".exe")) << exe;
  EXPECT_TRUE(platform::FileExists(exe)) << exe;
  EXPECT_EQ(platform::ProcessId(), ::GetCurrentProcessId());
  EXPECT_EQ(platform::ThreadId(), ::GetCurrentThreadId());
}

TEST(PlatformWin, LastErrorIsTheThreadsWin32Error) {
  platform::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  ::GetFileAttributesA("Z:\\no\\such\\dir\\file");
  EXPECT_EQ(platform::LastError(), ERROR_PATH_NOT_FOUND);
}

TEST(PlatformWin, SystemErrorTextHasNoLineEnd) {
  for (const int code : std::initializer_list<int>{0, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    const std::string t = platform::SystemErrorText(code);
    ASSERT_FALSE(t.empty()) << code;
    EXPECT_NE(t.back(), '\n') << code;
    EXPECT_NE(t.back(), '\r') << code;
  }
  // A code the system has no text for.
  EXPECT_EQ(platform::SystemErrorText(0x2FFFFFFF), "");
}

TEST(PlatformWin, SystemErrorTextIsInTheAnsiCodePage) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_ACCESS_DENIED, 0x0400, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  ASSERT_GT(n, 0u);
  std::u16string wide(buf, buf + n);
  ::LocalFree(buf);
  while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n')) wide.pop_back();
  EXPECT_EQ(platform::SystemErrorText(ERROR_ACCESS_DENIED), text::Utf16ToAnsi(wide));
}

TEST(PlatformWin, ReadOnlyFilesAreNeitherDeletedNorReplaced) {
  TempDir d;
  Write(d / "ro", "old");
  MakeReadOnly(d / "ro");
  EXPECT_FALSE(platform::DeleteFile(d / "ro"));
  EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(d / "ro"), "old");

  Write(d / "new", "new");
  EXPECT_FALSE(platform::ReplaceFile(d / "new", d / "ro"));
  EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(d / "ro"), "old");
  EXPECT_EQ(Read(d / "new"), "new");

  // A read-only source is moved like any other.
  Write(d / "dst", "dst");
  MakeReadOnly(d / "new");
  EXPECT_TRUE(platform::ReplaceFile(d / "new", d / "dst"));
  EXPECT_EQ(Read(d / "dst"), "new");
  EXPECT_FALSE(platform::FileExists(d / "new"));
}

// The tests run under a 1251 ANSI code page when CONVERTER_EXPECT_ACP says so (the Wine run
// generates a Russian locale for it): check that it took, or Cyrillic paths would go untested.
TEST(PlatformWin, AnsiCodePage) {
  const char* expected = std::getenv("CONVERTER_EXPECT_ACP");
  if (!expected) GTEST_SKIP() << "CONVERTER_EXPECT_ACP not set; ANSI code page " << ::GetACP();
  EXPECT_EQ(::GetACP(), static_cast<UINT>(std::atoi(expected)));
}

TEST(PlatformWin, CyrillicPathsInTheAnsiCodePage) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  const std::string dir_name = text::Utf8ToAnsi("Конвертер БД");
  TempDir d(dir_name);
  ASSERT_TRUE(platform::DirectoryExists(d.path)) << text::AnsiToUtf8(d.path);
  const std::string from = d / text::Utf8ToAnsi("рабочая.dbf");
  const std::string to = d / text::Utf8ToAnsi("Выгрузка ГИБДД.dbf");
  Write(from, "new");
  Write(to, "old");
  ASSERT_TRUE(platform::ReplaceFile(from, to));
  EXPECT_EQ(Read(to), "new");

  // The wide API sees the name the 1251 bytes stand for.
  const std::u16string wide = text::AnsiToUtf16(to);
  const std::wstring wto(wide.begin(), wide.end());
  EXPECT_NE(::GetFileAttributesW(wto.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platform::DeleteFile(to));
  EXPECT_FALSE(platform::FileExists(to));
}
